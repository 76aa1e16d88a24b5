// Position records a host puts back with VwSetData that the filter did not
// store for this document at this point: zeros, garbage, another file's,
// one of a file that has since changed or been cut. The read refuses them
// with error 9 before sending anything, and the block is not spoiled: the
// right record put back afterwards reads on. Records of the same document
// from another point, older or newer, are good records and resume there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

std::string Workbook(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n" +
           body + "\n</Workbook>\n";
}

std::string Cells(const std::vector<std::string>& texts) {
    std::string row;
    for (const auto& text : texts) row += "<Cell><Data ss:Type=\"String\">" + text + "</Data></Cell>";
    return "<Worksheet ss:Name=\"S\"><Table><Row>" + row + "</Row></Table></Worksheet>";
}

// The reader tells files apart by their first 64 KiB; these share them.
const std::string Shared(70'000, 's');
const std::string Document = Workbook(Cells({"a", "b", "c", "d", "e"}));
const std::string Other = Workbook(Cells({"x", "y", "z"}));
const std::string Long = Workbook(Cells({Shared, "1", "2", "3", "4", "5", "6"}));
const std::string LongOther = Workbook(Cells({Shared, "only"}));
// Long as it was before its end was written: the record of its fifth cell
// is well made and names a point past the end of this file.
const std::string LongCut = Long.substr(0, Long.find("<Cell><Data ss:Type=\"String\">3<"));

// What reading a document one cell per call stored: the record before each
// read and the trace that read gave.
struct Stepped {
    std::vector<PositionData> records;
    std::vector<std::string> chunks;
};

Stepped Step(const std::string& bytes) {
    const Filter& f = Filter::Get();
    Stepped out;
    MemoryFile file(bytes);
    RecordingHost host;
    host.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 3 : 0; });
    EXPECT_EQ(host.Open(), SsResultOk);
    EXPECT_EQ(host.Section(file.Handle()), SsResultOk);
    for (;;) {
        PositionData record;
        f.GetData(&record, host.Block());
        host.ClearTrace();
        const uint32_t result = host.Read();
        out.records.push_back(record);
        out.chunks.push_back(host.Trace());
        if (result != 3) break;
    }
    return out;
}

// Everything from the read after record k to the end, as one host that
// stops at every cell receives it.
std::string From(const Stepped& stepped, size_t k) {
    std::string trace;
    for (size_t i = k; i < stepped.chunks.size(); ++i) trace += stepped.chunks[i];
    return trace;
}

// A host resuming in a fresh block: open, the record in, the section
// started (its property pass skipped when the record says it ran), the
// record in again, then reads one cell at a time.
class Resumer {
public:
    explicit Resumer(const std::string& bytes) : file_(bytes) {
        host_.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 3 : 0; });
        EXPECT_EQ(host_.Open(), SsResultOk);
    }
    void Start(const PositionData& record) {
        Put(record);
        EXPECT_EQ(host_.Section(file_.Handle()), SsResultOk);
        Put(record);
    }
    void Put(const PositionData& record) { Filter::Get().SetData(&record, host_.Block()); }
    // One read's trace.
    std::string ReadOne(uint32_t* result = nullptr) {
        host_.ClearTrace();
        const uint32_t r = host_.Read();
        if (result != nullptr) *result = r;
        return host_.Trace();
    }
    std::string ReadToEnd() {
        std::string trace;
        for (int reads = 0; reads < 100; ++reads) {
            uint32_t result = 0;
            trace += ReadOne(&result);
            if (result != 3) break;
        }
        return trace;
    }

private:
    MemoryFile file_;
    RecordingHost host_;
};

PositionData Garbage() {
    PositionData record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return record;
}

TEST(PositionRecords, RecordsNotStoredForThisFileAreRefusedBeforeAnythingIsSent) {
    const Stepped document = Step(Document);
    const Stepped other = Step(Other);
    const Stepped longDoc = Step(Long);
    const Stepped longOther = Step(LongOther);
    const Stepped longCut = Step(LongCut);
    ASSERT_EQ(document.records.size(), 6u);
    ASSERT_EQ(longDoc.records.size(), 8u);

    PositionData zeros{};
    PositionData zerosDone{};
    zerosDone.propertiesDone = 1;
    PositionData flipped = document.records[2];
    flipped.readerSnapshot[9] ^= 0x01;  // one bit of the stored offset
    PositionData cutShort = document.records[2];
    std::memset(cutShort.readerSnapshot + 24, 0, 24);  // a truncated copy

    struct RecordCase {
        const char* name;
        const std::string& bytes;
        PositionData record;
        const Stepped& own;  // the file's own records, to go on with
    };
    const RecordCase Cases[] = {
        {"zeros", Document, zeros, document},
        {"zeros with the properties done", Document, zerosDone, document},
        {"garbage", Document, Garbage(), document},
        {"one bit flipped", Document, flipped, document},
        {"the second half cleared", Document, cutShort, document},
        {"another file's", Document, other.records[1], document},
        {"another file's with the same first 64 KiB", Long, longOther.records[2], longDoc},
        {"a well-made record past the end of a file since cut", LongCut, longDoc.records[5], longCut},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        Resumer resumer(c.bytes);
        resumer.Start(c.record);
        uint32_t result = 0;
        EXPECT_EQ(resumer.ReadOne(&result), "error 9\n");
        EXPECT_EQ(result, uint32_t{SsResultReadFailed});
        // Refused again, the same way, while it stays in the block.
        EXPECT_EQ(resumer.ReadOne(&result), "error 9\n");
        // The file's own record, put back, reads on from its point.
        const size_t k = c.own.records.size() > 2 ? 1 : 0;
        resumer.Put(c.own.records[k]);
        EXPECT_EQ(resumer.ReadToEnd(), From(c.own, k));
    }
}

TEST(PositionRecords, ThisFilesRecordsResumeWhereTheyWereTaken) {
    const Stepped document = Step(Document);
    const Stepped longDoc = Step(Long);
    struct ResumeCase {
        const char* name;
        const Stepped& stepped;
        const std::string& bytes;
        size_t readFirst;  // cells read in the block before the record goes in
        size_t record;     // whose record goes in
    };
    const ResumeCase Cases[] = {
        {"the section start's, in a fresh block", document, Document, 0, 0},
        {"after the third cell, in a fresh block", document, Document, 0, 3},
        {"an older one, after reading on", document, Document, 4, 1},
        {"a newer one, skipping ahead", document, Document, 1, 4},
        {"the document's end", document, Document, 2, 5},
        {"past the first 64 KiB, in a fresh block", longDoc, Long, 0, 4},
        {"an older one before the first 64 KiB", longDoc, Long, 6, 1},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.record, c.stepped.records.size());
        Resumer resumer(c.bytes);
        resumer.Start(c.stepped.records[0]);
        for (size_t i = 0; i < c.readFirst; ++i) EXPECT_EQ(resumer.ReadOne(), c.stepped.chunks[i]);
        resumer.Put(c.stepped.records[c.record]);
        EXPECT_EQ(resumer.ReadToEnd(), From(c.stepped, c.record));
    }
}

// The records of documents stored in code pages: the filter's text, read
// one cell per call, resumes in a fresh block from every record, before the
// first 64 KiB of the file and behind them.
TEST(PositionRecords, RecordsResumeInEveryEncoding) {
    const struct {
        const char* encoding;
        const char* text;  // UTF-8
    } cases[] = {
        {"windows-1250", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
        {"KOI8-R", "\xD0\x9A\xD0\xBE\xD1\x82"},
        {"Shift_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"GB18030", "\xE4\xB8\xAD \xF0\xA0\x80\x80"},
        {"Big5", "\xE7\xB9\x81\xE9\xAB\x94"},
        {"windows-1258", "Vi\xE1\xBB\x87t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        std::string longText;
        while (longText.size() < 150000) longText += c.text;
        // The workbook's declaration names the code page.
        std::string utf8 = Workbook(Cells({c.text, longText, c.text, "2", c.text}));
        utf8.replace(0, utf8.find('\n'), "<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>");
        const std::string bytes = Encoded(utf8, c.encoding);
        ASSERT_GT(bytes.size(), size_t{70000});
        const Stepped stepped = Step(bytes);
        ASSERT_EQ(stepped.records.size(), 6u);
        EXPECT_NE(stepped.chunks[0].find(Quote(Utf16(c.text))), std::string::npos) << stepped.chunks[0];
        for (size_t k = 0; k < stepped.records.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "record " << k);
            Resumer resumer(bytes);
            resumer.Start(stepped.records[0]);
            resumer.Put(stepped.records[k]);
            EXPECT_EQ(resumer.ReadToEnd(), From(stepped, k));
        }
    }
}

TEST(PositionRecords, OnlyTheFirstWordDecidesWhetherThePropertyPassRan) {
    // Any non-zero propertiesDone skips the pass; customCount is only where
    // the named properties' numbering goes on from when the pass does run.
    const std::string withProperties = Workbook(
        "<CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><A>a</A>"
        "</CustomDocumentProperties>" +
        Cells({"c"}));
    struct WordCase {
        uint32_t propertiesDone;
        uint32_t customCount;
        bool passRuns;
        const char* tag;  // the named property's tag, when it runs
    };
    const WordCase Cases[] = {
        {0, 0, true, "open property 500 data=500"},
        {0, 7, true, "open property 507 data=507"},
        {0, 0xFFFFFFFF, true, "open property 499 data=499"},
        {1, 0, false, ""},
        {0xFFFFFFFF, 0, false, ""},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << "propertiesDone " << c.propertiesDone << ", customCount " << c.customCount);
        MemoryFile file(withProperties);
        RecordingHost host;
        ASSERT_EQ(host.Open(), SsResultOk);
        PositionData record{};
        Filter::Get().GetData(&record, host.Block());
        record.propertiesDone = c.propertiesDone;
        record.customCount = c.customCount;
        Filter::Get().SetData(&record, host.Block());
        ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
        const std::string section = host.Trace();
        EXPECT_EQ(section.find(c.passRuns ? c.tag : "open property") != std::string::npos, c.passRuns) << section;
        host.ClearTrace();
        EXPECT_EQ(host.Read(), 0u);
        EXPECT_EQ(host.Trace(), Lines({"text \"S\"", "break 1 -> 0", "text \"c\"", "break 1 -> 0", "break 11 -> 0",
                                       "break 2 -> 0"}));
    }
}

}  // namespace
}  // namespace sheetstream::test
