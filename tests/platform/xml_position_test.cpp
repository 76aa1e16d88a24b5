// Stored positions: the 48-byte record UTXMLGetStateInfo writes into the
// block and UTXMLRestoreStateInfo takes back, in the same reader (constant
// time), in a fresh reader on the same file (a walk from the start), and
// refused whenever the record is not one this reader wrote for this file.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "reader_harness.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

using Snapshot = std::array<uint8_t, 48>;

// A failed call is recorded with EXPECT because ASSERT cannot leave a function that returns a
// value. The record is copied out of the block, so a later Take or Restore on the same reader does
// not change it.
Snapshot Take(ReaderHarness& reader) {
    EXPECT_EQ(UTXMLGetStateInfo(reader.Reader(), &reader.Proc()), SsReaderOk);
    Snapshot s;
    std::memcpy(s.data(), reader.Proc().readerSnapshot, s.size());
    return s;
}

// Overwrites the record in this reader's own block and hands back the result unchecked, since
// several tests expect a refusal.
uint16_t Restore(ReaderHarness& reader, const Snapshot& s) {
    std::memcpy(reader.Proc().readerSnapshot, s.data(), s.size());
    return UTXMLRestoreStateInfo(reader.Reader(), &reader.Proc());
}

// One pass of a reading loop like the filter's: skip pending content, or
// read a tag and, after a start tag, its name attribute and whole text.
std::string Step(ReaderHarness& reader, bool& done) {
    // Pending text has to be dealt with before the next tag. It arises when the step before
    // returned "ahead", and skipping it is a step of its own, so a snapshot is also taken between
    // the announcement and the skip.
    if (reader.Pending() != 0) {
        const uint16_t skipped = UTXMLSkipContent(reader.Reader());
        done = skipped != SsReaderOk;
        return "skip " + Hex(skipped);
    }
    const ReadTag tag = reader.Next();
    // Not an end: done stays false, and the next Step finds the text pending and skips it.
    if (tag.result == SsReaderContent) return "ahead";
    if (tag.result != SsReaderOk) {
        done = true;
        return "result " + Hex(tag.result);
    }
    std::string line = Describe(tag);
    if (tag.end) return line;
    if (auto name = reader.Attribute(SpreadsheetAttributes, "Name")) line += " Name=" + Quote(*name);
    // Reading to the end of the text means that no step leaves an element half read, which matters
    // because a fresh reader refuses such a position.
    const ReadText text = reader.ReadAll();
    line += " " + Quote(text.text);
    if (text.result != SsReaderOk) {
        done = true;
        line += " content " + Hex(text.result);
    }
    return line;
}

// before[k] belongs to steps[k]: restoring before[k] and reading on must give steps[k] and all
// that follow it.
struct Recording {
    std::vector<std::string> steps;
    std::vector<Snapshot> before;  // the snapshot taken before each step
};

Recording Record(ReaderHarness& reader) {
    Recording r;
    bool done = false;
    // The cap turns a reader that keeps returning tags without reaching an end into a failed
    // comparison instead of an endless loop.
    while (!done && r.steps.size() < 1000000) {
        r.before.push_back(Take(reader));
        r.steps.push_back(Step(reader, done));
    }
    return r;
}

// Steps as Record does but takes no snapshots, so the result can be compared directly with the
// tail of a recording.
std::vector<std::string> Rest(ReaderHarness& reader) {
    std::vector<std::string> steps;
    bool done = false;
    while (!done && steps.size() < 1000000) steps.push_back(Step(reader, done));
    return steps;
}

// The comments and CR LF line ends around the root put bytes before the first tag and after the
// last one that a stored position has to account for.
std::string Workbook(const std::string& body) {
    return "<?xml version=\"1.0\"?>\r\n<!-- head -->\r\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:html=\"http://www.w3.org/TR/REC-html40\">" +
           body + "</Workbook>\r\n<!-- tail -->\r\n";
}

// Built once and returned by reference, so each test reads the same bytes. It gathers what a
// position has to carry: CDATA, an empty element, loose text between cells, a default namespace
// and a prefix declared on inner elements, and a text of 2500 units that takes more than one piece
// of 1024.
const std::string& Fixture() {
    static const std::string xml = Workbook(
        "<o:DocumentProperties><o:Title>T &amp; t</o:Title><o:Pages>3</o:Pages></o:DocumentProperties>"
        "<Styles><Style ss:ID=\"s1\"><Font/></Style></Styles>"
        "<Worksheet ss:Name=\"One\"><Table><Row><Cell><Data ss:Type=\"String\">a<![CDATA[<b>]]>c</Data></Cell>"
        "<Cell><Data/></Cell>loose text<Cell><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\"><B>rich</B> "
        "<Font>text</Font></ss:Data></Cell></Row></Table>"
        "<x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"&amp;CPage\"/></x:PageSetup></x:WorksheetOptions>"
        "</Worksheet>"
        "<ss:Worksheet Name=\"Two\"><p:Table xmlns:p=\"urn:schemas-microsoft-com:office:spreadsheet\"><p:Row><Cell>"
        "<Data>" + std::string(2500, 'L') + "</Data></Cell></p:Row></p:Table></ss:Worksheet>");
    return xml;
}

// The second reader takes the same steps without any snapshot or restore, so a difference between
// the two step strings means that restoring disturbed the first. Unchanged seek and read counts
// show that the restore was answered without going to the file.
TEST(XmlReaderPositions, TheSameReaderRestoresInConstantTime) {
    ReaderHarness reader(Fixture());
    ASSERT_EQ(reader.Start(), SsReaderOk);
    ReaderHarness plain(Fixture());
    ASSERT_EQ(plain.Start(), SsReaderOk);
    bool done = false;
    while (!done) {
        const Snapshot s = Take(reader);
        const uint64_t seeks = reader.File().SeekCalls();
        const uint64_t reads = reader.File().ReadCalls();
        EXPECT_EQ(Restore(reader, s), SsReaderOk);
        EXPECT_EQ(reader.File().SeekCalls(), seeks);
        EXPECT_EQ(reader.File().ReadCalls(), reads);
        // The loop follows the first reader alone. If the plain one ended earlier or later, the
        // step strings would already differ.
        bool plainDone = false;
        EXPECT_EQ(Step(reader, done), Step(plain, plainDone));
    }
}

// Records one full pass, then for each step starts a new reader on the same bytes, restores the
// snapshot taken before that step and expects the rest of the recording. Namespaces in scope, open
// elements and pending text must therefore all be rebuilt from the 48 bytes and the file.
TEST(XmlReaderPositions, AFreshReaderResumesAtEveryStep) {
    ReaderHarness original(Fixture());
    ASSERT_EQ(original.Start(), SsReaderOk);
    const Recording recording = Record(original);
    // Keeps the loop below from passing on a recording that broke off early; the next check asks
    // for the result that closes a document read to its end.
    ASSERT_GT(recording.steps.size(), 40u);
    ASSERT_EQ(recording.steps.back(), "result FF9B");
    // The first size is far beyond the document and so sets no limit. The second hands over one
    // byte at a time, so the walk back to the position has to cope with input cut at every byte.
    for (uint64_t piece : {uint64_t{1} << 40, uint64_t{1}}) {
        for (size_t k = 0; k < recording.steps.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "step " << k << " (" << recording.steps[k] << "), reads of " << piece);
            MemoryFileOptions options;
            options.maxPiece = piece;
            ReaderHarness fresh(Fixture(), options);
            ASSERT_EQ(fresh.Start(), SsReaderOk);
            ASSERT_EQ(Restore(fresh, recording.before[k]), SsReaderOk);
            const std::vector<std::string> expected(recording.steps.begin() + static_cast<ptrdiff_t>(k),
                                                    recording.steps.end());
            EXPECT_EQ(Rest(fresh), expected);
        }
    }
}

// The same in documents stored in code pages the reader decodes through the
// C library: a position counts decoded bytes, which a fresh reader has to
// decode again up to, across the blocks of the raw input. Each holds text
// long enough to put a stored position behind the first raw block.
TEST(XmlReaderPositions, AFreshReaderResumesInEveryEncoding) {
    // The texts are given in UTF-8 and converted below, so one expected form serves every
    // encoding. They include stateful, multi-byte and single-byte code pages.
    const struct {
        const char* encoding;
        const char* text;  // UTF-8
    } cases[] = {
        {"windows-1251", "\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82"},
        {"KOI8-U", "\xD2\x90\xD1\x97"},
        {"Shift_JIS", "\xE6\x97\xA5\xE6\x9C\xAC \xEF\xBD\xB6"},
        {"GB18030", "\xE4\xB8\xAD \xF0\xA0\x80\x80"},
        {"ISO-2022-JP", "\xE6\x97\xA5 a \xE6\x9C\xAC"},
        {"windows-1258", "Vi\xE1\xBB\x87t"},
        {"EUC-KR", "\xED\x95\x9C"},
        {"ISO-8859-1", "caf\xC3\xA9"},
        {"UTF-16", "\xE6\x97\xA5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string text = c.text;
        // The length is measured in UTF-8 and shrinks on conversion. For windows-1251 each
        // two-byte letter becomes one byte, so 160000 bytes turn into about 80000, still more than
        // the 70000 asked for below.
        std::string longText;
        while (longText.size() < 160000) longText += text;
        std::string rows;
        for (int i = 0; i < 12; ++i) {
            rows += "<Row><Cell><Data ss:Type=\"String\">" + text + std::to_string(i) + "</Data></Cell><Cell><Data>" +
                    (i == 5 ? longText : text) + "</Data></Cell></Row>";
        }
        const std::string utf8 =
            "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>\r\n"
            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
            " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
            "<Worksheet ss:Name=\"" + text + "\"><Table>" + rows + "</Table></Worksheet>"
            "<Worksheet ss:Name=\"" + text + "2\"><Table><Row><Cell><Data>" + text + "</Data></Cell></Row></Table>"
            "</Worksheet></Workbook>\r\n";
        // UTF-16 has a helper of its own here; the other encodings go through Encoded under the
        // name that the declaration carries.
        const std::string bytes =
            std::string(c.encoding) == "UTF-16" ? Utf16Bytes(utf8, true) : Encoded(utf8, c.encoding);
        // 64 KiB is 65536 bytes, so a document above 70000 runs past that mark in its stored form
        // too.
        ASSERT_GT(bytes.size(), size_t{70000});
        ReaderHarness original(bytes);
        ASSERT_EQ(original.Start(), SsReaderOk);
        const Recording recording = Record(original);
        ASSERT_EQ(recording.steps.back(), "result FF9B");
        for (size_t k = 0; k < recording.steps.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "step " << k << " (" << recording.steps[k] << ")");
            ReaderHarness fresh(bytes);
            ASSERT_EQ(fresh.Start(), SsReaderOk);
            ASSERT_EQ(Restore(fresh, recording.before[k]), SsReaderOk);
            const std::vector<std::string> expected(recording.steps.begin() + static_cast<ptrdiff_t>(k),
                                                    recording.steps.end());
            EXPECT_EQ(Rest(fresh), expected);
        }
        // And the same reader sent back to a stored position after the end.
        ASSERT_EQ(Restore(original, recording.before[recording.steps.size() / 2]), SsReaderOk);
        // Starts at the same index as the snapshot restored just above, so the first expected step
        // is the one that snapshot was taken before.
        const std::vector<std::string> tail(recording.steps.begin() + static_cast<ptrdiff_t>(recording.steps.size() / 2),
                                            recording.steps.end());
        EXPECT_EQ(Rest(original), tail);
    }
}

// Rest runs to the end each time, so every restore in the loop goes back from the end of the
// document, to the very start, to an early step, to the middle and to the step before the final
// result.
TEST(XmlReaderPositions, TheSameReaderGoesBackToAnOlderPosition) {
    ReaderHarness reader(Fixture());
    ASSERT_EQ(reader.Start(), SsReaderOk);
    const Recording recording = Record(reader);
    for (size_t k : {size_t{0}, size_t{3}, recording.steps.size() / 2, recording.steps.size() - 1}) {
        SCOPED_TRACE(testing::Message() << "step " << k);
        ASSERT_EQ(Restore(reader, recording.before[k]), SsReaderOk);
        const std::vector<std::string> expected(recording.steps.begin() + static_cast<ptrdiff_t>(k),
                                                recording.steps.end());
        EXPECT_EQ(Rest(reader), expected);
    }
}

// The snapshot is taken after the final result was returned. A fresh reader must accept it and
// then report the end rather than a tag, and must go on doing so when asked again.
TEST(XmlReaderPositions, TheEndOfTheDocumentIsAPosition) {
    ReaderHarness reader(Fixture());
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)Record(reader);
    const Snapshot end = Take(reader);
    ReaderHarness fresh(Fixture());
    ASSERT_EQ(fresh.Start(), SsReaderOk);
    ASSERT_EQ(Restore(fresh, end), SsReaderOk);
    EXPECT_EQ(fresh.Next().result, SsReaderEnd);
    EXPECT_EQ(fresh.Next().result, SsReaderEnd);
}

TEST(XmlReaderPositions, APartlyReadTextResumesOnlyInTheSameReader) {
    ReaderHarness reader(Fixture());
    ASSERT_EQ(reader.Start(), SsReaderOk);
    // Up to the first piece of the long cell text.
    for (;;) {
        // Walks on until a single read of 1024 units leaves text pending. The shorter Data texts
        // fit in one read and leave nothing, so the loop ends at the one of 2500 units.
        const ReadTag tag = reader.NextSkipping();
        ASSERT_EQ(tag.result, SsReaderOk);
        if (tag.end || tag.name != u"Data") continue;
        SsChar16 buffer[1024];
        uint32_t count = 0;
        ASSERT_EQ(UTXMLReadContent(reader.Reader(), 1, buffer, 1024, &count), SsReaderOk);
        if (reader.Pending() != 0) break;
    }
    const Snapshot partial = Take(reader);
    EXPECT_EQ(Restore(reader, partial), SsReaderOk) << "nothing moved: taken as it is";
    const ReadText rest = reader.ReadAll();
    // 1024 of the 2500 units were taken above, which leaves 1476: one full piece and 452 more.
    EXPECT_EQ(rest.pieces, (std::vector<uint32_t>{1024, 452}));

    ReaderHarness fresh(Fixture());
    ASSERT_EQ(fresh.Start(), SsReaderOk);
    // The record points inside a text, and a fresh reader refuses it. The refusal sticks: the next
    // read reports the same failure instead of starting from the top.
    EXPECT_EQ(Restore(fresh, partial), SsReaderMalformed);
    EXPECT_EQ(fresh.Next().result, SsReaderMalformed);
}

// Each bad record goes to a new reader of the same file, since a refused restore leaves the reader
// failed. After the refusal both the next tag and a content read must report malformed, so a
// caller that ignores the result of the restore cannot read on from a wrong place.
TEST(XmlReaderPositions, RefusesRecordsItDidNotWrite) {
    ReaderHarness donor(Fixture());
    ASSERT_EQ(donor.Start(), SsReaderOk);
    const Recording recording = Record(donor);
    const Snapshot good = recording.before[recording.before.size() / 2];

    ReaderHarness other(Workbook("<Worksheet ss:Name=\"Other\"><Table/></Worksheet>"));
    ASSERT_EQ(other.Start(), SsReaderOk);
    (void)other.Next();
    (void)other.Next();
    // A well-formed record from a working reader, wrong only in that it belongs to other bytes.
    const Snapshot otherFile = Take(other);

    Snapshot zeros{};
    Snapshot garbage;
    // A fixed pattern that begins 11, 48, 85 and wraps at 256, so the case is the same on each
    // run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    Snapshot flipped = good;
    flipped[9] ^= 0x01;
    Snapshot truncated = good;
    // Clears bytes 40 to 47, the last eight of the record, and leaves the other forty as they were
    // written.
    std::memset(truncated.data() + 40, 0, 8);

    const std::pair<const char*, Snapshot> cases[] = {
        {"zeros", zeros},           {"garbage", garbage},          {"another file's", otherFile},
        {"one bit changed", flipped}, {"its check value lost", truncated},
    };
    for (const auto& [name, snapshot] : cases) {
        SCOPED_TRACE(name);
        ReaderHarness reader(Fixture());
        ASSERT_EQ(reader.Start(), SsReaderOk);
        EXPECT_EQ(Restore(reader, snapshot), SsReaderMalformed);
        EXPECT_EQ(reader.Next().result, SsReaderMalformed);
        EXPECT_EQ(reader.ReadAll().result, SsReaderMalformed);
    }
}

TEST(XmlReaderPositions, RefusesAPositionPastTheEndOfTheFile) {
    // Two files that agree on more than their first 64 KiB: a position in the
    // longer one lies past the end of the shorter.
    std::string rows;
    for (int i = 0; i < 4000; ++i) rows += "<Row><Cell><Data>" + std::to_string(i) + "</Data></Cell></Row>";
    // The two documents are identical through the whole first copy of the rows and part only where
    // the longer one repeats them. The size check below shows that this shared start reaches
    // beyond 64 KiB.
    const std::string longer = Workbook("<Worksheet ss:Name=\"S\"><Table>" + rows + rows + "</Table></Worksheet>");
    const std::string shorter = Workbook("<Worksheet ss:Name=\"S\"><Table>" + rows + "</Table></Worksheet>");
    ASSERT_GT(rows.size(), 70000u);
    ReaderHarness donor(longer);
    ASSERT_EQ(donor.Start(), SsReaderOk);
    const Recording recording = Record(donor);
    ReaderHarness reader(shorter);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    // A row takes six steps, and four more close the table, the worksheet, the workbook and the
    // document. The tenth snapshot from the end therefore stands before the last row of the second
    // copy, which the shorter file does not have.
    EXPECT_EQ(Restore(reader, recording.before[recording.before.size() - 10]), SsReaderMalformed);
    EXPECT_EQ(reader.Next().result, SsReaderMalformed);
    ReaderHarness same(shorter);
    ASSERT_EQ(same.Start(), SsReaderOk);
    // After three opening steps and six for each row, snapshot 1000 lies in the row numbered 166,
    // well inside the copy that both files have. This shows that the refusal above comes from the
    // position and not from the donor being another file.
    EXPECT_EQ(Restore(same, recording.before[1000]), SsReaderOk) << "a position both files share";
}

// Reading forwards works without seeking, so Start and the recording succeed. Going back from the
// end needs bytes that have gone by, and the failed seek must come back as an I/O error rather
// than a malformed document, and must stay.
TEST(XmlReaderPositions, AFileThatCannotSeekCannotGoBack) {
    MemoryFileOptions options;
    options.failSeeks = true;
    ReaderHarness reader(Fixture(), options);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    const Recording recording = Record(reader);
    EXPECT_EQ(Restore(reader, recording.before[2]), SsReaderIoError);
    EXPECT_EQ(reader.Next().result, SsReaderIoError);
}

// The end tag does not match the open Worksheet, so reading fails partway. Take still expects the
// snapshot call to succeed: the failure travels inside the record, and a fresh reader that
// restores it takes on the failure instead of an earlier good position.
TEST(XmlReaderPositions, AFailedReaderWritesAFailedPosition) {
    ReaderHarness reader(Workbook("<Worksheet ss:Name=\"S\"></Sheet>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    ReadTag tag;
    do tag = reader.NextSkipping();
    while (tag.result == SsReaderOk);
    ASSERT_EQ(tag.result, SsReaderMalformed);
    const Snapshot failed = Take(reader);
    ReaderHarness fresh(Workbook("<Worksheet ss:Name=\"S\"></Sheet>"));
    ASSERT_EQ(fresh.Start(), SsReaderOk);
    EXPECT_EQ(Restore(fresh, failed), SsReaderMalformed);
    EXPECT_EQ(fresh.Next().result, SsReaderMalformed);
}

}  // namespace
}  // namespace sheetstream::test
