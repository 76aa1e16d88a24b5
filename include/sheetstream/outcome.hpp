/* What became of a document, in the words every host gives it: the kinds of
 * outcome, the exit code of each and the message, written once here so that
 * the CLI's exit status, its JSON error records and Python's FilterError
 * cannot drift apart. Header-only, C++17, beside host.hpp.
 *
 *   OutcomeKinds      every kind: its exit code, its name in records, its meaning
 *   DescribeOutcome   how a document the filter read ended, as a DocumentError
 *   DescribeOpenError why a file could not be opened
 *   NotWorkbookError  a file whose head names no workbook
 *   SniffHead         the workbook test on a file's head, as its error
 *   RecoveriesOf      the damaged spots the reader read past, placed
 *
 * A number never changes meaning: scripts test for them. */
#ifndef SHEETSTREAM_OUTCOME_HPP
#define SHEETSTREAM_OUTCOME_HPP

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "sheetstream/document.hpp"
#include "sheetstream/host.hpp"

namespace sheetstream {

enum class ExitCode : int {
    Ok = 0,
    Usage = 2,
    NotFound = 3,
    Unreadable = 4,
    NotWorkbook = 5,
    ReaderFailed = 6,
    Interrupted = 7,
    NoFilter = 8,
    NoMemory = 9,
    WriteFailed = 10,
    UnsupportedEncoding = 11,
    Signal = 130
};

struct OutcomeKind {
    ExitCode code;
    const char* kind;     // as records name it: "not-found"
    const char* meaning;  // as --help and the manual say it
};

// In the order of their codes; every ExitCode has its row.
inline constexpr OutcomeKind OutcomeKinds[] = {
    {ExitCode::Ok, "ok", "every document was read to its end"},
    {ExitCode::Usage, "usage", "the command line is wrong"},
    {ExitCode::NotFound, "not-found", "an input file does not exist"},
    {ExitCode::Unreadable, "unreadable", "an input cannot be opened or read (permissions, a directory, an I/O error)"},
    {ExitCode::NotWorkbook, "not-a-workbook", "an input is no SpreadsheetML 2003 workbook"},
    {ExitCode::ReaderFailed, "reader-failed", "the XML reader failed (not well-formed, or a reader limit was hit)"},
    {ExitCode::Interrupted, "interrupted", "reading stopped before the end of a document"},
    {ExitCode::NoFilter, "no-filter", "the filter library cannot be loaded"},
    {ExitCode::NoMemory, "no-memory", "the filter had no memory for a document"},
    {ExitCode::WriteFailed, "write-failed", "the output could not be written"},
    {ExitCode::UnsupportedEncoding, "unsupported-encoding", "a document declares an encoding the XML reader does not know"},
    {ExitCode::Signal, "signal", "stopped by SIGINT or SIGTERM"},
};

// The kind as it appears in JSON error records; "error" for a number no
// row has.
constexpr std::string_view ExitCodeKind(ExitCode code) {
    for (const OutcomeKind& row : OutcomeKinds) {
        if (row.code == code) return row.kind;
    }
    return "error";
}

// A document that did not convert: its exit code, the message (without the
// file name) and, for a document the reader refused, where: the reason's
// name ("mismatched-end-tag"), the offset the reader's report gives, line
// and column from 1 (0 when not known). Empty reason: no place to give.
struct DocumentError {
    DocumentError() = default;
    DocumentError(ExitCode errorCode, std::string errorMessage) : code(errorCode), message(std::move(errorMessage)) {}

    ExitCode code = ExitCode::Ok;
    std::string message;
    std::string reason;
    uint64_t offset = 0;
    uint32_t line = 0;
    uint32_t column = 0;
};

// What the host knows of its own file that the filter does not: an I/O
// error the reader saw only as "error", how far reads reached, its size.
struct ReadFacts {
    int readErrno = 0;
    uint64_t furthest = 0;
    uint64_t size = 0;
};

// One damaged spot read past, with its place as the reader's report gives it.
struct RecoveredSpot {
    const char* reason = "";  // its name, as ReaderReasonName gives it
    uint64_t offset = 0;
    uint32_t line = 0;
    uint32_t column = 0;
};

// How many spots were read past, and the first of them placed.
struct Recoveries {
    uint32_t count = 0;
    uint32_t kept = 0;
    RecoveredSpot first[SsReaderKeptRecoveries];
};

inline Recoveries RecoveriesOf(const Outcome& outcome) {
    Recoveries recoveries;
    if (!outcome.reported) return recoveries;
    recoveries.count = outcome.report.recoveryCount;
    recoveries.kept = outcome.recoveriesKept;
    for (uint32_t i = 0; i < recoveries.kept; ++i) {
        const SsReaderRecovery& spot = outcome.recoveries[i];
        recoveries.first[i] = RecoveredSpot{ReaderReasonName(spot.reason), spot.offset, spot.line, spot.column};
    }
    return recoveries;
}

// Why a file cannot be opened, from errno. A path through a regular file
// (book.xml/inner.xml) names no file either, so it is not-found too.
inline DocumentError DescribeOpenError(int error) {
    DocumentError result;
    result.code = error == ENOENT || error == ENOTDIR ? ExitCode::NotFound : ExitCode::Unreadable;
    switch (error) {
        case ENOENT:
        case ENOTDIR: result.message = "no such file"; break;
        case EACCES: result.message = "permission denied"; break;
        case EISDIR: result.message = "is a directory"; break;
        default: result.message = std::strerror(error); break;
    }
    return result;
}

inline DocumentError DescribeReadError(int error) {
    return {ExitCode::Unreadable, std::string("read error: ") + std::strerror(error)};
}

// A file the workbook test refused; `forceHint` names what reads it all
// the same in the host's own terms ("--force", "force=True").
inline DocumentError NotWorkbookError(bool empty, std::string_view forceHint) {
    if (empty) return {ExitCode::NotWorkbook, "not a workbook: the file is empty"};
    return {ExitCode::NotWorkbook, "not a SpreadsheetML 2003 workbook: its first 64 KiB do not name the namespace "
                                   "urn:schemas-microsoft-com:office:spreadsheet (" +
                                       std::string(forceHint) + " reads it all the same)"};
}

// The test every host makes before it reads a file it was not told to
// force: code Ok when `head` (the first SniffBytes of it) names a workbook.
inline DocumentError SniffHead(std::string_view head, std::string_view forceHint) {
    if (!head.empty() && LooksLikeWorkbook(head)) return {};
    return NotWorkbookError(head.empty(), forceHint);
}

namespace outcomedetail {

// The reader's own account of a failure, when its utility library gives one.
inline bool FromReport(const Outcome& outcome, DocumentError& error) {
    const SsReaderReport& report = outcome.report;
    if (!outcome.reported || report.reason == SsReasonNone) return false;
    error.code = ExitCode::ReaderFailed;
    if (report.reason == SsReasonUnsupportedEncoding) {
        error.code = ExitCode::UnsupportedEncoding;
        error.message = std::string("declared encoding \"") + report.encoding + "\" is not supported";
        return true;
    }
    error.message = report.reasonText;
    // The mark's encoding is in the words; the declared one is the record's.
    if (report.reason == SsReasonMarkContradicts) error.message += std::string(" \"") + report.encoding + "\"";
    error.reason = ReaderReasonName(report.reason);
    error.offset = report.offset;
    error.line = report.line;
    error.column = report.column;
    // A file that could not go back to count lines still has its offset.
    if (report.line == 0) error.message += " at byte " + std::to_string(report.offset);
    return true;
}

}  // namespace outcomedetail

// How a document the filter read ended; code Ok when it was read to its end.
inline DocumentError DescribeOutcome(const Outcome& outcome, const ReadFacts& facts) {
    using Stage = Outcome::Stage;
    DocumentError error;
    switch (outcome.stage) {
        case Stage::Done: return error;
        case Stage::NoBlock:
        case Stage::OpenFailed:
            return {ExitCode::NoMemory,
                    "the filter had no memory for the document (result " + std::to_string(outcome.code) + ")"};
        case Stage::SectionFailed:
            if (facts.readErrno != 0) return DescribeReadError(facts.readErrno);
            if (outcomedetail::FromReport(outcome, error)) return error;
            return {ExitCode::ReaderFailed,
                    "the XML reader could not start on it (VwStreamSection answered " + std::to_string(outcome.code) + ")"};
        case Stage::ReadFailed:
            if (facts.readErrno != 0) return DescribeReadError(facts.readErrno);
            if (outcomedetail::FromReport(outcome, error)) return error;
            return {ExitCode::ReaderFailed, "the XML reader failed within its first " + std::to_string(facts.furthest) +
                                                " of " + std::to_string(facts.size) +
                                                " bytes: the document is not well-formed or exceeds a reader limit"};
        case Stage::Stopped:
            // Only the host's own answer may end a read early; anything else
            // would leave the rest of the document unread unnoticed.
            return {ExitCode::Interrupted, "reading stopped before the end of the document (VwStreamRead answered " +
                                               std::to_string(outcome.code) + " with no cause)"};
        case Stage::Abandoned: return {ExitCode::Signal, "interrupted"};
    }
    return error;
}

}  // namespace sheetstream

#endif
