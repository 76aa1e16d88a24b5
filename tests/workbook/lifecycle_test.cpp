// The stream's states with the real reader: documents that cannot start,
// and several documents in one block.
#include <gtest/gtest.h>

#include "sheetstream/hostutil.h"
#include "support/recording_host.h"

namespace sheetstream::test {
namespace {

const std::string Minimal =
    "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
    "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"S\"><Table><Row><Cell>"
    "<Data ss:Type=\"String\">x</Data></Cell></Row></Table></Worksheet></Workbook>";

TEST(StreamStart, DocumentsThatCannotStartGive18) {
    struct StartCase {
        const char* name;
        std::string bytes;
        MemoryFileOptions file;
    };
    MemoryFileOptions failing;
    failing.failReadsAt = 0;
    const StartCase Cases[] = {
        {"empty file", "", {}},
        {"failing handle", Minimal, failing},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.file = c.file;
        const DocumentRun run = ReadDocument(c.bytes, options);
        EXPECT_EQ(run.openResult, SsResultOk);
        EXPECT_EQ(run.sectionResult, SsResultReaderStart);
        EXPECT_EQ(run.Trace(), "section 0 0 0\ncharset 0x14B00000\n");
    }
}

TEST(StreamStart, HandleThatFailsPartWayEndsWithError9) {
    std::string big = Minimal;
    big.insert(big.find("<Worksheet"), std::string(1 << 20, ' '));
    RunOptions options;
    options.file.failReadsAt = 600 * 1024;
    const DocumentRun run = ReadDocument(big, options);
    ASSERT_EQ(run.sectionResult, SsResultOk);
    EXPECT_EQ(run.readResults, std::vector<uint32_t>{9});
}

TEST(StreamStart, SecondDocumentInTheSameBlock) {
    RecordingHost host;
    for (int document = 0; document < 3; ++document) {
        SCOPED_TRACE(::testing::Message() << "document " << document);
        host.ClearTrace();
        ASSERT_EQ(host.Open(), SsResultOk);
        MemoryFile file(Minimal);
        ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
        EXPECT_EQ(host.Read(), 0u);
        EXPECT_EQ(host.Trace(),
                  "section 0 0 0\ncharset 0x14B00000\ntext \"S\"\nbreak 1 -> 0\ntext \"x\"\nbreak 1 -> 0\n"
                  "break 11 -> 0\nbreak 2 -> 0\n");
        host.Close();
    }
}

TEST(StreamStart, EveryAllocationIsReleasedByClose) {
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    for (int i = 0; i < 5; ++i) ReadDocument(Minimal);
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

TEST(StreamStart, EachAllocationFailureIsHandled) {
    // Fail the n-th allocation of a whole run, for every n the run makes.
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    ReadDocument(Minimal);
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    const uint64_t allocations = after.allocations - before.allocations;
    ASSERT_GT(allocations, 1u);
    for (uint64_t n = 1; n < allocations; ++n) {  // the block itself is allocation 0
        SCOPED_TRACE(::testing::Message() << "failing allocation " << n);
        SsHeapGetCounts(&before);
        SsHeapFailAfter(n, 1);
        const DocumentRun run = ReadDocument(Minimal);
        SsHeapFailAfter(0, 0);
        SsHeapGetCounts(&after);
        EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
        if (n == 1) {
            EXPECT_EQ(run.openResult, SsResultNoBuffer);
        } else {
            EXPECT_EQ(run.sectionResult, SsResultReaderStart);
        }
    }
}

}  // namespace
}  // namespace sheetstream::test
