// Whole workbooks through the dlopen()ed filter and the real reader: what
// the host receives, plainly and one cell per chunk.
#include <gtest/gtest.h>

#include <cstring>

#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

std::string Workbook(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n"
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
           " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
           " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n" +
           body + "\n</Workbook>\n";
}

std::string Sheet(const std::string& quotedName) { return "text " + quotedName + "\nbreak 1 -> 0\n"; }
std::string CellText(const std::string& text) {
    return "text \"" + text + "\"\nbreak 1 -> 0\nbreak 11 -> 0\n";
}
const std::string End = "break 2 -> 0\n";

std::string Chars(std::initializer_list<const char*> codes) {
    std::string out;
    for (const char* code : codes) out += std::string("char ") + code + "\n";
    return out + "break 1 -> 0\n";
}

// The plain run's read trace, checked against the same document read one
// cell per chunk in the same block and in fresh blocks.
std::string SheetText(const std::string& xml) {
    const DocumentRun plain = ReadDocument(xml);
    RunOptions quiet;
    quiet.showAnswers = false;
    const std::string plainQuiet = ReadDocument(xml, quiet).ReadTrace();
    for (bool fresh : {false, true}) {
        RunOptions chunked = quiet;
        chunked.stopAfterEveryCell = true;
        chunked.resumeInFreshBlock = fresh;
        SCOPED_TRACE(fresh ? "chunked, fresh blocks" : "chunked, same block");
        EXPECT_EQ(ReadDocument(xml, chunked).ReadTrace(), plainQuiet);
    }
    RunOptions tiny;
    tiny.file.maxPiece = 1;
    EXPECT_EQ(ReadDocument(xml, tiny).ReadTrace(), plain.ReadTrace()) << "one byte per read";
    return Collapse(plain.ReadTrace());
}

struct TextCase {
    const char* name;
    std::string body;
    std::string expected;
};

TEST(SheetText, EmitsNamesCellsHeadersAndFooters) {
    const std::string k1024(1024, 'k');
    const std::string k2500(2500, 'k');
    const TextCase Cases[] = {
        {"one sheet, two cells",
         "<Worksheet ss:Name=\"Sheet1\"><Table><Row><Cell><Data ss:Type=\"String\">a</Data></Cell>"
         "<Cell><Data ss:Type=\"Number\">12.5</Data></Cell></Row></Table></Worksheet>",
         Sheet("\"Sheet1\"") + CellText("a") + CellText("12.5") + End},
        {"several sheets, unprefixed and missing names",
         "<Worksheet ss:Name=\"A\"/><Worksheet Name=\"B\"></Worksheet><Worksheet/>",
         Sheet("\"A\"") + Sheet("\"B\"") + Sheet("\"\"") + End},
        {"empty data in both forms",
         "<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"String\"/></Cell>"
         "<Cell><Data ss:Type=\"String\"></Data></Cell><Cell/></Row></Table></Worksheet>",
         Sheet("\"S\"") + CellText("") + CellText("") + End},
        {"data outside a cell is still cell text, inside styles never",
         "<Worksheet ss:Name=\"S\"><Styles><Style ss:ID=\"s1\"><Data>hidden</Data></Style></Styles>"
         "<Data>loose</Data></Worksheet>",
         Sheet("\"S\"") + CellText("loose") + End},
        {"date cell as its characters",
         "<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"DateTime\">2024-01-01T00:00:00.000</Data>"
         "</Cell></Row></Table></Worksheet>",
         Sheet("\"S\"") + CellText("2024-01-01T00:00:00.000") + End},
        {"entities, character references and astral characters",
         "<Worksheet ss:Name=\"&lt;&amp;&gt;\"><Table><Row><Cell><Data>a&amp;b &quot;q&quot; &#10;&#x1F363;\xF0\x9F\x8D\xA3</Data>"
         "</Cell></Row></Table></Worksheet>",
         Sheet("\"<&>\"") + CellText("a&b \\\"q\\\" \\n\xF0\x9F\x8D\xA3\xF0\x9F\x8D\xA3") + End},
        {"long text in buffer-sized pieces",
         "<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data>" + k2500 + "</Data></Cell></Row></Table></Worksheet>",
         Sheet("\"S\"") + "text \"" + k1024 + "\" x2\ntext \"" + std::string(452, 'k') +
             "\"\nbreak 1 -> 0\nbreak 11 -> 0\n" + End},
        {"rich text flows through its formatting",
         "<Worksheet ss:Name=\"S\"><Table><Row><Cell><ss:Data ss:Type=\"String\" "
         "xmlns=\"http://www.w3.org/TR/REC-html40\"><B>Bold</B> and <Font html:Color=\"#FF0000\">red "
         "<I>italic</I></Font><Sup>2</Sup></ss:Data></Cell></Row></Table></Worksheet>",
         Sheet("\"S\"") + CellText("Bold and red italic2") + End},
        {"header and footer with their codes",
         "<Worksheet ss:Name=\"S\"><WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><PageSetup>"
         "<Header x:Data=\"&amp;CPage &amp;P\"/><Footer x:Data=\"x&amp;\"/></PageSetup></WorksheetOptions></Worksheet>",
         Sheet("\"S\"") + Chars({"U+000E", "'P'", "'a'", "'g'", "'e'", "' '", "U+000E"}) + Chars({"'x'", "'&'"}) + End},
        {"header without its attribute and with an empty one",
         "<Worksheet ss:Name=\"S\"><x:WorksheetOptions><x:PageSetup><x:Header/><x:Footer x:Data=\"\"/>"
         "</x:PageSetup></x:WorksheetOptions></Worksheet>",
         Sheet("\"S\"") + "break 1 -> 0\n" + End},
        {"excel-namespace elements are the spreadsheet ones",
         "<x:Worksheet ss:Name=\"X\"><x:Data>in excel</x:Data></x:Worksheet>",
         Sheet("\"X\"") + CellText("in excel") + End},
        {"an office-namespace element named Data is no cell",
         "<Worksheet ss:Name=\"S\"><o:Data>not a cell</o:Data></Worksheet>",
         Sheet("\"S\"") + End},
        {"text outside data is never emitted",
         "<Worksheet ss:Name=\"S\">stray text<Table>more<Row> <Cell>cell text</Cell></Row></Table></Worksheet>",
         Sheet("\"S\"") + End},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SheetText(Workbook(c.body)), Collapse(c.expected));
    }
}

// Damaged exports, read as their writers meant them: every later sheet is
// read, each sheet keeps its name, also stopping after every cell and
// resuming from the record (a fresh block reads the damage again).
TEST(SheetText, DamagedExportsReadToTheirEnd) {
    const std::string bare = "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    const TextCase Cases[] = {
        {"a bare '&' in a name, a cell and a header",
         Workbook("<Worksheet ss:Name=\"R&D\"><Table><Row><Cell><Data>P&L</Data></Cell></Row></Table>"
                  "<x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"A & B\"/></x:PageSetup></x:WorksheetOptions>"
                  "</Worksheet><Worksheet ss:Name=\"Later\"/>"),
         Sheet("\"R&D\"") + CellText("P&L") + Chars({"'A'", "' '", "'&'", "' '", "'B'"}) + Sheet("\"Later\"") + End},
        {"HTML entity names",
         Workbook("<Worksheet ss:Name=\"&eacute;\"><Table><Row><Cell><Data>&Tau;&nbsp;1</Data></Cell></Row></Table>"
                  "</Worksheet><Worksheet ss:Name=\"Later\"/>"),
         Sheet("\"\xC3\xA9\"") + CellText("\xCE\xA4\xC2\xA0" "1") + Sheet("\"Later\"") + End},
        {"xmlns:ss and the others forgotten",
         bare + "<Worksheet ss:Name=\"Sheet1\"><Table><Row><Cell><ss:Data ss:Type=\"String\">a</ss:Data></Cell></Row>"
                "</Table><x:WorksheetOptions><x:PageSetup><x:Footer x:Data=\"f\"/></x:PageSetup></x:WorksheetOptions>"
                "</Worksheet><Worksheet ss:Name=\"Sheet2\"/></Workbook>",
         Sheet("\"Sheet1\"") + CellText("a") + Chars({"'f'"}) + Sheet("\"Sheet2\"") + End},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SheetText(c.body), Collapse(c.expected));
    }
}

TEST(SheetText, ExactlyOneBufferOfText) {
    const std::string text(1024, 'e');
    const std::string trace = SheetText(Workbook("<Worksheet ss:Name=\"S\"><Data>" + text + "</Data></Worksheet>"));
    // The reader may leave content pending after a full buffer; then an
    // empty run follows before the breaks.
    const std::string one = Collapse(Sheet("\"S\"") + "text \"" + text + "\"\nbreak 1 -> 0\nbreak 11 -> 0\n" + End);
    const std::string withEmpty =
        Collapse(Sheet("\"S\"") + "text \"" + text + "\"\ntext \"\"\nbreak 1 -> 0\nbreak 11 -> 0\n" + End);
    EXPECT_TRUE(trace == one || trace == withEmpty) << trace.substr(0, 200);
}

TEST(SheetText, FirstSheetNameAfterEveryKindOfPropertyPass) {
    const std::string sheets =
        "<Worksheet ss:Name=\"First\"><Table><Row><Cell><Data>1</Data></Cell></Row></Table></Worksheet>"
        "<Worksheet ss:Name=\"Second\"/>";
    const std::string expected = Sheet("\"First\"") + CellText("1") + Sheet("\"Second\"") + End;
    const TextCase Cases[] = {
        {"no properties at all", sheets, expected},
        {"document properties only",
         "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>T</Title>"
         "</DocumentProperties>" + sheets,
         expected},
        {"custom properties end the pass",
         "<CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><P>v</P>"
         "</CustomDocumentProperties>" + sheets,
         expected},
        {"styles before the sheets", "<Styles><Style ss:ID=\"Default\"/></Styles>" + sheets, expected},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SheetText(Workbook(c.body)), Collapse(c.expected));
    }
}

TEST(SheetText, HostAnswerEndsTheCallAndTheNextResumesAfterTheCell) {
    const std::string xml = Workbook("<Worksheet ss:Name=\"S\"><Data>1</Data><Data>2</Data></Worksheet>");
    RecordingHost host;
    host.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 3 : 0; });
    ASSERT_EQ(host.Open(), SsResultOk);
    MemoryFile file(xml);
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    host.ClearTrace();
    EXPECT_EQ(host.Read(), 3u);
    EXPECT_EQ(host.Trace(), Sheet("\"S\"") + "text \"1\"\nbreak 1 -> 0\nbreak 11 -> 3\n");
    host.ClearTrace();
    EXPECT_EQ(host.Read(), 3u);
    EXPECT_EQ(host.Trace(), "text \"2\"\nbreak 1 -> 0\nbreak 11 -> 3\n");
    host.ClearTrace();
    EXPECT_EQ(host.Read(), 0u);
    EXPECT_EQ(host.Trace(), End);
}

TEST(SheetText, AnEarlierRecordReplaysTheSameRemainder) {
    const std::string xml = Workbook(
        "<Worksheet ss:Name=\"S\"><Data>1</Data><Data>2</Data><Data>3</Data></Worksheet><Worksheet ss:Name=\"T\"/>");
    RecordingHost host;
    host.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 5 : 0; });
    ASSERT_EQ(host.Open(), SsResultOk);
    MemoryFile file(xml);
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    ASSERT_EQ(host.Read(), 5u);  // "1"
    PositionData afterFirst;
    Filter::Get().GetData(&afterFirst, host.Block());
    host.ClearTrace();
    while (!host.DocumentEnded() && host.Read() == 5u) {}
    const std::string remainder = host.Trace();
    EXPECT_EQ(remainder, "text \"2\"\nbreak 1 -> 0\nbreak 11 -> 5\ntext \"3\"\nbreak 1 -> 0\nbreak 11 -> 5\n" +
                             Sheet("\"T\"") + End);

    // The same block, wound back.
    Filter::Get().SetData(&afterFirst, host.Block());
    host.ClearTrace();
    while (host.Read() == 5u) {}
    EXPECT_EQ(host.Trace(), remainder);

    // A fresh block on a new handle of the same file.
    RecordingHost other;
    other.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 5 : 0; });
    ASSERT_EQ(other.Open(), SsResultOk);
    MemoryFile again(xml);
    ASSERT_EQ(other.Section(again.Handle()), SsResultOk);
    Filter::Get().SetData(&afterFirst, other.Block());
    other.ClearTrace();
    while (other.Read() == 5u) {}
    EXPECT_EQ(other.Trace(), remainder);
}

TEST(SheetText, RecordsTheReaderDidNotWriteEndWithError9) {
    const std::string xml = Workbook("<Worksheet ss:Name=\"S\"><Data>1</Data></Worksheet>");
    const std::string other = Workbook("<Worksheet ss:Name=\"Other\"><Data>x</Data><Data>y</Data></Worksheet>");
    PositionData fromOther;
    {
        RecordingHost host;
        host.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 1 : 0; });
        ASSERT_EQ(host.Open(), SsResultOk);
        MemoryFile file(other);
        ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
        ASSERT_EQ(host.Read(), 1u);
        ASSERT_EQ(host.Read(), 1u);
        Filter::Get().GetData(&fromOther, host.Block());
    }
    PositionData zeros{};
    PositionData garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    struct RecordCase {
        const char* name;
        PositionData record;
    };
    const RecordCase Cases[] = {{"zeros", zeros}, {"garbage", garbage}, {"another file's record", fromOther}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        ASSERT_EQ(host.Open(), SsResultOk);
        MemoryFile file(xml);
        ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
        PositionData record = c.record;
        record.propertiesDone = 1;
        Filter::Get().SetData(&record, host.Block());
        host.ClearTrace();
        EXPECT_EQ(host.Read(), 9u);
        EXPECT_EQ(host.Trace().substr(host.Trace().size() - 8), "error 9\n");
        EXPECT_EQ(host.Read(), 9u) << "a refused record stays refused";
    }
}

struct BrokenCase {
    const char* name;
    std::string xml;
    std::string before;  // what is emitted before the error
};

TEST(SheetText, MalformedWorkbooksEndWithOneError9) {
    const std::string head = Workbook("").substr(0, Workbook("").size() - std::string("\n</Workbook>\n").size());
    const BrokenCase Cases[] = {
        {"truncated mid-cell", head + "<Worksheet ss:Name=\"S\"><Data>par", Sheet("\"S\"")},
        {"mismatched end tag", head + "<Worksheet ss:Name=\"S\"><Data>1</Data></Table></Worksheet></Workbook>",
         Sheet("\"S\"") + CellText("1")},
        {"no end of the root", head + "<Worksheet ss:Name=\"S\"></Worksheet>", Sheet("\"S\"")},
        {"garbage after markup", head + "<Worksheet ss:Name=\"S\"><<<>>></Worksheet></Workbook>", Sheet("\"S\"")},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        const DocumentRun run = ReadDocument(c.xml);
        ASSERT_EQ(run.sectionResult, SsResultOk);
        EXPECT_EQ(run.readResults, std::vector<uint32_t>{9});
        const std::string trace = run.ReadTrace();
        ASSERT_GE(trace.size(), 8u);
        EXPECT_EQ(trace.substr(0, c.before.size()), c.before);
        EXPECT_EQ(trace.substr(trace.size() - 8), "error 9\n");
        EXPECT_EQ(trace.find("error 9"), trace.size() - 8) << "one report only";
    }
}

TEST(SheetText, BinaryGarbageDoesNotStartOrEndsWithError) {
    std::string garbage;
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 251);
    const DocumentRun run = ReadDocument(garbage);
    if (run.sectionResult == SsResultOk) {
        EXPECT_EQ(run.readResults, std::vector<uint32_t>{9});
    } else {
        EXPECT_EQ(run.sectionResult, SsResultReaderStart);
    }
}

}  // namespace
}  // namespace sheetstream::test
