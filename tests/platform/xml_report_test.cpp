// The reader's report: why a document ended, where, and what was read past
// on the way, through SsReaderGetReport and SsReaderSetRecovery.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader_harness.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// Walks the document to its end and answers the report.
SsReaderReport ReportOf(const std::string& bytes, MemoryFileOptions file = {}, bool recoveries = true) {
    ReaderHarness reader(bytes, file);
    if (!recoveries) {
        EXPECT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
    }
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

// Lines end at LF, CR LF and CR; columns count characters, not bytes.
TEST(XmlReaderReport, CountsLinesAndColumnsAsAUserReadsThem) {
    struct Case {
        const char* name;
        std::string xml;
        uint32_t reason, line, column;
    };
    const Case cases[] = {
        {"LF", "<a>\n  <b>x</c>\n</a>", SsReasonMismatchedEndTag, 2, 7},
        {"CR LF", "<a>\r\n\r\n<b>x</c>", SsReasonMismatchedEndTag, 3, 5},
        {"CR alone", "<a>\r\r<b>x</c>", SsReasonMismatchedEndTag, 3, 5},
        {"multi-byte characters before it", "<a>\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8D\xA3&bogus;</a>", SsReasonUndeclaredEntity, 2,
         4},
        {"the end of the document", "<a>\n<b>text", SsReasonUnexpectedEnd, 2, 8},
        {"a reference to a surrogate", "<a>\n\n&#xD800;</a>", SsReasonBadReference, 3, 1},
        {"in an attribute value", "<a>\n<b x='1&foo;'/></a>", SsReasonUndeclaredEntity, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SsReaderReport report = ReportOf(c.xml);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.line, c.line);
        EXPECT_EQ(report.column, c.column);
        EXPECT_STRNE(report.reasonText, "");
        EXPECT_EQ(report.recoveryCount, 0u);
    }
}

// A failure far into a large document: the bytes before it left the buffer
// long ago, so the lines are counted by reading the document again.
TEST(XmlReaderReport, CountsLinesPastTheFirstBlock) {
    std::string xml = "<r>\n";
    for (int i = 0; i < 60000; ++i) xml += "<c>text " + std::to_string(i) + "</c>\n";
    const uint64_t offset = xml.size() + 4;
    xml += "<c>x</d></r>";
    for (const uint64_t piece : {uint64_t{1} << 20, uint64_t{4093}}) {
        SCOPED_TRACE(piece);
        MemoryFileOptions file;
        file.maxPiece = piece;
        const SsReaderReport report = ReportOf(xml, file);
        EXPECT_EQ(report.reason, uint32_t{SsReasonMismatchedEndTag});
        EXPECT_EQ(report.offset, offset);
        EXPECT_EQ(report.line, 60002u);
        EXPECT_EQ(report.column, 5u);
    }
    MemoryFileOptions noSeek;
    noSeek.failSeeks = true;
    const SsReaderReport unseekable = ReportOf(xml, noSeek);
    EXPECT_EQ(unseekable.reason, uint32_t{SsReasonMismatchedEndTag});
    EXPECT_EQ(unseekable.offset, offset);
    EXPECT_EQ(unseekable.line, 0u) << "a file that cannot go back has no line";
}

// Offsets are the file's whatever the encoding: the first byte of the
// character where the spot is, from the start of the file, byte order mark
// included, so that a user who seeks there lands on it. Lines and columns
// are the same in every encoding.
TEST(XmlReaderReport, OffsetsAreTheFilesInEveryEncoding) {
    struct Case {
        const char* name;
        const char* declared;   // empty: no declaration
        const char* writtenAs;  // the converter's name; UTF-16LE and UTF-16BE are ours
        const char* mark;
        const char* text;  // UTF-8, characters the encoding has
    };
    const Case cases[] = {
        {"UTF-8", "", "UTF-8", "", "\xC3\xA9\xE6\x97\xA5\xF0\xA0\x80\x80"},
        {"UTF-8 with a mark", "", "UTF-8", "\xEF\xBB\xBF", "\xC3\xA9\xE6\x97\xA5\xF0\xA0\x80\x80"},
        {"UTF-16LE with a mark", "UTF-16", "UTF-16LE", "\xFF\xFE", "\xC3\xA9\xE6\x97\xA5\xF0\xA0\x80\x80"},
        {"UTF-16BE without one", "UTF-16", "UTF-16BE", "", "\xC3\xA9\xE6\x97\xA5\xF0\xA0\x80\x80"},
        {"code page 1252", "windows-1252", "CP1252", "", "\xC3\xA9\xE2\x82\xAC"},
        {"a code page read from a table", "ISO-8859-5", "ISO-8859-5", "", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"Shift_JIS", "Shift_JIS", "CP932", "", "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB6"},
        {"GB18030's four bytes", "GB18030", "GB18030", "", "\xE4\xB8\xAD\xF0\xA0\x80\x80"},
        {"ISO-2022-JP's escapes", "ISO-2022-JP", "ISO-2022-JP", "", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a code page that holds letters back", "windows-1258", "CP1258", "", "Ti\xE1\xBA\xBFng"},
    };
    for (const auto& c : cases) {
        for (const int lines : {0, 40000}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << lines << " lines first");
            std::string utf8 = std::string(*c.declared ? "<?xml version=\"1.0\" encoding=\"" : "") + c.declared +
                               (*c.declared ? "\"?>" : "") + "<r>\n";
            // Enough lines first for the spots to have left the buffer
            // when the document ends: their places are found by reading
            // the file again.
            for (int i = 0; i < lines; ++i) utf8 += std::string("<l>") + c.text + "</l>\n";
            utf8 += std::string("<a>") + c.text + " & b</a>\n" + c.text + "</x></r>";
            const size_t recoveryAt = utf8.find(" & b") + 1;
            const size_t failureAt = utf8.rfind("</x>");
            auto stored = [&](const std::string& part) {
                const std::string name = c.writtenAs;
                if (name == "UTF-8") return part;
                if (name == "UTF-16LE" || name == "UTF-16BE") return Utf16Bytes(part, name == "UTF-16LE", false);
                std::string bytes = Encoded(part, c.writtenAs);
                // The shift back to ASCII that ends a part stands before
                // the character behind it: the offset is the shift's.
                if (bytes.size() >= 3 && bytes.substr(bytes.size() - 3) == "\x1B(B") bytes.resize(bytes.size() - 3);
                return bytes;
            };
            const std::string bytes = c.mark + stored(utf8);
            ASSERT_GT(bytes.size(), std::strlen(c.mark));
            const uint64_t mark = std::strlen(c.mark);
            const SsReaderReport report = ReportOf(bytes);
            EXPECT_EQ(report.reason, uint32_t{SsReasonMismatchedEndTag});
            EXPECT_EQ(report.offset, mark + stored(utf8.substr(0, failureAt)).size());
            EXPECT_EQ(report.line, uint32_t(lines + 3));
            EXPECT_EQ(report.recoveryCount, 1u);
            EXPECT_EQ(report.recoveryReason, uint32_t{SsReasonBareAmpersand});
            EXPECT_EQ(report.recoveryOffset, mark + stored(utf8.substr(0, recoveryAt)).size());
            EXPECT_EQ(report.recoveryLine, uint32_t(lines + 2));
            const SsReaderReport plain = ReportOf(utf8.substr(utf8.find("<r>")));
            EXPECT_EQ(report.column, plain.column);
            EXPECT_EQ(report.recoveryColumn, plain.recoveryColumn);
            // A file that cannot go back: a UTF-8 offset is known all the
            // same, any other only while the buffer holds the spot.
            MemoryFileOptions noSeek;
            noSeek.failSeeks = true;
            const SsReaderReport unseekable = ReportOf(bytes, noSeek);
            // Or while the buffer holds it, where each character's width
            // follows from its own bytes; a converter's widths are found
            // by converting again.
            const std::string written = c.writtenAs;
            const bool fixedWidths = written == "UTF-16LE" || written == "UTF-16BE" || written == "CP1252" ||
                                     written == "ISO-8859-5";
            const bool known = written == "UTF-8" || (lines == 0 && fixedWidths);
            EXPECT_EQ(unseekable.offset, known ? report.offset : 0u);
            EXPECT_EQ(unseekable.recoveryOffset, known ? report.recoveryOffset : 0u);
        }
    }
}

TEST(XmlReaderReport, OutlivesTheReaderUntilTheNextStart) {
    ReaderHarness reader("<a>\n</b>");
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Walk();
    ASSERT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
    SsReaderReport report{};
    ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    EXPECT_EQ(report.reason, uint32_t{SsReasonMismatchedEndTag});
    EXPECT_EQ(report.line, 2u);
    MemoryFile good("<a/>");
    ASSERT_EQ(UTXMLInit(reader.Reader(), good.Handle()), SsReaderOk);
    ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    EXPECT_EQ(report.reason, uint32_t{SsReasonNone});
    EXPECT_EQ(report.line, 0u);
    EXPECT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
}

// The report counts every damaged spot and places the first; the host's
// switch turns them into failures and survives the starts in between.
TEST(XmlReaderReport, CountsRecoveriesAndPlacesTheFirst) {
    const std::string xml =
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">\n<Worksheet ss:Name=\"P&L\">\n"
        "  <Data>A & B &Tau;</Data><Data ss:x='&eacute;'>AT&T</Data></Worksheet>\n</Workbook>";
    const SsReaderReport on = ReportOf(xml);
    EXPECT_EQ(on.reason, uint32_t{SsReasonNone});
    // ss once, '&' in the name, "A & B", &Tau;, &eacute; and "AT&T". The
    // start tag is read before its attributes are asked for: the '&' in
    // the value comes first.
    EXPECT_EQ(on.recoveryCount, 6u);
    EXPECT_EQ(on.recoveryReason, uint32_t{SsReasonBareAmpersand});
    EXPECT_EQ(on.recoveryLine, 2u);
    EXPECT_EQ(on.recoveryColumn, 22u);
    EXPECT_STREQ(on.recoveryText, "bare '&'");

    // The list places every one, in the order read.
    {
        ReaderHarness reader(xml);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Walk();
        ASSERT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
        SsReaderRecovery list[SsReaderKeptRecoveries + 1] = {};
        uint32_t kept = 99;
        ASSERT_EQ(SsReaderGetRecoveries(reader.Reader(), list, SsReaderKeptRecoveries + 1, &kept), SsReaderOk);
        ASSERT_EQ(kept, 6u);
        struct Spot {
            uint32_t reason, line, column;
        };
        // The '&' in the name comes before the prefix of the attribute that
        // holds it, as the report's first says.
        const Spot spots[] = {{SsReasonBareAmpersand, 2, 22}, {SsReasonUndeclaredPrefix, 2, 12},
                              {SsReasonBareAmpersand, 3, 11}, {SsReasonHtmlEntity, 3, 15},
                              {SsReasonHtmlEntity, 3, 39},    {SsReasonBareAmpersand, 3, 51}};
        for (uint32_t i = 0; i < kept; ++i) {
            SCOPED_TRACE(testing::Message() << "spot " << i);
            EXPECT_EQ(list[i].reason, spots[i].reason);
            EXPECT_EQ(list[i].line, spots[i].line);
            EXPECT_EQ(list[i].column, spots[i].column);
            EXPECT_STRNE(list[i].text, "");
        }
        EXPECT_EQ(list[0].offset, on.recoveryOffset);
        EXPECT_EQ(list[6].text, nullptr) << "wrote past the spots kept";
        // A short list takes the first ones.
        SsReaderRecovery one[1] = {};
        ASSERT_EQ(SsReaderGetRecoveries(reader.Reader(), one, 1, &kept), SsReaderOk);
        EXPECT_EQ(kept, 1u);
        EXPECT_EQ(one[0].offset, list[0].offset);
    }

    const SsReaderReport off = ReportOf(xml, {}, false);
    EXPECT_EQ(off.reason, uint32_t{SsReasonBadReference});
    EXPECT_EQ(off.line, 2u);
    EXPECT_EQ(off.column, 22u);
    EXPECT_EQ(off.recoveryCount, 0u);

    ReaderHarness reader("<a>&</a>");
    ASSERT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        EXPECT_EQ(reader.Walk(), "<a 0>\ncontent FF99\n");
        ASSERT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
    }
    ASSERT_EQ(SsReaderSetRecovery(reader.Reader(), 1), SsReaderOk);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    EXPECT_EQ(reader.Walk(), "<a 0>\ntext \"&\"\n</a 0>\nresult FF9B\n");
}

// With the recoveries off, what they read past fails as strict XML has it.
TEST(XmlReaderReport, RecoveriesOffFailAsStrictReadingDoes) {
    struct Case {
        const char* name;
        std::string xml;
        uint32_t reason;
        uint32_t column;
    };
    const Case cases[] = {
        {"a bare ampersand", "<a>fish & chips</a>", SsReasonBadReference, 9},
        {"an empty reference", "<a>&#;</a>", SsReasonBadReference, 4},
        {"an unterminated reference", "<a>&#65</a>", SsReasonBadReference, 4},
        {"a name cut by the next tag", "<a>&nbsp</a>", SsReasonBadReference, 4},
        {"an HTML entity", "<a>&nbsp;</a>", SsReasonUndeclaredEntity, 4},
        {"an HTML entity in an attribute", "<a x='&nbsp;'/>", SsReasonUndeclaredEntity, 7},
        {"an entity name no table has", "<a>&notanentity;</a>", SsReasonUndeclaredEntity, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const uint32_t option : {0u, 1u}) {
            ReaderHarness reader(c.xml);
            ASSERT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
            ASSERT_EQ(reader.Start(true, option), SsReaderOk);
            const std::string trace = reader.Walk();
            EXPECT_EQ(trace.substr(trace.size() - 5), "FF99\n") << trace;
            SsReaderReport report{};
            ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
            EXPECT_EQ(report.reason, c.reason);
            EXPECT_EQ(report.column, c.column);
        }
    }
}

// Only an unbound prefix is read as its usual namespace: a declaration in
// scope always wins, and other prefixes stay unbound.
TEST(XmlReaderReport, ADeclaredPrefixAlwaysWins) {
    const std::string xml =
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:ss=\"urn:other\">"
        "<Worksheet ss:Name=\"A\"/><ss:Worksheet/><sx:Worksheet/>"
        "<p xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"B\"/></p></Workbook>";
    ReaderHarness reader(xml);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    EXPECT_EQ(reader.Walk(false),
              "<Workbook 0>\n<Worksheet 1105>\n</Worksheet 1105>\n<Worksheet 0>\n</Worksheet 0>\n<Worksheet 0>\n"
              "</Worksheet 0>\n<p 0>\n<Worksheet 1105 Name=\"B\">\n</Worksheet 1105>\n</p 0>\n</Workbook 0>\nresult FF9B\n");
    SsReaderReport report{};
    ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    EXPECT_EQ(report.recoveryCount, 0u);
}

// Past the eighth, recoveries are counted but not placed; the eight are
// placed by reading the document again when they left the buffer long ago.
TEST(XmlReaderReport, KeepsTheFirstEightRecoveriesPlaced) {
    std::string xml = "<r>\n";
    std::vector<uint64_t> offsets;
    for (int i = 0; i < 12; ++i) {
        for (int j = 0; j < 2000; ++j) xml += "<c>text</c>\n";
        offsets.push_back(xml.size() + 5);
        xml += "<c>A & B</c>\n";
    }
    xml += "</r>";
    for (const uint64_t piece : {uint64_t{1} << 20, uint64_t{4093}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        ReaderHarness reader(xml, MemoryFileOptions{piece});
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Walk();
        ASSERT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
        SsReaderReport report{};
        ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
        EXPECT_EQ(report.recoveryCount, 12u);
        SsReaderRecovery list[12] = {};
        uint32_t kept = 0;
        ASSERT_EQ(SsReaderGetRecoveries(reader.Reader(), list, 12, &kept), SsReaderOk);
        ASSERT_EQ(kept, uint32_t{SsReaderKeptRecoveries});
        for (uint32_t i = 0; i < kept; ++i) {
            SCOPED_TRACE(testing::Message() << "spot " << i);
            EXPECT_EQ(list[i].offset, offsets[i]);
            EXPECT_EQ(list[i].line, 2 + 2001 * (i + 1) - 1);
            EXPECT_EQ(list[i].column, 6u);
            EXPECT_EQ(list[i].reason, uint32_t{SsReasonBareAmpersand});
        }
    }
    // No report, no list; a null list takes nothing.
    ProcBlock proc{};
    SsReaderRecovery list[1];
    uint32_t kept = 5;
    EXPECT_EQ(SsReaderGetRecoveries(proc.ReaderContext, list, 1, &kept), SsReaderPassedOver);
    EXPECT_EQ(kept, 0u);
    ReaderHarness reader("<a>&</a>");
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Walk();
    EXPECT_EQ(SsReaderGetRecoveries(reader.Reader(), nullptr, 8, &kept), SsReaderOk);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(SsReaderGetRecoveries(reader.Reader(), list, 1, nullptr), SsReaderOk);
    EXPECT_EQ(list[0].column, 4u);
}

// A restore reads the document again from its start: what it reads past
// again is not counted again.
TEST(XmlReaderReport, ARestoreCountsNothingTwice) {
    const std::string xml =
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"A&B\">"
        "<Data>&Tau;</Data><Data>x</Data></Worksheet></Workbook>";
    ReaderHarness reader(xml);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    for (int i = 0; i < 4; ++i) (void)reader.NextSkipping();
    ASSERT_EQ(UTXMLGetStateInfo(reader.Reader(), &reader.Proc()), SsReaderOk);
    (void)reader.Walk();
    ProcBlock other{};
    MemoryFile file(xml);
    ASSERT_EQ(UTXMLInit(other.ReaderContext, file.Handle()), SsReaderOk);
    RegisterWorkbook(other.ReaderContext);
    std::memcpy(other.readerSnapshot, reader.Proc().readerSnapshot, sizeof other.readerSnapshot);
    ASSERT_EQ(UTXMLRestoreStateInfo(other.ReaderContext, &other), SsReaderOk);
    for (void* area : {static_cast<void*>(reader.Reader()), static_cast<void*>(other.ReaderContext)}) {
        ASSERT_EQ(UTXMLRestoreStateInfo(area, area == reader.Reader() ? &reader.Proc() : &other), SsReaderOk);
        TagInfo tag{};
        while (UTXMLReadNextTag(area, &tag, nullptr) == SsReaderOk) {
        }
        SsReaderReport report{};
        ASSERT_EQ(SsReaderGetReport(area, &report), SsReaderOk);
        EXPECT_EQ(report.reason, uint32_t{SsReasonNone});
        // "A&B" and &Tau; (no attribute was asked for, so ss is never
        // resolved): each reader read the start again to get back, and
        // counts them once.
        EXPECT_EQ(report.recoveryCount, 2u);
    }
    EXPECT_EQ(UTXMLDeInit(other.ReaderContext), SsReaderOk);
}

}  // namespace
}  // namespace sheetstream::test
