// The encodings a workbook may be stored in, the documents the reader
// refuses to start on, and the one reviewed table of leniencies.
#include <gtest/gtest.h>

#include <string>

#include "reader_harness.h"
#include "support/text.h"
#include "xml/leniencies.h"

namespace sheetstream::test {
namespace {

std::string WalkOf(const std::string& bytes, uint32_t option = 1) {
    ReaderHarness reader(bytes);
    const uint16_t started = reader.Start(true, option);
    if (started != SsReaderOk) return "init " + Hex(started) + "\n";
    return reader.Walk();
}

std::string Sheet(const std::string& declaration, const std::string& name, const std::string& text) {
    return declaration + "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"" + name + "\">" +
           text + "</Worksheet>";
}

std::string Expected(const std::string& name, const std::string& text) {
    return "<Worksheet 1105 Name=\"" + name + "\">\ntext \"" + text + "\"\n</Worksheet 1105>\nresult FF9B\n";
}

TEST(XmlReaderEncodings, ReadsEachEncodingAWorkbookMayUse) {
    const std::string utf8 = Sheet("", "Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x8D\xA3");
    const std::string expected = Expected("Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x8D\xA3");
    const std::string latin = Expected("Feuille \xC3\xA0", "Voil\xC3\xA0");
    struct Case {
        const char* name;
        std::string bytes;
        std::string trace;
    };
    const Case cases[] = {
        {"UTF-8 without BOM or declaration", utf8, expected},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, expected},
        {"UTF-8 declared in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8, expected},
        {"UTF-16LE with BOM", Utf16Bytes(utf8, true), expected},
        {"UTF-16BE with BOM", Utf16Bytes(utf8, false), expected},
        {"UTF-16LE with BOM, declared", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, true), expected},
        {"UTF-16BE without BOM", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, false, false),
         expected},
        {"ISO-8859-1", Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"iso-8859-1 in lower case, single quotes",
         Sheet("<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"latin1", Sheet("<?xml version=\"1.0\" encoding=\"latin1\"?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"windows-1252", Sheet("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Feuille \xE0", "\x80\x81\x9F\xA0"),
         Expected("Feuille \xC3\xA0", "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC2\xA0")},
        {"ISO-8859-1 keeps 0x80 a C1 control",
         Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "n", "\x80"), Expected("n", "\xC2\x80")},
        {"US-ASCII", Sheet("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "n", "plain"), Expected("n", "plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WalkOf(c.bytes), c.trace);
        MemoryFileOptions tiny;
        tiny.maxPiece = 1;
        ReaderHarness reader(c.bytes, tiny);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        EXPECT_EQ(reader.Walk(), c.trace) << "read a byte at a time";
    }
}

TEST(XmlReaderEncodings, LongLatinDocumentsAreTranscodedThroughout) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        text += "\xE9";
        expected += "\xC3\xA9";
    }
    ReaderHarness reader(Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "n", text));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadText read = reader.ReadAll();
    EXPECT_EQ(Utf8(read.text), expected);
}

TEST(XmlReaderEncodings, NoncharactersInUtf16EndTheDocument) {
    std::string bytes = Utf16Bytes("<r>a", true);
    bytes += std::string("\xFF\xFF", 2);
    bytes += Utf16Bytes("</r>", true, false);
    ReaderHarness reader(bytes);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadText read = reader.ReadAll();
    EXPECT_EQ(read.text, u"a");
    EXPECT_EQ(read.result, SsReaderMalformed);
}

TEST(XmlReaderEncodings, BrokenUtf16BecomesReplacementCharacters) {
    // A lone high surrogate, then a lone low one.
    std::string bytes = Utf16Bytes("<r>a", true);
    bytes += std::string("\x00\xD8", 2) + "b" + std::string(1, '\0') + std::string("\x00\xDC", 2);
    bytes += Utf16Bytes("c</r>", true, false);
    ReaderHarness reader(bytes);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    EXPECT_EQ(reader.ReadAll().text, u"a\uFFFDb\uFFFDc");
}

TEST(XmlReaderEncodings, RefusesToStartOnWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string bytes;
        MemoryFileOptions file;
        uint16_t result;
    };
    MemoryFileOptions failing;
    failing.failReadsAt = 0;
    const Case cases[] = {
        {"an empty file", "", {}, SsReaderMalformed},
        {"white space only", " \r\n\t ", {}, SsReaderMalformed},
        {"text, no markup", "hello, world", {}, SsReaderMalformed},
        {"binary", std::string("\x50\x4B\x03\x04\x14\x00\x06\x00", 8), {}, SsReaderMalformed},
        {"an unknown declared encoding", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><r/>", {}, SsReaderMalformed},
        {"UTF-16 declared over 8-bit bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", {}, SsReaderMalformed},
        {"UTF-32", std::string("\xFF\xFE\x00\x00<\x00\x00\x00", 8), {}, SsReaderMalformed},
        {"a declaration without version", "<?xml encoding=\"UTF-8\"?><r/>", {}, SsReaderMalformed},
        {"version 2.0", "<?xml version=\"2.0\"?><r/>", {}, SsReaderMalformed},
        {"an unclosed declaration", "<?xml version=\"1.0\"", {}, SsReaderMalformed},
        {"a UTF-8 byte order mark under an 8-bit declaration",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", {}, SsReaderMalformed},
        {"UTF-16 declared as UTF-8", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", true), {},
         SsReaderMalformed},
        {"a file that cannot be read", "<r/>", failing, SsReaderIoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SsHeapCounts before = [] {
            SsHeapCounts counts{};
            SsHeapGetCounts(&counts);
            return counts;
        }();
        {
            ReaderHarness reader(c.bytes, c.file);
            EXPECT_EQ(reader.Start(), c.result);
            TagInfo tag{};
            EXPECT_NE(UTXMLReadNextTag(reader.Reader(), &tag, nullptr), SsReaderOk) << "a failed start reads nothing";
        }
        SsHeapCounts after{};
        SsHeapGetCounts(&after);
        EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
    }
    ProcBlock proc{};
    EXPECT_NE(UTXMLInit(proc.ReaderContext, nullptr), SsReaderOk) << "no file at all";
}

// ---- leniency -------------------------------------------------------------------

// Real workbooks are not always well-formed. The reader accepts exactly the
// defects that the spreadsheet programs themselves accept, each shown by a
// file of the shared corpus or, where the corpus has none, a fixture of our
// own written as the damaged exports are, and nothing broader; option 1 set
// to 0 turns every one of them into a failure. The recoveries among them
// are counted in the reader's report, and a host may turn them off.
struct Leniency {
    const char* defect;
    const char* corpusFile;  // in the shared corpus; or, with file, a fixture of ours
    std::string corpusShows;  // bytes the corpus file holds that make the defect
    bool corpusAtStart;       // ... at its very start
    std::string fixture;
    std::string lenientTrace;
    uint16_t corpusEnd;  // how the corpus file ends when read leniently
    uint16_t recovery = SsReasonNone;  // the report's reason, for a recovery
    std::string strictTrace = {};      // empty: strict reading fails
    bool file = false;                 // corpusFile is in tests/platform/fixtures
};

const std::vector<Leniency>& LeniencyTable() {
    static const std::vector<Leniency> table = {
        {"spaces before the XML declaration", "spaces-before-declaration.xml", "   <?xml", true,
         "   <?xml version=\"1.0\"?><r>x</r>", "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd},
        // The file also uses HTML entity names (&Tau;), read as a recovery.
        {"tabs before the XML declaration", "tabs-before-declaration-web-export.xml", "\t\t\t\t\t<?xml", true,
         "\t\t<?xml version=\"1.0\"?><r>x</r>", "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd},
        {"extra byte order marks before the XML declaration", "double-bom-ss-prefix-large.xml",
         "\xEF\xBB\xBF\xEF\xBB\xBF<?xml", true, "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?><r>x</r>",
         "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd},
        {"raw C0 control characters in text and attribute values", "raw-control-characters.xml", "String\">\x01</Data>", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"a\x07\">b\x01\x08\x0B\x0C\x1F</Worksheet>",
         "<Worksheet 1105 Name=\"a\\u0007\">\ntext \"b\\u0001\\u0008\\u000B\\u000C\\u001F\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd},
        {"character references to C0 control characters", "formula-stress-illegal-char-refs.xml", "&#7;", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&#1;\">&#7;&#x1f;</Worksheet>",
         "<Worksheet 1105 Name=\"\\u0001\">\ntext \"\\u0007\\u001F\"\n</Worksheet 1105>\nresult FF9B\n", SsReaderEnd},
        {"NUL, raw or referenced, as U+FFFD", "nul-bytes-in-number.xml", std::string("0.nan\0\0", 7), false,
         std::string("<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&#0;\">0") + '\0' +
             "&#0;" + '\0' + "</Worksheet>",
         "<Worksheet 1105 Name=\"\xEF\xBF\xBD\">\ntext \"0\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd},
        // Application exports that write text as it stands: "P&L", "A & B".
        {"an '&' that begins no reference, as itself", "bare-ampersand.xml", "P&L", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"R&D &\">"
         "P&L &amp; A & B &#; &#65 &#x; &1; &;</Worksheet>",
         "<Worksheet 1105 Name=\"R&D &\">\ntext \"P&L & A & B &#; &#65 &#x; &1; &;\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonBareAmpersand, {}, true},
        {"HTML 4 entity names as their characters", "tabs-before-declaration-web-export.xml", "&Tau;", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&eacute;t&eacute;\">"
         "&Tau;&nbsp;&hellip;&apos;&zwnj;</Worksheet>",
         "<Worksheet 1105 Name=\"\xC3\xA9t\xC3\xA9\">\ntext \"\xCE\xA4\xC2\xA0\xE2\x80\xA6'\xE2\x80\x8C\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonHtmlEntity},
        // A writer that forgot xmlns:ss: every sheet name was silently lost.
        {"the conventional prefixes undeclared", "undeclared-prefix.xml", "<Worksheet ss:Name=", false,
         "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"S\">"
         "<ss:Table/><x:Table/></Worksheet></Workbook>",
         "<Workbook 0>\n<Worksheet 1105 Name=\"S\">\n<Table 1104>\n</Table 1104>\n<Table 1104>\n</Table 1104>\n"
         "</Worksheet 1105>\n</Workbook 0>\nresult FF9B\n",
         SsReaderEnd, SsReasonUndeclaredPrefix,
         // Undeclared, the prefixes name no namespace: the tables are read
         // through as the sheet's content, and the sheet has no name.
         "<Workbook 0>\n<Worksheet 1105>\n</Worksheet 1105>\n</Workbook 0>\nresult FF9B\n", true},
    };
    return table;
}

// The walk of a document and the report after it, recoveries on or off.
struct ReportedWalk {
    std::string trace;
    SsReaderReport report{};
};
ReportedWalk ReportedWalkOf(const std::string& bytes, uint32_t option, bool recoveries) {
    ReaderHarness reader(bytes);
    if (!recoveries) EXPECT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
    ReportedWalk walk;
    const uint16_t started = reader.Start(true, option);
    walk.trace = started != SsReaderOk ? "init " + Hex(started) + "\n" : reader.Walk();
    EXPECT_EQ(SsReaderGetReport(reader.Reader(), &walk.report), SsReaderOk);
    return walk;
}

TEST(XmlReaderLeniency, AcceptsExactlyTheReviewedDefects) {
    for (const auto& row : LeniencyTable()) {
        SCOPED_TRACE(row.defect);
        const ReportedWalk lenient = ReportedWalkOf(row.fixture, 1, true);
        EXPECT_EQ(lenient.trace, row.lenientTrace);
        EXPECT_EQ(lenient.report.reason, uint32_t{SsReasonNone});
        EXPECT_EQ(lenient.report.recoveryReason, row.recovery);
        EXPECT_EQ(lenient.report.recoveryCount > 0, row.recovery != SsReasonNone) << lenient.report.recoveryCount;
        for (const uint32_t option : {0u, 1u}) {
            // Strict reading refuses every leniency; a host that turns the
            // recoveries off keeps only the others.
            SCOPED_TRACE(testing::Message() << "option 1 = " << option << ", recoveries off");
            if (option == 1 && row.recovery == SsReasonNone) continue;
            const ReportedWalk strict = ReportedWalkOf(row.fixture, option, false);
            EXPECT_EQ(strict.report.recoveryCount, 0u);
            if (!row.strictTrace.empty()) {
                EXPECT_EQ(strict.trace, row.strictTrace);
            } else {
                EXPECT_EQ(strict.trace.substr(strict.trace.size() - 5), "FF99\n") << strict.trace;
                EXPECT_NE(strict.report.reason, uint32_t{SsReasonNone});
            }
        }
    }
}

TEST(XmlReaderLeniency, EachRecoveryIsShownByAFixtureOfOurOwn) {
    for (const auto& row : LeniencyTable()) {
        if (!row.file) continue;
        SCOPED_TRACE(row.corpusFile);
        const std::string bytes = ReadFileBytes(std::string(SHEETSTREAM_PLATFORM_FIXTURES) + "/" + row.corpusFile);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.find(row.corpusShows), std::string::npos);
        const ReportedWalk lenient = ReportedWalkOf(bytes, 1, true);
        EXPECT_EQ(lenient.trace.substr(lenient.trace.size() - 5), Hex(row.corpusEnd) + "\n");
        EXPECT_NE(lenient.trace.find("Name=\"Later\">"), std::string::npos) << "the sheets after the damage are read";
        EXPECT_EQ(lenient.report.recoveryReason, row.recovery);
        EXPECT_GT(lenient.report.recoveryLine, 1u);
        const ReportedWalk off = ReportedWalkOf(bytes, 1, false);
        EXPECT_EQ(off.report.recoveryCount, 0u);
    }
}

// The reader keeps its own list of what it accepts; this table shows each
// entry, and nothing the list leaves out.
TEST(XmlReaderLeniency, TheReadersListIsTheTestedOne) {
    const auto& table = LeniencyTable();
    ASSERT_EQ(std::size(xml::Leniencies), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].defect);
        EXPECT_STREQ(xml::Leniencies[i].defect, table[i].defect);
    }
}

TEST(XmlReaderLeniency, EachDefectIsShownByACorpusFile) {
    if (CorpusDir().empty()) GTEST_SKIP() << "the shared corpus is not beside the repository";
    for (const auto& row : LeniencyTable()) {
        if (row.file) continue;
        SCOPED_TRACE(row.corpusFile);
        const std::string bytes = ReadFileBytes(CorpusDir() + "/" + row.corpusFile);
        ASSERT_FALSE(bytes.empty());
        const std::string& shows = row.corpusShows;
        if (row.corpusAtStart) {
            EXPECT_EQ(bytes.substr(0, shows.size()), shows);
        } else {
            EXPECT_NE(bytes.find(shows), std::string::npos);
        }
        // A walk ends on a tag read, a skip or a content read: the code is what counts.
        const std::string lenient = WalkOf(bytes);
        EXPECT_EQ(lenient.substr(lenient.size() - 5), Hex(row.corpusEnd) + "\n");
        EXPECT_NE(lenient.find("<Worksheet 1105"), std::string::npos) << "the reader got into the sheets";
        const std::string strict = WalkOf(bytes, 0);
        EXPECT_EQ(strict.substr(strict.size() - 5), "FF99\n");
    }
}

TEST(XmlReaderLeniency, AcceptsNothingBroader) {
    const char* cases[] = {
        "<r>a</r>x",                          // text after the root
        "x<r/>",                              // text before the root
        "<r>&#xFFFE;</r>",                    // a reference to a noncharacter
        "<r>&#xD800;</r>",                    // a reference to a surrogate
        "<r\x01/>",                           // a control character in markup
        "<?xml version=\"1.0\"?> <?xml version=\"1.0\"?><r/>",  // a second declaration
        "<r><!-- \x01 -- --></r>",            // "--" in a comment
        "\xEF\xBB\xBF\xEF\xBB\xBF<r/>",       // extra byte order marks, no declaration behind them
        " \xEF\xBB\xBF<?pi?><r/>",             // ... after white space, before a processing instruction
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        const std::string trace = WalkOf(xml);
        EXPECT_TRUE(trace.find("FF99") != std::string::npos) << trace;
    }
}

}  // namespace
}  // namespace sheetstream::test
