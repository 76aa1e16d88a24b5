// The property pass through the dlopen()ed filter against the scripted
// reader: the filter's exact reader calls, and the result codes and content
// shapes a real reader seldom gives (failures inside either property
// element, content results, a Worksheet end tag first).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "properties/expected_trace.h"
#include "support/scripted_reader.h"
#include "support/recording_host.h"
#include "support/text.h"
#include "host/vocabulary.h"

namespace sheetstream::test {
namespace {

namespace wb = host;

constexpr uint32_t Workbook = SsUnknownElement;

// The section's trace from the first reader call after the start on, so
// rows show the pass and what the section start did after it.
std::string PassTrace(const DocumentRun& run, bool withReader) {
    std::string out;
    for (size_t i = 0; i < run.readStart; ++i) {
        const std::string& line = run.lines[i];
        if (line == "section 0 0 0" || line == "charset 0x14B00000" || line == "reader init" ||
            line.rfind("reader addtagmap ", 0) == 0 || line.rfind("reader setoption ", 0) == 0) {
            continue;
        }
        if (!withReader && line.rfind("reader ", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

std::string HostLines(const std::string& trace) {
    std::istringstream in(trace);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("reader ", 0) != 0) out += line + "\n";
    }
    return out;
}

int Count(const std::string& trace, const std::string& line) {
    std::istringstream in(trace);
    std::string each;
    int count = 0;
    while (std::getline(in, each)) count += each == line;
    return count;
}

ScriptedTag Property(uint32_t identifier, std::u16string text) {
    return WithText(Start(identifier), {std::move(text)});
}

ScriptedTag Custom(std::u16string name, std::u16string dataType, std::u16string text) {
    ScriptedTag tag = WithText(Start(SsUnknownElement, std::move(name)), {std::move(text)});
    return dataType.empty() ? tag : WithDataType(std::move(tag), std::move(dataType));
}

ScriptedTag Sheet(std::u16string name) { return WithSheetName(Start(wb::Worksheet), std::move(name)); }

DocumentRun RunScript(std::vector<ScriptedTag> tags) {
    ScriptedReader reader(std::move(tags), true);
    return ReadDocument("");
}

TEST(PropertyPass, StoresThePositionInFrontOfTheFirstWorksheetStartTag) {
    const DocumentRun run = RunScript({
        Start(Workbook),
        Start(wb::DocumentProperties),
        Property(wb::Title, u"T"),
        End(wb::Title),
        End(wb::DocumentProperties),
        Sheet(u"Sheet1"),
        End(wb::Worksheet),
    });
    // A position before every top-level read, with nothing pending; the
    // section start stores none of its own after a pass that ended there.
    EXPECT_EQ(PassTrace(run, true), Lines({
                                         "reader getstateinfo",
                                         "reader readnexttag -> 0 start 0",
                                         "reader skipcontent",
                                         "reader getstateinfo",
                                         "reader readnexttag -> 0 start 1011",
                                         "reader readnexttag -> 0 start 1027",
                                         "open property 6 data=6",
                                         "reader readcontent 1 1024",
                                         "text \"T\"",
                                         "close property 0xFFFFFFFF",
                                         "reader readnexttag -> 0 end 1027",
                                         "reader readnexttag -> 0 end 1011",
                                         "reader getstateinfo",
                                         "reader readnexttag -> 0 start 1105",
                                         "reader skipcontent",
                                     }));
    // So the sheet text reader reads that tag again and names the sheet.
    EXPECT_EQ(HostLines(run.ReadTrace()), Lines({"text \"Sheet1\"", "break 1 -> 0", "break 2 -> 0"}));
}

TEST(PropertyPass, LeavesThePositionToTheSectionStartWhenItEndsElsewhere) {
    struct Case {
        const char* label;
        std::vector<ScriptedTag> tags;
    };
    const Case cases[] = {
        {"a Worksheet end tag", {End(wb::Worksheet), Sheet(u"S")}},
        {"the end of the first CustomDocumentProperties",
         {Start(wb::CustomDocumentProperties), End(wb::CustomDocumentProperties), Sheet(u"S")}},
        {"a failing read", {Code(SsReaderMalformed), Sheet(u"S")}},
        {"the end of the document", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DocumentRun run = RunScript(c.tags);
        const std::string trace = PassTrace(run, true);
        const std::string last = "reader getstateinfo\n";
        ASSERT_GE(trace.size(), last.size());
        EXPECT_EQ(trace.substr(trace.size() - last.size()), last) << trace;
    }
}

struct PassCase {
    const char* label;
    std::vector<ScriptedTag> tags;
    std::string properties;  // the host's lines of the section start
};

const PassCase PassCases[] = {
    {"a failing read inside DocumentProperties ends it, and the pass reads on",
     {Start(wb::DocumentProperties), Property(wb::Title, u"T"), Code(SsReaderMalformed), Property(wb::Author, u"A"),
      Start(wb::DocumentProperties), Property(wb::Subject, u"S"), End(wb::DocumentProperties), Sheet(u"x")},
     Numbered(6, TextValue(u"T")) + Numbered(5, TextValue(u"S"))},
    {"a failing read inside CustomDocumentProperties ends the pass",
     {Start(wb::CustomDocumentProperties), Custom(u"A", u"string", u"a"), Code(SsReaderIoError), Custom(u"B", u"", u"b"),
      Start(wb::DocumentProperties), Property(wb::Title, u"T")},
     Named(500, u"A", TextValue(u"a"))},
    {"a failing read before any property ends the pass",
     {Code(SsReaderLimit), Start(wb::DocumentProperties), Property(wb::Title, u"T")},
     ""},
    {"content results are passed over at every level",
     {WithText(Code(SsReaderContent), {u"\n"}), Start(wb::DocumentProperties),
      WithText(Code(SsReaderContent), {u"\n  "}), Property(wb::Title, u"T"), End(wb::Title),
      WithText(Code(SsReaderContent), {u"\n"}), End(wb::DocumentProperties), Start(wb::CustomDocumentProperties),
      WithText(Code(SsReaderContent), {u"\n"}), Custom(u"C", u"", u"c"), End(SsUnknownElement),
      WithText(Code(SsReaderContent), {u"\n"}), End(wb::CustomDocumentProperties), Property(wb::Author, u"no")},
     Numbered(6, TextValue(u"T")) + Named(500, u"C", TextValue(u"c"))},
    {"a Worksheet end tag before any start tag ends the pass",
     {End(wb::Worksheet), Start(wb::DocumentProperties), Property(wb::Title, u"T")},
     ""},
    {"the end of the document inside DocumentProperties ends the pass",
     {Start(wb::DocumentProperties), Property(wb::Title, u"T")},
     Numbered(6, TextValue(u"T"))},
    {"a default-row element loses its content before the emitter reads",
     {Start(wb::DocumentProperties), Property(1012, u"lost"), Property(SsUnknownElement, u"lost too"),
      Property(wb::Worksheet, u"lost as well")},
     Named(500, u"", TextValue(u"")) + Named(501, u"", TextValue(u"")) + Named(502, u"", TextValue(u""))},
    {"the data type is looked for in the datatypes namespace only",
     {Start(wb::CustomDocumentProperties),
      [] {
          ScriptedTag tag = Custom(u"F", u"", u"1.5");
          tag.attributes[{wb::WorkbookAttributes, "dt"}] = u"float";
          return tag;
      }(),
      End(wb::CustomDocumentProperties)},
     Named(500, u"F", TextValue(u"1.5"))},
    {"data types compare exactly",
     {Start(wb::CustomDocumentProperties), Custom(u"A", u"Float", u"1"), Custom(u"B", u"float ", u"2"),
      Custom(u"C", u"floa", u"3"), Custom(u"D", u"", u"4"), End(wb::CustomDocumentProperties)},
     Named(500, u"A", TextValue(u"1")) + Named(501, u"B", TextValue(u"2")) + Named(502, u"C", TextValue(u"3")) + Named(503, u"D", TextValue(u"4"))},
};

TEST(PropertyPass, EndsEachLoopWhereTheReaderSays) {
    for (const auto& c : PassCases) {
        SCOPED_TRACE(c.label);
        const DocumentRun run = RunScript(c.tags);
        EXPECT_EQ(PassTrace(run, false), c.properties);
        EXPECT_EQ(run.sectionResult, SsResultOk);
    }
}

TEST(PropertyPass, ReadsNothingMoreAfterAFailureInsideCustomProperties) {
    const DocumentRun run = RunScript(PassCases[1].tags);
    EXPECT_EQ(Count(PassTrace(run, true), "reader readnexttag -> 0 start 0"), 1);
    EXPECT_EQ(Count(PassTrace(run, true), "reader readnexttag -> 65431"), 1);
    const std::string trace = PassTrace(run, true);
    EXPECT_EQ(trace.find("reader readnexttag", trace.find("-> 65431") + 1), std::string::npos) << trace;
}

TEST(PropertyPass, SkipsTheContentADefaultRowElementHasBeforeItsProperty) {
    const DocumentRun run =
        RunScript({Start(wb::DocumentProperties), Property(1012, u"lost"), End(wb::DocumentProperties), Sheet(u"x")});
    EXPECT_EQ(PassTrace(run, true), Lines({
                                         "reader getstateinfo",
                                         "reader readnexttag -> 0 start 1011",
                                         "reader readnexttag -> 0 start 1012",
                                         "reader skipcontent",
                                         "open property 500 data=500",
                                         "open name 500 data=500",
                                         "close name 0xFFFFFFFF",
                                         "reader readcontent 1 1024",
                                         "close property 0xFFFFFFFF",
                                         "reader readnexttag -> 0 end 1011",
                                         "reader getstateinfo",
                                         "reader readnexttag -> 0 start 1105",
                                         "reader skipcontent",
                                     }));
}

TEST(PropertyPass, SkipsTheRestOfALongValueBeforeTheNextTag) {
    const std::u16string first(SsTextBufferUnits, u'a');
    const DocumentRun run = RunScript({Start(wb::DocumentProperties), WithText(Start(wb::Title), {first, u"rest"}),
                                 Property(wb::Author, u"A"), End(wb::DocumentProperties), Sheet(u"x")});
    const std::string trace = PassTrace(run, true);
    EXPECT_NE(trace.find("close property 0xFFFFFFFF\nreader skipcontent\nreader readnexttag -> 0 start 1002\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(HostLines(trace), "open property 6 data=6\ntext " + Quote(first) + "\nclose property 0xFFFFFFFF\n" +
                                    Numbered(4, TextValue(u"A")));
}

}  // namespace
}  // namespace sheetstream::test
