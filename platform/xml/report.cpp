// The reader's report: the failure and the recoveries of the document last
// started in a working area, and the two routines a host reaches it by.
#include "xml/report.h"

#include <algorithm>
#include <cstring>

#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"
#include "xml/input.h"

namespace sheetstream::xml {
namespace {

uint64_t SealOf(const Reader& r) noexcept { return ReportMagic ^ reinterpret_cast<uintptr_t>(&r); }
uint64_t NoRecoveryRequest(const Reader& r) noexcept { return (RequestMagic ^ reinterpret_cast<uintptr_t>(&r)) + 1; }

const char* TextOf(uint32_t reason) noexcept {
    switch (reason) {
        case SsReasonNone: return "";
        case SsReasonUnexpectedEnd: return "unexpected end of document";
        case SsReasonMismatchedEndTag: return "mismatched end tag";
        case SsReasonBadCharacter: return "character not allowed here";
        case SsReasonBadReference: return "malformed reference";
        case SsReasonUndeclaredEntity: return "undeclared entity";
        case SsReasonMalformedMarkup: return "malformed markup";
        case SsReasonLimitReached: return "reader limit reached";
        case SsReasonReadError: return "read error";
        case SsReasonUnsupportedEncoding: return "unsupported encoding";
        case SsReasonRefusedPosition: return "stored position refused";
        case SsReasonMarkContradicts: return "byte order mark contradicts the declared encoding";
        case SsReasonBareAmpersand: return "bare '&'";
        case SsReasonHtmlEntity: return "HTML entity";
        case SsReasonUndeclaredPrefix: return "undeclared conventional prefix";
        case SsReasonMarkOverDeclaration: return "byte order mark read over the declared encoding";
        case SsReasonHalfUnit: return "half a UTF-16 unit at the end, dropped";
        default: return "failure";
    }
}

// Lines and columns over decoded bytes, from the document's start on. A
// line ends at LF, CR LF or CR, as XML reads line ends; a column counts
// characters, so a continuation byte of UTF-8 moves none.
struct LineCount {
    uint64_t offset = 0;
    uint32_t line = 1;
    uint32_t column = 1;
    bool afterCr = false;
    // The file's bytes behind the decoded ones counted, where each
    // character's width follows from its own bytes (not Converted).
    uint64_t file = 0;
    uint64_t plainBytes = 0;
    FileUnit unit = FileUnit::Same;
    uint8_t pairByte = 0;  // UTF-16: which byte of a four-byte character this is, from 1

    // Counts the bytes [p, q), which start at this->offset, up to target;
    // true once target is reached.
    bool Over(const uint8_t* p, const uint8_t* q, uint64_t target) noexcept {
        const uint64_t room = target - offset;
        const uint8_t* const stop = static_cast<uint64_t>(q - p) > room ? p + room : q;
        for (; p < stop; ++p) {
            const uint8_t b = *p;
            if (b == '\n') {
                if (!afterCr) {
                    ++line;
                    column = 1;
                }
                afterCr = false;
            } else if (b == '\r') {
                ++line;
                column = 1;
                afterCr = true;
            } else {
                afterCr = false;
                if ((b & 0xC0) != 0x80) ++column;
            }
            if (unit == FileUnit::Same || offset < plainBytes) {
                ++file;
            } else if ((b & 0xC0) != 0x80) {
                file += unit == FileUnit::Utf16 ? 2 : 1;
                pairByte = unit == FileUnit::Utf16 && b >= 0xF0 ? 1 : 0;
            } else if (pairByte != 0 && ++pairByte == 3) {
                // A pair's second unit, counted at its character's third
                // byte: a pair the file's end cut has the first two alone.
                file += 2;
            }
            ++offset;
        }
        return offset == target;
    }
};

struct Target {
    uint64_t offset;
    uint32_t* line;
    uint32_t* column;
    uint64_t* file;
};

// Counts the targets (sorted by offset) over the bytes [p, q); answers how
// many are done.
size_t CountTargets(LineCount& count, const uint8_t* p, const uint8_t* q, Target* targets, size_t done,
                    size_t total) noexcept {
    while (done < total) {
        const uint64_t before = count.offset;
        const bool reached = count.Over(p, q, targets[done].offset);
        p += count.offset - before;
        if (!reached) break;
        *targets[done].line = count.line;
        *targets[done].column = count.column;
        *targets[done].file = count.file;
        ++done;
    }
    return done;
}

// The reasons that name the byte order mark, with its encoding in the
// words: the declared one is in the record beside them.
const char* TextOf(uint32_t reason, uint8_t mark) noexcept {
    const auto kind = static_cast<MarkKind>(mark);
    if (reason == SsReasonMarkContradicts) {
        switch (kind) {
            case MarkKind::Utf8: return "UTF-8 byte order mark contradicts the declared encoding";
            case MarkKind::Utf16Le: return "UTF-16LE byte order mark contradicts the declared encoding";
            case MarkKind::Utf16Be: return "UTF-16BE byte order mark contradicts the declared encoding";
            case MarkKind::None: break;
        }
    }
    if (reason == SsReasonMarkOverDeclaration) {
        switch (kind) {
            case MarkKind::Utf8: return "read as UTF-8, as its byte order mark says, not as the declared encoding";
            case MarkKind::Utf16Le: return "read as UTF-16LE, as its byte order mark says, not as the declared encoding";
            case MarkKind::Utf16Be: return "read as UTF-16BE, as its byte order mark says, not as the declared encoding";
            case MarkKind::None: break;
        }
    }
    return TextOf(reason);
}

}  // namespace

uint16_t ReasonOf(uint16_t code) noexcept {
    switch (code) {
        case SsReaderLimit: return SsReasonLimitReached;
        case SsReaderIoError: return SsReasonReadError;
        default: return SsReasonMalformedMarkup;
    }
}

void NoteFailure(Reader& r, uint16_t reason, uint64_t offset) noexcept {
    Report& rep = r.report;
    rep.failureReason = reason;
    rep.failureOffset = offset;
    rep.failureLine = rep.failureColumn = 0;
    rep.failureLocated = 0;
}

void NoteEncoding(Reader& r, const char* name, size_t byteCount) noexcept {
    Report& rep = r.report;
    const size_t kept = std::min(byteCount, EncodingNameBytes - 1);
    std::memcpy(rep.encoding, name, kept);
    rep.encoding[kept] = 0;
    rep.encodingLength = static_cast<uint8_t>(kept);
}

namespace {
void Count(Report& rep, uint16_t reason, uint64_t offset) noexcept {
    const uint32_t kept = KeptSpots(rep);
    ++rep.recoveryCount;
    if (kept == KeptRecoveries) return;
    rep.spotReasons[kept] = static_cast<uint8_t>(reason);
    rep.spots[kept] = RecoverySpot{offset, 0, 0, 0};
}
}  // namespace

void NoteRecovery(Reader& r, uint16_t reason, uint64_t offset) noexcept {
    Report& rep = r.report;
    if (offset < rep.recoveryMark) return;
    rep.recoveryMark = offset + 1;
    Count(rep, reason, offset);
}

void NotePrefixRecovery(Reader& r, uint32_t prefix, uint64_t offset) noexcept {
    Report& rep = r.report;
    const auto bit = static_cast<uint8_t>(1u << prefix);
    if (rep.prefixesRecovered & bit) return;
    rep.prefixesRecovered |= bit;
    Count(rep, SsReasonUndeclaredPrefix, offset);
}

namespace {

// The lines, columns and file offsets of the targets (sorted by offset),
// from the buffer when it holds the document from its start, else by
// reading the document again.
void CountLines(Reader& r, Target* targets, size_t total) noexcept {
    const Report& rep = r.report;
    LineCount count;
    count.file = rep.markBytes;
    count.plainBytes = rep.plainBytes;
    count.unit = static_cast<FileUnit>(rep.fileUnit);
    const uint64_t last = targets[total - 1].offset;
    if (r.baseOffset == 0 && last <= static_cast<uint64_t>(r.end - r.base)) {
        (void)CountTargets(count, r.base, r.end, targets, 0, total);
        return;
    }
    HostFile* const file = r.file;
    if (file == nullptr || file->seek == nullptr) return;
    // The document again from its start, through the same decoding, into
    // the same buffer.
    if (file->seek(file->context, 0) != 0) return;
    r.flags &= ~Strict;
    (void)StartInput(r);
    size_t done = 0;
    for (;;) {
        done = CountTargets(count, r.base, r.end, targets, done, total);
        if (done == total) break;
        ptrdiff_t shift = 0;
        if (Refill(r, r.end, shift) != Fill::Ok) break;
    }
    // The document ends where it failed for want of bytes.
    for (; done < total && count.offset == last && targets[done].offset == last; ++done) {
        *targets[done].line = count.line;
        *targets[done].column = count.column;
        *targets[done].file = count.file;
    }
}

}  // namespace

void Locate(Reader& r) noexcept {
    Report& rep = r.report;
    Target targets[1 + KeptRecoveries];
    size_t total = 0;
    if (rep.failureReason != SsReasonNone && !rep.failureLocated) {
        targets[total++] = Target{rep.failureOffset, &rep.failureLine, &rep.failureColumn, &rep.failureFileOffset};
        rep.failureLocated = 1;
    }
    for (uint32_t i = rep.recoveriesLocated; i < KeptSpots(rep); ++i) {
        RecoverySpot& spot = rep.spots[i];
        targets[total++] = Target{spot.offset, &spot.line, &spot.column, &spot.fileOffset};
    }
    rep.recoveriesLocated = static_cast<uint8_t>(KeptSpots(rep));
    for (size_t i = 0; i < total; ++i) {
        *targets[i].line = *targets[i].column = 0;
        *targets[i].file = KnownFileOffset(rep, targets[i].offset);
    }
    if (total == 0 || r.tables == nullptr || r.base == nullptr) return;
    // One pass counts them all, in the order of their offsets; a prefix
    // recovery may be noted after a later spot.
    std::stable_sort(targets, targets + total, [](const Target& a, const Target& b) { return a.offset < b.offset; });
    // What a stored position compares comes back after the counting, which
    // may read the document again into the same buffers.
    Tables& t = *r.tables;
    (void)FileId(r);
    uint8_t* const cur = r.cur;
    uint8_t* const end = r.end;
    uint8_t* const checked = r.checked;
    const uint64_t baseOffset = r.baseOffset;
    const uint32_t flags = r.flags;
    const Encoding encoding = r.encoding;
    const size_t fileIdBytes = t.fileIdBytes;
    const uint8_t halfUnit = rep.halfUnit;
    const bool reread = !(r.baseOffset == 0 && targets[total - 1].offset <= static_cast<uint64_t>(r.end - r.base));
    CountLines(r, targets, total);
    if (static_cast<FileUnit>(rep.fileUnit) == FileUnit::Converted) {
        // The widths the count assumed are not the converter's.
        uint64_t decoded[1 + KeptRecoveries];
        uint64_t file[1 + KeptRecoveries] = {};
        for (size_t i = 0; i < total; ++i) decoded[i] = targets[i].offset;
        (void)ConvertedFileOffsets(r, decoded, file, total);
        for (size_t i = 0; i < total; ++i) *targets[i].file = file[i];
    }
    r.cur = cur;
    r.end = end;
    r.checked = checked;
    r.baseOffset = baseOffset;
    r.flags = flags;
    r.encoding = encoding;
    t.fileIdBytes = fileIdBytes;
    rep.halfUnit = halfUnit;
    if (reread || static_cast<FileUnit>(rep.fileUnit) == FileUnit::Converted) std::memset(r.end, 0, Padding);
}

uint64_t SpotFileOffset(const Report& rep, uint32_t spot) noexcept {
    return spot < rep.recoveriesLocated ? rep.spots[spot].fileOffset : KnownFileOffset(rep, rep.spots[spot].offset);
}

void ClearReport(Reader& r) noexcept {
    const uint64_t request = r.report.request;
    std::memset(static_cast<void*>(&r.report), 0, sizeof r.report);
    r.report.request = request;
    r.report.seal = SealOf(r);
}

}  // namespace sheetstream::xml

using sheetstream::xml::Reader;

extern "C" {

uint16_t SsReaderGetReport(void* R, SsReaderReport* report) {
    if (report == nullptr) return SsReaderPassedOver;
    std::memset(static_cast<void*>(report), 0, sizeof *report);
    report->reasonText = "";
    report->recoveryText = "";
    if (R == nullptr) return SsReaderPassedOver;
    auto& r = *static_cast<Reader*>(R);
    if (r.report.seal != sheetstream::xml::SealOf(r)) return SsReaderPassedOver;
    // A reader still started works out what is pending once it has stopped.
    if (r.seal == (sheetstream::xml::ContextMagic ^ reinterpret_cast<uintptr_t>(&r)) && r.failure != 0 &&
        sheetstream::xml::LocatePending(r)) {
        sheetstream::xml::Locate(r);
    }
    const sheetstream::xml::Report& rep = r.report;
    report->reason = rep.failureReason;
    report->line = rep.failureLine;
    report->column = rep.failureColumn;
    report->offset = rep.failureLocated ? rep.failureFileOffset : sheetstream::xml::KnownFileOffset(rep, rep.failureOffset);
    report->recoveryCount = rep.recoveryCount;
    if (rep.recoveryCount > 0) {
        report->recoveryReason = rep.spotReasons[0];
        report->recoveryOffset = sheetstream::xml::SpotFileOffset(rep, 0);
        report->recoveryLine = rep.spots[0].line;
        report->recoveryColumn = rep.spots[0].column;
    }
    report->reasonText = sheetstream::xml::TextOf(rep.failureReason, rep.markOverride);
    report->recoveryText = sheetstream::xml::TextOf(report->recoveryReason, rep.markOverride);
    if (rep.failureReason == SsReasonUnsupportedEncoding || rep.failureReason == SsReasonMarkContradicts ||
        report->recoveryReason == SsReasonMarkOverDeclaration) {
        std::memcpy(report->encoding, rep.encoding, rep.encodingLength);
        report->encoding[rep.encodingLength] = 0;
    }
    return SsReaderOk;
}

uint16_t SsReaderGetRecoveries(void* R, SsReaderRecovery* list, uint32_t capacity, uint32_t* kept) {
    if (kept != nullptr) *kept = 0;
    // The report works out what is pending, and says whether there is one.
    SsReaderReport report;
    if (SsReaderGetReport(R, &report) != SsReaderOk) return SsReaderPassedOver;
    const sheetstream::xml::Report& rep = static_cast<Reader*>(R)->report;
    const uint32_t count = std::min(sheetstream::xml::KeptSpots(rep), list != nullptr ? capacity : 0);
    for (uint32_t i = 0; i < count; ++i) {
        SsReaderRecovery& item = list[i];
        item = SsReaderRecovery{};
        item.offset = sheetstream::xml::SpotFileOffset(rep, i);
        item.line = rep.spots[i].line;
        item.column = rep.spots[i].column;
        item.reason = rep.spotReasons[i];
        // The whole 8-byte place first, so a 32-bit build leaves no stray upper half.
        item.textPlace = 0;
        item.text = sheetstream::xml::TextOf(rep.spotReasons[i], rep.markOverride);
    }
    if (kept != nullptr) *kept = count;
    return SsReaderOk;
}

uint16_t SsReaderSetRecovery(void* R, uint32_t allowed) {
    if (R == nullptr) return SsReaderPassedOver;
    auto& r = *static_cast<Reader*>(R);
    r.report.request = allowed != 0 ? 0 : sheetstream::xml::NoRecoveryRequest(r);
    return SsReaderOk;
}

}  // extern "C"
