// The reader's report: why a document ended, where, and what was read past
// on the way, through SsReaderGetReport and SsReaderSetRecovery.
#include <gtest/gtest.h>

#include <string>

#include "reader_harness.h"

namespace sheetstream::test {
namespace {

// Walks the document to its end and answers the report.
SsReaderReport ReportOf(const std::string& bytes, MemoryFileOptions file = {}, bool recoveries = true) {
    ReaderHarness reader(bytes, file);
    if (!recoveries) EXPECT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
    if (reader.Start() == SsReaderOk) (void)reader.Walk();
    SsReaderReport report{};
    EXPECT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    return report;
}

TEST(XmlReaderReport, NamesTheUnsupportedEncoding) {
    ReaderHarness reader("<?xml version=\"1.0\" encoding=\"x-foo\"?><r/>");
    EXPECT_NE(reader.Start(), SsReaderOk);
    SsReaderReport report{};
    ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    EXPECT_EQ(report.reason, uint32_t{SsReasonUnsupportedEncoding});
    EXPECT_STREQ(report.encoding, "x-foo");
    EXPECT_STREQ(report.reasonText, "unsupported encoding");
    EXPECT_EQ(report.line, 1u);
}

TEST(XmlReaderReport, AZeroedAreaHasNoReport) {
    ProcBlock proc{};
    SsReaderReport report{};
    report.reason = 77;
    EXPECT_EQ(SsReaderGetReport(proc.ReaderContext, &report), SsReaderPassedOver);
    EXPECT_EQ(report.reason, uint32_t{SsReasonNone});
    EXPECT_STREQ(report.reasonText, "");
    EXPECT_EQ(SsReaderGetReport(nullptr, &report), SsReaderPassedOver);
    EXPECT_EQ(SsReaderGetReport(proc.ReaderContext, nullptr), SsReaderPassedOver);
}

TEST(XmlReaderReport, FindsAMismatchedEndTagsLineAndColumn) {
    const SsReaderReport report = ReportOf("<a>\n  <b>x</c>\n</a>");
    EXPECT_EQ(report.reason, uint32_t{SsReasonMismatchedEndTag});
    EXPECT_EQ(report.line, 2u);
    EXPECT_EQ(report.column, 7u);
}

}  // namespace
}  // namespace sheetstream::test
