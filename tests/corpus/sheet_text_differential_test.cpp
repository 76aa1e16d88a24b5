// Every real workbook of the shared corpus through the dlopen()ed filter,
// against what libxml2 sees in the same bytes: each sheet name, each Data
// element's whole text (rich text included, Styles excluded) and each header
// and footer, in document order.
//
// Compared: the sequence of items the host receives, told apart by their
// breaks, with a cell's runs joined into one text. The runs themselves are
// checked for their shape: none longer than the text buffer, and every run
// but a cell's last one full, as the reader delivers full pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "corpus/libxml2_model.h"
#include "corpus/rejected_files.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// ---- Known differences, reviewed ----------------------------------------
//
// A file whose sheet text differs from libxml2's for a reason not yet mended.
// The test passes while the first difference stays at the event named here,
// and fails when it moves, so a fix (or a new fault) is noticed and the row
// removed. Each row says whose fault it is.
struct KnownDifference {
    const char* file;
    bool repaired;  // the difference is against the repaired bytes
    size_t firstDifferingEvent;
    const char* note;
};

// None at present: every corpus file reads as libxml2 reads it.
constexpr std::array<KnownDifference, 0> KnownDifferences{};

const KnownDifference* FindKnown(std::string_view file, bool repaired) {
    for (const auto& row : KnownDifferences) {
        if (file == row.file && repaired == row.repaired) return &row;
    }
    return nullptr;
}

// ---- The filter's trace, read back into items ---------------------------

struct FilterSheetText {
    std::vector<SheetEvent> events;
    bool documentEnded = false;
    size_t errorReports = 0;
    bool errorLast = false;  // nothing after the error report
    std::vector<std::string> oddities;
};

std::u16string Unquote(std::string_view quoted) {
    std::u16string out;
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return out;
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string plain;
    auto flush = [&] {
        out += Utf16(plain);
        plain.clear();
    };
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] != '\\' || i + 1 == quoted.size()) {
            plain += quoted[i];
            continue;
        }
        const char e = quoted[++i];
        switch (e) {
            case 'n': plain += '\n'; break;
            case 'r': plain += '\r'; break;
            case 't': plain += '\t'; break;
            case 'u':
                flush();
                out += static_cast<char16_t>(std::stoul(std::string(quoted.substr(i + 1, 4)), nullptr, 16));
                i += 4;
                break;
            case 'x':
                // The other controls and DEL, as the line formats write them.
                plain += static_cast<char>(std::stoul(std::string(quoted.substr(i + 1, 2)), nullptr, 16));
                i += 2;
                break;
            default: plain += e; break;
        }
    }
    flush();
    return out;
}

char16_t CharUnit(std::string_view operand) {
    if (operand.size() == 3 && operand[0] == '\'') return static_cast<unsigned char>(operand[1]);
    if (operand.rfind("U+", 0) == 0) return static_cast<char16_t>(std::stoul(std::string(operand.substr(2)), nullptr, 16));
    return 0xFFFF;
}

FilterSheetText ParseTrace(const std::vector<std::string>& lines, size_t from) {
    FilterSheetText out;
    std::u16string text;
    std::vector<size_t> runs;
    bool sawText = false;
    bool sawChar = false;
    auto odd = [&out](std::string what) {
        if (out.oddities.size() < 10) out.oddities.push_back(std::move(what));
    };
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (out.errorReports > 0) out.errorLast = false;
        if (line.rfind("text ", 0) == 0) {
            const std::u16string run = Unquote(line.substr(5));
            if (sawChar) odd("text and chars in one item at line " + std::to_string(i));
            text += run;
            runs.push_back(run.size());
            sawText = true;
        } else if (line.rfind("char ", 0) == 0) {
            if (sawText) odd("text and chars in one item at line " + std::to_string(i));
            text += CharUnit(line.substr(5));
            sawChar = true;
        } else if (line.rfind("break 1 ", 0) == 0) {
            const bool cell = i + 1 < lines.size() && lines[i + 1].rfind("break 11 ", 0) == 0;
            if (cell) {
                ++i;
                for (size_t r = 0; r < runs.size(); ++r) {
                    if (runs[r] > SsTextBufferUnits) odd("a cell run of " + std::to_string(runs[r]) + " units");
                    if (r + 1 < runs.size() && runs[r] != SsTextBufferUnits) {
                        odd("cell " + std::to_string(out.events.size()) + ": a run before the last is not full (" +
                            std::to_string(runs[r]) + " units)");
                    }
                }
            }
            const SheetItem item = cell ? SheetItem::CellText : sawText ? SheetItem::SheetName : SheetItem::HeaderFooter;
            out.events.push_back({item, std::move(text), 0});
            text.clear();
            runs.clear();
            sawText = sawChar = false;
        } else if (line.rfind("break 2 ", 0) == 0) {
            if (sawText || sawChar) odd("an item without its break before the end");
            out.documentEnded = true;
        } else if (line == "error 9") {
            ++out.errorReports;
            out.errorLast = true;
        } else {
            odd("unexpected line " + std::string(line));
        }
    }
    return out;
}

// ---- Comparing ----------------------------------------------------------

std::string Shown(const SheetEvent& event) {
    std::u16string_view text = event.text;
    const bool cut = text.size() > 160;
    std::string shown = std::string(SheetItemName(event.item)) + " " + Quote(text.substr(0, 160)) + (cut ? "..." : "");
    if (event.line > 0) shown += " (libxml2 line " + std::to_string(event.line) + ")";
    return shown;
}

constexpr size_t NoDifference = static_cast<size_t>(-1);

struct Comparison {
    size_t firstDifference = NoDifference;
    std::string message;
};

// With `prefixOnly`, the filter may have read on past the expected events.
Comparison CompareEvents(const std::vector<SheetEvent>& expected, const std::vector<SheetEvent>& actual, bool prefixOnly) {
    Comparison c;
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) {
        if (expected[i].item == actual[i].item && expected[i].text == actual[i].text) continue;
        c.firstDifference = i;
        c.message = "event " + std::to_string(i) + ": libxml2 " + Shown(expected[i]) + "\n  filter  " + Shown(actual[i]);
        return c;
    }
    if (actual.size() < expected.size()) {
        c.firstDifference = actual.size();
        c.message = "the filter stopped after " + std::to_string(actual.size()) + " events; libxml2 next has " +
                    Shown(expected[actual.size()]);
    } else if (!prefixOnly && actual.size() > expected.size()) {
        c.firstDifference = expected.size();
        c.message = "the filter emits more than libxml2 sees; next " + Shown(actual[expected.size()]);
    }
    return c;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Judges one comparison against the known-differences table.
void Judge(const std::string& file, bool repaired, const Comparison& c) {
    const KnownDifference* known = FindKnown(file, repaired);
    if (known == nullptr) {
        EXPECT_EQ(c.firstDifference, NoDifference) << c.message;
        return;
    }
    EXPECT_EQ(c.firstDifference, known->firstDifferingEvent)
        << "the known difference (" << known->note << ") moved or went away; review its row\n"
        << c.message;
}

TEST(SheetTextDifferential, EveryCorpusFileMatchesLibxml2) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const std::string file = FileName(path);
        SCOPED_TRACE(file);
        const std::string bytes = ReadFileBytes(path);
        const SheetTextModel model = ModelSheetText(bytes);
        const DocumentRun run = ReadDocument(bytes);
        ASSERT_EQ(run.openResult, SsResultOk);
        ASSERT_EQ(run.sectionResult, SsResultOk);
        const FilterSheetText filter = ParseTrace(run.lines, run.readStart);
        EXPECT_TRUE(filter.oddities.empty()) << ::testing::PrintToString(filter.oddities);

        const RejectedFile* rejected = FindRejected(file);
        if (model.outcome.wellFormed) {
            EXPECT_EQ(rejected, nullptr) << "libxml2 now accepts it: remove its row";
            EXPECT_TRUE(filter.documentEnded) << "the filter did not read to the end";
            EXPECT_EQ(filter.errorReports, 0u);
            Judge(file, false, CompareEvents(model.events, filter.events, false));
            continue;
        }
        ASSERT_NE(rejected, nullptr) << "libxml2 refuses it (line " << model.outcome.errorLine << ": "
                                     << model.outcome.error << ") and no row says why";
        // Up to where libxml2 stopped, the filter saw the same.
        Judge(file, false, CompareEvents(model.events, filter.events, true));
        if (rejected->end == ReaderEnd::Failure) {
            EXPECT_FALSE(filter.documentEnded);
            EXPECT_EQ(filter.errorReports, 1u);
            EXPECT_TRUE(filter.errorLast) << "something was emitted after the error report";
            ASSERT_FALSE(run.readResults.empty());
            EXPECT_EQ(run.readResults.back(), uint32_t{SsResultReadFailed});
        } else {
            EXPECT_TRUE(filter.documentEnded) << "the leniency (" << rejected->why << ") did not carry the filter through";
            EXPECT_EQ(filter.errorReports, 0u);
        }
        if (rejected->repairs == 0) continue;

        const std::string repairedBytes = RepairLeniencies(bytes, rejected->repairs);
        ASSERT_FALSE(repairedBytes.empty()) << "the file holds the placeholders the repair uses";
        const SheetTextModel repairedModel = ModelSheetText(repairedBytes, true);
        EXPECT_GT(repairedModel.events.size(), model.events.size()) << "the repair shows nothing more";
        EXPECT_EQ(repairedModel.outcome.wellFormed, rejected->end == ReaderEnd::Document)
            << "repaired, libxml2 says: line " << repairedModel.outcome.errorLine << ": " << repairedModel.outcome.error;
        Judge(file, true, CompareEvents(repairedModel.events, filter.events, !repairedModel.outcome.wellFormed));
    }
}

// Real writers' output read one cell per chunk gives the single call's text;
// fresh blocks (a host that kept only the position record) on the smaller
// files, where resuming from a re-scan stays cheap.
TEST(SheetTextDifferential, ChunkedReadsOfCorpusFilesMatchOneCall) {
    NoteCorpusMissing();
    constexpr size_t FreshBlockLimit = 64 * 1024;
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(FileName(path));
        const std::string bytes = ReadFileBytes(path);
        RunOptions quiet;
        quiet.showAnswers = false;
        const std::string plain = ReadDocument(bytes, quiet).ReadTrace();
        for (bool fresh : {false, true}) {
            if (fresh && bytes.size() > FreshBlockLimit) continue;
            SCOPED_TRACE(fresh ? "fresh blocks" : "same block");
            RunOptions chunked = quiet;
            chunked.stopAfterEveryCell = true;
            chunked.resumeInFreshBlock = fresh;
            EXPECT_EQ(ReadDocument(bytes, chunked).ReadTrace(), plain);
        }
    }
}

// Every row names a workbook of the repository's own or, where the corpus is
// beside the repository, one of the corpus's.
TEST(SheetTextDifferential, ReviewedRowsNameCorpusFiles) {
    NoteCorpusMissing();
    const bool corpus = !CorpusDir().empty();
    size_t ours = 0;
    for (const auto& row : RejectedFiles) {
        const std::string path = WorkbookPath(row.file);
        EXPECT_TRUE(!path.empty() || !corpus) << row.file;
        if (path.rfind(FixtureWorkbookDir(), 0) == 0) ++ours;
    }
    EXPECT_GT(ours, 0u) << "the rows' defects are shown in any clone";
    for (const auto& row : KnownDifferences) {
        EXPECT_TRUE(!WorkbookPath(row.file).empty() || !corpus) << row.file;
    }
}

// The model itself, on small documents whose answer is plain to see: a wrong
// reference proves nothing.
TEST(SheetTextDifferential, ModelReadsWhatTheFilterShouldEmit) {
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
        " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
        " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<o:CustomDocumentProperties><o:P>not sheet text</o:P></o:CustomDocumentProperties>"
        "<Styles><Style><Data>hidden</Data><Worksheet ss:Name=\"hidden\"/></Style></Styles>"
        "<Data>loose</Data>"
        "<Worksheet ss:Name=\"One\"><Table><Row><Cell><ss:Data>a<html:B xmlns:html=\"http://www.w3.org/TR/REC-html40\">b</html:B>c</ss:Data></Cell>"
        "<Cell><Data/></Cell></Row></Table>"
        "<x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"&amp;CPage &amp;P\"/><x:Footer/>"
        "</x:PageSetup></x:WorksheetOptions></Worksheet>"
        "<Worksheet Name=\"Two\"/><x:Worksheet/></Workbook>";
    const SheetTextModel model = ModelSheetText(xml);
    ASSERT_TRUE(model.outcome.wellFormed) << model.outcome.error;
    const std::vector<std::pair<SheetItem, std::u16string>> expected = {
        {SheetItem::CellText, u"loose"},      {SheetItem::SheetName, u"One"},
        {SheetItem::CellText, u"abc"},        {SheetItem::CellText, u""},
        {SheetItem::HeaderFooter, u"\x0EPage \x0E"}, {SheetItem::SheetName, u"Two"},
        {SheetItem::SheetName, u""},
    };
    ASSERT_EQ(model.events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(model.events[i].item, expected[i].first);
        EXPECT_EQ(Utf8(model.events[i].text), Utf8(expected[i].second));
    }
}

TEST(SheetTextDifferential, RepairsUndoOnlyTheLeniencies) {
    struct Case {
        const char* name;
        std::string in;
        unsigned repairs;
        std::u16string cell;
    };
    const std::string head = "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Data>";
    const std::string tail = "</Data></Worksheet></Workbook>";
    const Case Cases[] = {
        {"spaces and BOMs", " \t\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?>" + head + "x" + tail,
         StripBeforeDeclaration, u"x"},
        {"raw controls", head + std::string("a\x01\x1F" "b", 4) + tail, PlaceholderControls, u"a\x01\x1F" u"b"},
        {"raw NUL", head + std::string("a\0b", 3) + tail, PlaceholderControls, u"a\xFFFD" u"b"},
        {"references", head + "&#7;&#x1f;&#0;&#10;&#65;" + tail, PlaceholderControls, u"\x07\x1F\xFFFD\nA"},
        {"bare ampersands", head + "P&L & &#; &1; &amp; &#65; <![CDATA[&]]><!-- & -->" + tail, EscapeBareAmpersands,
         u"P&L & &#; &1; & A &"},
        {"HTML entities", head + "&Tau;&nbsp;&amp;&apos;<![CDATA[&nbsp;]]>" + tail, ExpandHtmlEntities,
         u"\u03A4\u00A0&'&nbsp;"},
        {"undeclared prefixes",
         "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><ss:Data>x</ss:Data></Worksheet>"
         "</Workbook>",
         DeclareConventionalPrefixes, u"x"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        const SheetTextModel model = ModelSheetText(RepairLeniencies(c.in, c.repairs), true);
        ASSERT_TRUE(model.outcome.wellFormed) << model.outcome.error;
        ASSERT_EQ(model.events.size(), 2u);
        EXPECT_EQ(model.events[1].text, c.cell);
    }
}

}  // namespace
}  // namespace sheetstream::test
