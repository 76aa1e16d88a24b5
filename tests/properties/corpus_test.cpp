// The properties of workbooks, the repository's own and the real ones of the
// shared corpus, as a person reads them in each file's text, and a sweep
// over every workbook for a well-formed property protocol.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "properties/expected_trace.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

std::string PropertyLines(const DocumentRun& run) {
    std::string out;
    for (size_t i = 0; i < run.readStart; ++i) {
        const std::string& line = run.lines[i];
        if (line == "section 0 0 0" || line == "charset 0x14B00000") continue;
        out += line + "\n";
    }
    return out;
}

std::string S(uint32_t id, std::u16string_view text) { return Numbered(id, TextValue(text)); }
std::string D(uint32_t id, double whole, double seconds) { return Numbered(id, DateValueLines(whole, seconds)); }

struct FileCase {
    const char* file;
    std::string expected;  // uncollapsed
};

std::vector<FileCase> FileCases() {
    const std::u16string label = u"MSIP_Label_b002e552-5bac-4e77-a8f2-1e8fdcadcedf_";
    return {
        // The repository's own workbooks.
        {"properties-typed-custom.xml",
         S(6, u"Quarterly") + S(5, u"Figures") + S(4, u"Ann") + S(2, u"q1, q2") + S(1, u"notes & more") +
             S(3, u"Bob") + D(23, 2460082, 40903) + D(62, 2460082, 41400) + S(16, u"finance") + S(60, u"Cy") +
             S(61, u"Dee Ltd") + Named(500, u"URL Base", TextValue(u"https://example.org/base/")) +
             S(162, u"16.00") + Named(501, u"Text", TextValue(u"plain")) +
             Named(502, u"Count", TextValue(u"12")) +  // "integer" is no custom kind
             Named(503, u"When", DateValueLines(2460082, 36000)) + Named(504, u"Yes", BooleanLines(true)) +
             Named(505, u"No", BooleanLines(false)) + Named(506, u"Ratio", FloatValueLines(0.25)) +
             Named(507, u"Space Name", TextValue(u"encoded"))},
        // The pass ends with the custom properties: the document properties
        // behind them are not read.
        {"properties-custom-block-first.xml",
         Named(500, u"Label_Enabled", TextValue(u"true")) + Named(501, u"Label_Method", TextValue(u"Standard"))},
        {"utf-16le-two-sheets.xml",
         S(4, u"Zo\u00EB \u6771") + S(3, u"Zo\u00EB") + D(23, 2460369, 43200) + S(61, u"W\u00E9st \U0001F363") +
             S(162, u"16.00")},
        {"utf-16be-two-sheets.xml",
         S(4, u"Zo\u00EB \u6771") + S(3, u"Zo\u00EB") + D(23, 2460369, 43200) + S(61, u"W\u00E9st \U0001F363") +
             S(162, u"16.00")},
        // The shared corpus's.
        {"all-document-properties-typed-custom.xml",
         S(6, u"title") + S(5, u"topic") + S(4, u"author") + S(2, u"keyword1, keyword2") + S(1, u"no comment") +
             S(3, u"last author") + D(23, 2460082, 40903) + D(62, 2460082, 41400) + S(16, u"category") +
             S(60, u"manager") + S(61, u"company") +
             Named(500, u"URL Base", TextValue(u"https://phpspreadsheet.readthedocs.io/en/latest/")) +
             S(162, u"16.00") +
             Named(501, u"StringProperty", TextValue(u"TheString")) +
             Named(502, u"NumberProperty", TextValue(u"12345")) +  // "integer" is no custom kind
             Named(503, u"DateProperty", DateValueLines(2460082, 36000)) +
             Named(504, u"DateProperty2", TextValue(u"2023-05-19T11:00:00Z")) +
             Named(505, u"BooleanPropertyTrue", BooleanLines(true)) +
             Named(506, u"BooleanPropertyFalse", BooleanLines(false)) +
             Named(507, u"FloatProperty", FloatValueLines(1.2345))},
        {"custom-properties-encoded-names.xml",
         S(6, u"Example with properties") + S(5, u"Test it before you code it") + S(4, u"Pony Foo") +
             S(2, u"example humor") + S(1, u"some comments") + S(3, u"Hugues") + D(23, 2456701, 27196) +
             D(62, 2456702, 12166) + S(16, u"Quirky") + S(60, u"Despicable Drew") + S(61, u"Vector Inc") +
             S(162, u"15.00") + Named(500, u"Text Prop", TextValue(u"aha!")) +
             Named(501, u"Status", FloatValueLines(2)) + Named(502, u"Counter", FloatValueLines(-3.14)) +
             Named(503, u"I am a boolean", BooleanLines(true)) +
             Named(504, u"Date completed", DateValueLines(2439558, 59400))},
        {"unicode-author-property.xml",
         S(4, u"\u2603") + S(3, u"Microsoft Office User") + D(23, 2458024, 27883) + D(62, 2458024, 31080) +
             S(162, u"15.0")},
        {"utf-16le-bom-two-sheets.xml",
         S(4, u"Kohei Yoshida") + S(3, u"Kohei Yoshida") + D(23, 2456458, 78441) + S(61, u"SUSE") +
             S(162, u"10.2625")},
        {"utf-16be-bom-two-sheets.xml",
         S(4, u"Kohei Yoshida") + S(3, u"Kohei Yoshida") + D(23, 2456458, 78441) + S(61, u"SUSE") +
             S(162, u"10.2625")},
        {"properties-custom-rich-text-comments.xml",
         S(6, u"Xml2003 Workbook") + S(5, u"Test Gnumeric Workbook Subject") + S(4, u"Mark Baker") +
             S(2, u"PHPExcel Xml Reader Test Keywords") + S(1, u"Some comments about the PHPExcel Gnumeric Reader") +
             S(3, u"Owen Leibman") + D(23, 2455441, 74919) + D(62, 2455442, 78519) +
             S(16, u"PHPExcel Xml Reader Test Category") + S(60, u"Maarten Balliauw") + S(61, u"PHPExcel") +
             Named(500, u"URL Base", TextValue(u"https://github.com/PHPOffice/PhpSpreadsheet")) + S(162, u"16.00") +
             Named(501, u"my_API_Token", TextValue(u"AbCd1234")) +
             Named(502, u"my_API_Token_Expiry", DateValueLines(2458514, 25200)) +
             Named(503, u"my_API_Boolean", BooleanLines(true)) + Named(504, u"my_API_Int", TextValue(u"3")) +
             Named(505, u"my\u05D0Int", TextValue(u"2")) + Named(506, u"my_API_Float", FloatValueLines(3.14159))},
        {"custom-properties-before-document-properties.xml",
         S(4, u"Owen Leibman") + S(3, u"Owen Leibman") + D(23, 2460111, 23147) + D(62, 2460112, 76693) +
             S(162, u"16.00") + Named(500, label + u"Enabled", TextValue(u"true")) +
             Named(501, label + u"SetDate", TextValue(u"2023-06-16T06:33:59Z")) +
             Named(502, label + u"Method", TextValue(u"Standard")) +
             Named(503, label + u"Name", TextValue(u"defa4170-0d19-0005-0004-bc88714345d2")) +
             Named(504, label + u"SiteId", TextValue(u"f9465cb1-7889-4d9a-b552-fdd0addf0eb1")) +
             Named(505, label + u"ActionId", TextValue(u"249f96c6-562d-4909-af9a-fa41f1d18cce")) +
             Named(506, label + u"ContentBits", TextValue(u"0"))},
    };
}

TEST(CorpusProperties, GivesTheValuesTheFilesHold) {
    NoteCorpusMissing();
    for (const auto& c : FileCases()) {
        SCOPED_TRACE(c.file);
        const std::string path = WorkbookPath(c.file);
        // A corpus file's row is checked where the corpus is beside the repository.
        if (path.empty() && CorpusDir().empty()) continue;
        ASSERT_FALSE(path.empty()) << "no such workbook";
        const DocumentRun run = ReadDocument(ReadFileBytes(path));
        ASSERT_EQ(run.sectionResult, SsResultOk);
        EXPECT_EQ(Collapse(PropertyLines(run)), Collapse(c.expected));
    }
}

// Every property opens and closes its tag, a name tag only inside an open
// property; a format only inside a property too.
std::string ProtocolFault(const std::string& trace) {
    std::istringstream in(trace);
    std::string line;
    bool inProperty = false, inName = false, inFormat = false;
    while (std::getline(in, line)) {
        if (line == "BAD USER WORDS") return line;
        if (line.rfind("open property ", 0) == 0) {
            if (inProperty) return "property opened inside a property";
            inProperty = true;
        } else if (line == "close property 0xFFFFFFFF") {
            if (!inProperty || inName || inFormat) return "unbalanced property close";
            inProperty = false;
        } else if (line.rfind("open name ", 0) == 0) {
            if (!inProperty || inName) return "name tag outside a property";
            inName = true;
        } else if (line == "close name 0xFFFFFFFF") {
            if (!inName) return "unbalanced name close";
            inName = false;
        } else if (line.rfind("open format ", 0) == 0) {
            if (!inProperty || inFormat) return "format outside a property";
            inFormat = true;
        } else if (line.rfind("close format ", 0) == 0) {
            if (!inFormat) return "unbalanced format close";
            inFormat = false;
        } else if (line.rfind("error ", 0) == 0) {
            return "an error reported during the property pass";
        }
    }
    return inProperty || inName || inFormat ? "a tag left open" : "";
}

TEST(CorpusProperties, EveryFileKeepsThePropertyProtocol) {
    NoteCorpusMissing();
    for (const std::string& path : WorkbookFiles()) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFileBytes(path);
        const DocumentRun run = ReadDocument(bytes);
        if (run.sectionResult != SsResultOk) continue;  // a file the reader cannot start on has no pass
        const std::string lines = PropertyLines(run);
        EXPECT_EQ(ProtocolFault(lines), "");
        // A file that holds property elements ahead of its first sheet gives properties.
        const size_t properties = bytes.find("DocumentProperties");
        const size_t sheet = bytes.find("Worksheet");
        if (properties != std::string::npos && properties < sheet) {
            EXPECT_NE(lines.find("open property "), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace sheetstream::test
