// The property pass through the dlopen()ed filter and the real reader:
// small workbooks in, the host's property lines out, compared whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "properties/expected_trace.h"
#include "support/memory_file.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

std::string Workbook(std::string_view body) {
    return std::string(R"(<?xml version="1.0"?>
<Workbook xmlns="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:o="urn:schemas-microsoft-com:office:office"
 xmlns:x="urn:schemas-microsoft-com:office:excel"
 xmlns:dt="uuid:C2F41010-65B3-11d1-A29F-00AA00C14882"
 xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet">
)") + std::string(body) +
           "\n</Workbook>\n";
}

std::string Sheet(std::string_view name, std::string_view cell = "c") {
    return " <Worksheet ss:Name=\"" + std::string(name) + "\"><Table><Row><Cell><Data ss:Type=\"String\">" +
           std::string(cell) + "</Data></Cell></Row></Table></Worksheet>\n";
}

// The host's lines of the section start but its own two, uncollapsed.
std::string PropertyLines(const DocumentRun& run) {
    std::string out;
    for (size_t i = 0; i < run.readStart; ++i) {
        const std::string& line = run.lines[i];
        if (line == "section 0 0 0" || line == "charset 0x14B00000") continue;
        out += line + "\n";
    }
    return out;
}

std::string PropertiesOf(std::string_view body, const RunOptions& options = {}) {
    const DocumentRun run = ReadDocument(Workbook(body), options);
    EXPECT_EQ(run.openResult, SsResultOk);
    EXPECT_EQ(run.sectionResult, SsResultOk);
    return Collapse(PropertyLines(run));
}

std::string DocumentProperties(std::string_view children) {
    return " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n" + std::string(children) +
           "\n </DocumentProperties>\n";
}

std::string CustomProperties(std::string_view children) {
    return " <CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n" +
           std::string(children) + "\n </CustomDocumentProperties>\n";
}

// ---- The document-property table, row by row ----

enum class Kind { String, Integer, DateTime };

struct RowCase {
    const char* element;
    uint32_t propertyId;          // SsPropNamed for the fixed-name rows
    const char16_t* fixedName;
    Kind kind;
};

constexpr RowCase RowCases[] = {
    {"AppName", 52, nullptr, Kind::String},
    {"Author", 4, nullptr, Kind::String},
    {"Bytes", SsPropNamed, u"Bytes", Kind::Integer},
    {"Category", 16, nullptr, Kind::String},
    {"Characters", 20, nullptr, Kind::Integer},
    {"CharactersWithSpaces", 71, nullptr, Kind::Integer},
    {"Company", 61, nullptr, Kind::String},
    {"Created", 23, nullptr, Kind::DateTime},
    {"Description", 1, nullptr, Kind::String},
    {"Guid", SsPropNamed, u"GUID", Kind::String},
    {"HyperlinkBase", SsPropNamed, u"URL Base", Kind::String},
    {"Keywords", 2, nullptr, Kind::String},
    {"LastAuthor", 3, nullptr, Kind::String},
    {"LastPrinted", 33, nullptr, Kind::DateTime},
    {"LastSaved", 62, nullptr, Kind::DateTime},
    {"Lines", 65, nullptr, Kind::Integer},
    {"Manager", 60, nullptr, Kind::String},
    {"Pages", 21, nullptr, Kind::Integer},
    {"Paragraphs", 66, nullptr, Kind::Integer},
    {"PresentationFormat", SsPropNamed, u"Presentation Format", Kind::String},
    {"Revision", 48, nullptr, Kind::Integer},
    {"Subject", 5, nullptr, Kind::String},
    {"TotalTime", 28, nullptr, Kind::Integer},
    {"Title", 6, nullptr, Kind::String},
    {"Version", 162, nullptr, Kind::String},
    {"Words", 22, nullptr, Kind::Integer},
};

TEST(PropertyScanner, SendsEachDocumentPropertyWithItsIdentifierAndKind) {
    for (const auto& c : RowCases) {
        SCOPED_TRACE(c.element);
        std::string text, value;
        switch (c.kind) {
            case Kind::String: text = "x_x0020_y"; value = TextValue(u"x_x0020_y"); break;
            case Kind::Integer: text = "-42"; value = IntegerValueLines(-42); break;
            case Kind::DateTime: text = "2014-02-13T07:33:16Z"; value = DateValueLines(2456701, 27196); break;
        }
        const std::string element = "  <" + std::string(c.element) + ">" + text + "</" + c.element + ">";
        // Fixed names go out as written and escapes in values are text.
        const std::string expected = c.fixedName != nullptr ? Named(500, c.fixedName, value)
                                                            : Numbered(c.propertyId, value);
        EXPECT_EQ(PropertiesOf(DocumentProperties(element) + Sheet("S")), Collapse(expected));
    }
}

// ---- The walk ----

struct WalkCase {
    const char* label;
    std::string body;
    std::string expected;  // uncollapsed
};

std::vector<WalkCase> WalkCases() {
    const std::string title = Numbered(6, TextValue(u"T"));
    return {
        {"Title then Pages",
         DocumentProperties("  <Title>T</Title>\n  <Pages>12</Pages>") + Sheet("S"),
         title + Numbered(21, IntegerValueLines(12))},
        {"a DocumentProperties element without children",
         DocumentProperties("") + " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"/>\n" +
             Sheet("S"),
         ""},
        {"an empty property element",
         DocumentProperties("  <Title/>\n  <Subject></Subject>") + Sheet("S"),
         Numbered(6, "") + Numbered(5, "")},
        {"elements the table does not name are unnamed strings without text",
         DocumentProperties("  <Title>T</Title>\n  <Foo xmlns=\"urn:example:other\">lost</Foo>\n"
                            "  <CustomDocumentProperties>lost too</CustomDocumentProperties>\n"
                            "  <ss:Worksheet>lost as well</ss:Worksheet>\n  <Pages>3</Pages>") +
             Sheet("S"),
         title + Named(500, u"", "") + Named(501, u"", "") + Named(502, u"", "") +
             Numbered(21, IntegerValueLines(3))},
        {"nested elements are properties at any depth",
         DocumentProperties("  <Group xmlns=\"urn:example:other\"><o:Pages>5</o:Pages></Group>\n"
                            "  <Title>A<Author>B</Author>C</Title>") +
             Sheet("S"),
         Named(500, u"", "") + Numbered(21, IntegerValueLines(5)) + Numbered(6, TextValue(u"A")) +
             Numbered(4, TextValue(u"B"))},
        {"two DocumentProperties elements are both read",
         DocumentProperties("  <Title>T</Title>") + " <ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">"
             "<WindowHeight>6820</WindowHeight></ExcelWorkbook>\n" +
             DocumentProperties("  <Author>A</Author>") + Sheet("S"),
         title + Numbered(4, TextValue(u"A"))},
        {"CustomDocumentProperties before DocumentProperties ends the pass",
         CustomProperties("  <C dt:dt=\"string\">c</C>") + DocumentProperties("  <Title>T</Title>") + Sheet("S"),
         Named(500, u"C", TextValue(u"c"))},
        {"the pass stops at the first Worksheet tag",
         DocumentProperties("  <Title>T</Title>") + Sheet("S") + DocumentProperties("  <Author>A</Author>"),
         title},
        {"properties inside Styles are read one tag at a time",
         " <Styles><Style ss:ID=\"Default\">" + DocumentProperties("  <Title>T</Title>") + "</Style></Styles>\n" +
             Sheet("S"),
         title},
        {"shared numbering of named document and custom properties",
         DocumentProperties("  <Bytes>4096</Bytes>\n  <Title>T</Title>\n  <Guid>{G}</Guid>") +
             CustomProperties("  <A>a</A>\n  <B>b</B>") + Sheet("S"),
         Named(500, u"Bytes", IntegerValueLines(4096)) + title + Named(501, u"GUID", TextValue(u"{G}")) +
             Named(502, u"A", TextValue(u"a")) + Named(503, u"B", TextValue(u"b"))},
        {"a custom element named CustomDocumentProperties ends the custom properties unemitted",
         CustomProperties("  <A dt:dt=\"string\">a</A>\n  <CustomDocumentProperties dt:dt=\"string\">x"
                          "</CustomDocumentProperties>\n  <B>b</B>") +
             Sheet("S"),
         Named(500, u"A", TextValue(u"a"))},
        {"a custom element named like a document property is an ordinary named property",
         CustomProperties("  <Title dt:dt=\"float\">2</Title>\n  <Pages>7</Pages>") + Sheet("S"),
         Named(500, u"Title", FloatValueLines(2)) + Named(501, u"Pages", TextValue(u"7"))},
        {"custom elements of any namespace are named by their local name",
         CustomProperties("  <ss:Cell>1</ss:Cell>\n  <x:Odd_x0020_One xmlns:x=\"urn:example:x\">2</x:Odd_x0020_One>") +
             Sheet("S"),
         Named(500, u"Cell", TextValue(u"1")) + Named(501, u"Odd One", TextValue(u"2"))},
        {"escaped custom names are decoded",
         CustomProperties("  <I_x0020_am_x0020_a_x0020_boolean dt:dt=\"boolean\">1</I_x0020_am_x0020_a_x0020_boolean>\n"
                          "  <my_API_Token>t</my_API_Token>\n  <_x0041__x0042_>ab</_x0041__x0042_>") +
             Sheet("S"),
         Named(500, u"I am a boolean", BooleanLines(true)) + Named(501, u"my_API_Token", TextValue(u"t")) +
             Named(502, u"AB", TextValue(u"ab"))},
        {"value text with entities, references and CDATA",
         DocumentProperties("  <Title>a &amp; b &lt;c&gt; &#x2603; <![CDATA[<d>]]></Title>") + Sheet("S"),
         Numbered(6, TextValue(u"a & b <c> \u2603 <d>"))},
        {"a date-time with an offset is the instant it names",
         DocumentProperties("  <Created>2013-06-15T12:30:00+01:00</Created>\n"
                            "  <LastSaved>2013-06-15T12:30:00-05:30</LastSaved>") +
             Sheet("S"),
         Numbered(23, DateValueLines(2456458, 41400)) + Numbered(62, DateValueLines(2456458, 64800))},
        {"each conversion sees only its own value's text",
         DocumentProperties("  <Title>2024-03-01T10:00:00Z</Title>") +
             CustomProperties("  <B dt:dt=\"boolean\">0</B>\n  <D dt:dt=\"dateTime.tz\">2024-03-02</D>") +
             Sheet("S"),
         Numbered(6, TextValue(u"2024-03-01T10:00:00Z")) + Named(500, u"B", BooleanLines(false)) +
             Named(501, u"D", DateValueLines(2460371, 0))},
        {"a workbook without properties",
         Sheet("S"),
         ""},
    };
}

TEST(PropertyScanner, WalksTheDocumentUpToTheFirstWorksheet) {
    for (const auto& c : WalkCases()) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PropertiesOf(c.body), Collapse(c.expected));
    }
}

struct DataTypeCase {
    const char* dataType;  // null: no attribute
    const char* text;
    std::string value;
};

TEST(PropertyScanner, TypesCustomPropertiesByTheirDataTypeAttribute) {
    const DataTypeCase cases[] = {
        {"string", "aha!", TextValue(u"aha!")},
        {"dateTime.tz", "1967-03-09T16:30:00Z", DateValueLines(2439558, 59400)},
        {"float", "-3.14", FloatValueLines(-3.14)},
        {"float", "\n   2.5\n  ", FloatValueLines(2.5)},
        {"float", "1,5", FloatFormat},
        {"boolean", "1", BooleanLines(true)},
        {"boolean", "0", BooleanLines(false)},
        {"integer", "12345", TextValue(u"12345")},
        {"dateTime.iso8601tz", "2023-05-19T11:00:00Z", TextValue(u"2023-05-19T11:00:00Z")},
        {"date", "1967-03-09T16:30:00Z", TextValue(u"1967-03-09T16:30:00Z")},
        {"Float", "2", TextValue(u"2")},
        {"", "v", TextValue(u"v")},
        {nullptr, "v", TextValue(u"v")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataType != nullptr ? c.dataType : "(none)");
        const std::string attribute = c.dataType != nullptr ? " dt:dt=\"" + std::string(c.dataType) + "\"" : "";
        const std::string body = CustomProperties("  <P" + attribute + ">" + c.text + "</P>") + Sheet("S");
        EXPECT_EQ(PropertiesOf(body), Collapse(Named(500, u"P", c.value)));
    }
    // The attribute must be in the datatypes namespace.
    EXPECT_EQ(PropertiesOf(CustomProperties("  <P ss:dt=\"float\">2</P>") + Sheet("S")),
              Collapse(Named(500, u"P", TextValue(u"2"))));
}

TEST(PropertyScanner, UsesOneContentReadOfALongValueAndSkipsTheRest) {
    const std::string longTitle(1500, 'a');
    // 1023 zeros, then a one: only a float read of all 1024 units would see it.
    const std::string longFloat = std::string(1023, '0') + "1" + std::string(976, '0');
    const std::string body = DocumentProperties("  <Title>" + longTitle + "</Title>\n  <Author>A</Author>") +
                             CustomProperties("  <F dt:dt=\"float\">" + longFloat + "</F>\n  <G>g</G>") + Sheet("S");
    EXPECT_EQ(PropertiesOf(body),
              Collapse(Numbered(6, TextValue(std::u16string(1024, u'a'))) + Numbered(4, TextValue(u"A")) +
                       Named(500, u"F", FloatValueLines(0)) + Named(501, u"G", TextValue(u"g"))));
}

TEST(PropertyScanner, KeepsWhatItEmittedWhenTheDocumentBreaksOff) {
    // Whether the reader refuses the unmatched end tag at the content read
    // or at the next tag, the unnamed property is closed and the pass ends.
    const DocumentRun run = ReadDocument(
        Workbook(DocumentProperties("  <Title>T</Title>\n  <Author>A</Author>\n  <Foo>x</Bar>") + Sheet("S")));
    EXPECT_EQ(run.sectionResult, SsResultOk);
    EXPECT_EQ(Collapse(PropertyLines(run)),
              Collapse(Numbered(6, TextValue(u"T")) + Numbered(4, TextValue(u"A")) + Named(500, u"", "")));
    ASSERT_FALSE(run.readResults.empty());
    EXPECT_EQ(run.readResults.back(), SsResultReadFailed);
}

// ---- The first sheet after the pass ----

TEST(PropertyScanner, LeavesTheFirstSheetsNameToTheSheetTextReader) {
    struct Case {
        const char* label;
        std::string body;
    };
    const Case cases[] = {
        {"after document properties", DocumentProperties("  <Title>T</Title>") + Sheet("First") + Sheet("Second")},
        {"after custom properties", CustomProperties("  <C>c</C>") + Sheet("First") + Sheet("Second")},
        {"with no properties", Sheet("First") + Sheet("Second")},
        {"after a Styles block", " <Styles><Style ss:ID=\"Default\"/></Styles>\n" + Sheet("First") + Sheet("Second")},
    };
    const std::string expected = Lines({"text \"First\"", "break 1", "text \"c\"", "break 1", "break 11",
                                        "text \"Second\"", "break 1", "text \"c\"", "break 1", "break 11",
                                        "break 2"});
    for (const auto& c : cases) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.label << (chunked ? ", a cell per chunk in fresh blocks" : ""));
            RunOptions options;
            options.showAnswers = false;
            options.stopAfterEveryCell = chunked;
            options.resumeInFreshBlock = chunked;
            const DocumentRun run = ReadDocument(Workbook(c.body), options);
            EXPECT_EQ(run.ReadTrace(), expected);
        }
    }
}

// ---- Numbering across documents in one block ----

TEST(PropertyScanner, NumbersNamedPropertiesFrom500AgainForTheNextDocument) {
    const std::string bytes =
        Workbook(DocumentProperties("  <Bytes>1</Bytes>") + CustomProperties("  <A>a</A>") + Sheet("S"));
    RecordingHost host;
    const std::string document = Collapse(Named(500, u"Bytes", IntegerValueLines(1)) + Named(501, u"A", TextValue(u"a")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "document " << round + 1);
        MemoryFile file(bytes);
        host.ClearTrace();
        ASSERT_EQ(host.Open(), SsResultOk);
        ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
        EXPECT_EQ(Collapse(host.Trace()), "section 0 0 0\ncharset 0x14B00000\n" + document);
        host.Close();
    }
}

}  // namespace
}  // namespace sheetstream::test
