// The batch's ordered output and the messages for failed documents.
#include "cli/batch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

namespace sheetstream::cli {
namespace {

// A console over two memory files, read back as text.
class MemoryConsole {
public:
    // Both files live in memory only, so nothing is left on disk. The console is built from the
    // two descriptors, which works because members are initialized in declaration order and
    // console_ is declared last.
    MemoryConsole() : out_(::memfd_create("out", 0)), err_(::memfd_create("err", 0)), console_(out_, err_) {}
    ~MemoryConsole() {
        ::close(out_);
        ::close(err_);
    }
    Console& Get() { return console_; }
    std::string Out() const { return Contents(out_); }
    std::string Err() const { return Contents(err_); }

private:
    // The seek to the end gives the size and leaves the offset where a following write appends.
    // pread then reads from byte 0 without moving that offset, so a test can look at the output
    // between writes.
    static std::string Contents(int fd) {
        std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        ::pread(fd, text.data(), text.size(), 0);
        return text;
    }
    int out_;
    int err_;
    Console console_;
};

// Drives three documents out of order. Document 0 streams at once, while the text and messages of
// 1 and 2 wait until every earlier document has finished.
TEST(OrderedOutput, WritesDocumentsInInputOrderWhateverOrderTheyFinish) {
    MemoryConsole memory;
    OrderedOutput output(memory.Get());
    std::string text;
    // The writer thread writes; each step waits until it has written all
    // that may go out, so the checks see what a reader of the output would.
    const auto write = [&](size_t document, const char* piece) {
        // One string serves every call: Write takes its contents and must leave it empty, which
        // the next line checks.
        text = piece;
        output.Write(document, text);
        EXPECT_TRUE(text.empty()) << "the text is taken";
        output.WaitWritten();
    };
    // An empty error stands for a document that ended without a message.
    const auto finish = [&](size_t document, const char* piece, const char* error) {
        text = piece;
        output.Finish(document, text, error);
        output.WaitWritten();
    };
    write(2, "2a ");
    write(0, "0a ");
    EXPECT_EQ(memory.Out(), "0a ") << "the first document streams through";
    // Document 2 is finished here but still blocked by 0 and 1, so neither its text nor its
    // message may appear yet.
    finish(2, "2b ", "error 2\n");
    write(1, "1a ");
    EXPECT_EQ(memory.Out(), "0a ");
    // Finishing 0 makes 1 the current document: its held "1a " goes out at once, and its later
    // writes stream. Document 2 stays held because 1 is still open.
    finish(0, "0b ", "");
    EXPECT_EQ(memory.Out(), "0a 0b 1a ") << "the next document's output so far follows";
    write(1, "1b ");
    EXPECT_EQ(memory.Out(), "0a 0b 1a 1b ");
    EXPECT_EQ(memory.Err(), "");
    // Finishing 1 releases everything held for 2, so "2a 2b " follows "1c " and "error 2" follows
    // "error 1".
    finish(1, "1c ", "error 1\n");
    EXPECT_EQ(memory.Out(), "0a 0b 1a 1b 1c 2a 2b ");
    EXPECT_EQ(memory.Err(), "error 1\nerror 2\n") << "messages come in input order too";
}

// With the pipe's read end closed, each write fails with EPIPE. SIGPIPE has to be ignored
// meanwhile, or the first write would kill the test process instead of returning an error.
TEST(Console, FailsOnceAndStaysFailed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    Console console(fds[1], fds[1]);
    EXPECT_FALSE(console.WriteOut("lost"));
    EXPECT_TRUE(console.OutFailed());
    EXPECT_FALSE(console.WriteOut("also lost"));
    ::close(fds[1]);
    ::signal(SIGPIPE, SIG_DFL);
}

// One way for a document to end and what Classify makes of it. messageStart is only a prefix, so a
// row need not repeat text that varies after it.
struct StageCase {
    Outcome::Stage stage;
    uint32_t code;
    ExitCode exit;
    const char* messageStart;
};

TEST(Classify, GivesEachWayADocumentEndsItsCodeAndMessage) {
    using Stage = Outcome::Stage;
    const StageCase cases[] = {
        {Stage::Done, 0, ExitCode::Ok, ""},
        {Stage::NoBlock, 461, ExitCode::NoMemory, "the filter had no memory"},
        {Stage::OpenFailed, 461, ExitCode::NoMemory, "the filter had no memory"},
        {Stage::SectionFailed, 18, ExitCode::ReaderFailed, "the XML reader could not start"},
        {Stage::ReadFailed, 9, ExitCode::ReaderFailed, "the XML reader failed within its first 0 of 5 bytes"},
        {Stage::Stopped, 4, ExitCode::Interrupted, "reading stopped before the end of the document"},
        {Stage::Abandoned, 1, ExitCode::Signal, "interrupted"},
    };
    // mkstemp replaces the X's in place, so the path must be a writable array. Unlinking it right
    // after leaves the file usable through the descriptor and removes it once that is closed.
    char path[] = "/tmp/sheetstream-classify-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // These five bytes are the total in the ReadFailed row's "first 0 of 5 bytes"; the 0 comes
    // from an outcome that records no progress.
    ASSERT_EQ(::write(fd, "12345", 5), 5);
    ::unlink(path);
    InputError error;
    // The flag is true where the test leaves closing the descriptor to others; the test that
    // closes its own passes false.
    auto input = InputFile::Adopt(fd, true, error);
    ASSERT_NE(input, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stage));
        Outcome outcome;
        outcome.stage = c.stage;
        outcome.code = c.code;
        const DocumentError result = Classify(outcome, *input);
        EXPECT_EQ(result.code, c.exit);
        // rfind from position 0 can match only at the start, which makes this a prefix test. An
        // empty messageStart matches any message.
        EXPECT_EQ(result.message.rfind(c.messageStart, 0), 0u) << result.message;
    }
    // The reader's report tells an encoding nobody knows from other refusals.
    Outcome refused;
    // Same stage and code as the SectionFailed row, now with a report. Without a specific reason
    // the result is still ReaderFailed; only the encoding reason set below changes it.
    refused.stage = Stage::SectionFailed;
    refused.code = 18;
    refused.reported = true;
    EXPECT_EQ(Classify(refused, *input).code, ExitCode::ReaderFailed);
    refused.report.reason = SsReasonUnsupportedEncoding;
    std::strcpy(refused.report.encoding, "x-foo");
    const DocumentError unsupported = Classify(refused, *input);
    EXPECT_EQ(unsupported.code, ExitCode::UnsupportedEncoding);
    EXPECT_EQ(unsupported.message, "declared encoding \"x-foo\" is not supported");
}

// One row per code, each kind once, in the order of the codes: the CLI's
// help, its records and Python all read this table.
TEST(OutcomeTable, NamesEveryCodeOnce) {
    std::vector<int> codes;
    std::set<std::string_view> kinds;
    for (const OutcomeKind& row : OutcomeKinds) {
        codes.push_back(static_cast<int>(row.code));
        // insert reports false in second when the kind is already in the set, so a duplicate fails
        // here and names itself.
        EXPECT_TRUE(kinds.insert(row.kind).second) << row.kind;
        EXPECT_EQ(ExitCodeKind(row.code), row.kind);
        EXPECT_STRNE(row.meaning, "");
    }
    // The exact list pins order and gaps as well as values: 1 is unused, and a new code has to be
    // added here too.
    EXPECT_EQ(codes, (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 130}));
    // The cast is valid for a number with no enumerator because ExitCode has a fixed underlying
    // type. A code outside the table gets the general kind "error".
    EXPECT_EQ(ExitCodeKind(static_cast<ExitCode>(1)), "error");

    struct OpenCase {
        int error;
        ExitCode code;
        const char* message;
    };
    // ENOENT and ENOTDIR share one message. EIO has no wording of its own, so the expected text is
    // the system's, fetched at run time.
    const OpenCase opens[] = {{ENOENT, ExitCode::NotFound, "no such file"},
                              {ENOTDIR, ExitCode::NotFound, "no such file"},
                              {EACCES, ExitCode::Unreadable, "permission denied"},
                              {EISDIR, ExitCode::Unreadable, "is a directory"},
                              {EIO, ExitCode::Unreadable, std::strerror(EIO)}};
    for (const auto& c : opens) {
        SCOPED_TRACE(c.error);
        const DocumentError error = DescribeOpenError(c.error);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
    // The second argument is the host's own spelling of the override, which the message quotes
    // back to the user.
    EXPECT_EQ(NotWorkbookError(true, "--force").message, "not a workbook: the file is empty");
    EXPECT_NE(NotWorkbookError(false, "force=True").message.find("(force=True reads it all the same)"), std::string::npos);
}

TEST(OutcomeTable, SniffsAHeadAsTheWorkbookTestAndItsError) {
    // The text stops right after the root's start tag: a head is enough, and the document need not
    // be complete.
    const std::string workbook = R"(<?xml version="1.0"?><Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet">)";
    EXPECT_EQ(SniffHead(workbook, "--force").code, ExitCode::Ok);
    EXPECT_EQ(SniffHead("", "--force").message, NotWorkbookError(true, "--force").message);
    const DocumentError other = SniffHead("<html><body>", "{force: true}");
    EXPECT_EQ(other.code, ExitCode::NotWorkbook);
    EXPECT_EQ(other.message, NotWorkbookError(false, "{force: true}").message);
}

// With the reader's report, a reader failure says where and why; without
// one (another host library), the block-level message stays.
TEST(Classify, TakesTheReadersReasonAndPlace) {
    char path[] = "/tmp/sheetstream-classify-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    InputError error;
    // The file stays empty, since the place and reason expected below come from the report alone.
    auto input = InputFile::Adopt(fd, true, error);
    ASSERT_NE(input, nullptr);
    Outcome outcome;
    outcome.stage = Outcome::Stage::ReadFailed;
    outcome.code = 9;
    outcome.reported = true;
    outcome.report.reason = SsReasonBadReference;
    outcome.report.reasonText = "malformed reference";
    outcome.report.offset = 1234;
    outcome.report.line = 312;
    outcome.report.column = 18;
    DocumentError result = Classify(outcome, *input);
    EXPECT_EQ(result.code, ExitCode::ReaderFailed);
    EXPECT_EQ(Located("a.xml", result), "a.xml:312:18: malformed reference");
    EXPECT_EQ(result.reason, "bad-reference");
    EXPECT_EQ(result.offset, 1234u);

    // Line and column 0 mean no position is known, so Located falls back to the byte offset, 1234.
    outcome.report.line = outcome.report.column = 0;
    result = Classify(outcome, *input);
    EXPECT_EQ(Located("a.xml", result), "a.xml: malformed reference at byte 1234") << "no line to give";

    // The offset from before is still set, yet the message gives no place. The empty reason also
    // matters to WriteError, which then leaves out reason, offset, line and column.
    outcome.stage = Outcome::Stage::SectionFailed;
    outcome.report.reason = SsReasonUnsupportedEncoding;
    std::strcpy(outcome.report.encoding, "x-foo");
    result = Classify(outcome, *input);
    EXPECT_EQ(Located("a.xml", result), "a.xml: declared encoding \"x-foo\" is not supported");
    EXPECT_EQ(result.reason, "");

    // The report still names the encoding, but with reported false it must be ignored.
    outcome.reported = false;
    EXPECT_EQ(Classify(outcome, *input).message.rfind("the XML reader could not start", 0), 0u);

    Outcome recovered;
    recovered.reported = true;
    EXPECT_EQ(RecoveryWarning("a.xml", recovered), "");
    // Count 0 gave no warning at all; 1 takes the singular "spot" and 3 the plural, with the first
    // spot's place either way.
    recovered.report.recoveryCount = 1;
    recovered.report.recoveryText = "bare '&'";
    recovered.report.recoveryLine = 312;
    recovered.report.recoveryColumn = 18;
    EXPECT_EQ(RecoveryWarning("a.xml", recovered), "a.xml: recovered from 1 damaged spot; first at line 312, column 18: bare '&'");
    recovered.report.recoveryCount = 3;
    EXPECT_EQ(RecoveryWarning("a.xml", recovered), "a.xml: recovered from 3 damaged spots; first at line 312, column 18: bare '&'");
}

TEST(Classify, BlamesTheFileWhenAReadOfItFailed) {
    char path[] = "/tmp/sheetstream-classify-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    InputError error;
    auto input = InputFile::Adopt(fd, false, error);
    ASSERT_NE(input, nullptr);
    ::close(fd);  // every read of the handle now fails
    char buffer[8];
    // The failed read must come before Classify, because the input remembers the error and
    // Classify takes it from there.
    EXPECT_EQ(input->Handle()->read(input->Handle()->context, buffer, sizeof buffer), -1);
    // Both stages would otherwise give ReaderFailed; a recorded read error takes precedence and
    // yields Unreadable with the system's text for EBADF.
    for (const auto stage : {Outcome::Stage::SectionFailed, Outcome::Stage::ReadFailed}) {
        Outcome outcome;
        outcome.stage = stage;
        const DocumentError result = Classify(outcome, *input);
        EXPECT_EQ(result.code, ExitCode::Unreadable);
        EXPECT_EQ(result.message, "read error: Bad file descriptor");
    }
}

}  // namespace
}  // namespace sheetstream::cli
