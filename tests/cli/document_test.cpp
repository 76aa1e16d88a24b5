// Recognising sheet names, cells, headers and footers and properties from
// the filter's calls, as a real document sends them.
#include "render/document.h"

#include <gtest/gtest.h>

#include "support/text.h"

#include <vector>

#include "render/text.h"

namespace sheetstream::cli {
namespace {

using test::Utf16;

class LineSink : public DocumentSink {
public:
    void OnProperty(const Property& p) override {
        std::string line = "property " + std::to_string(p.tagId);
        if (p.named) line += " \"" + Utf8(p.name) + "\"";
        line += " " + std::string(PropertyTypeName(p.type));
        if (p.hasValue) {
            switch (p.type) {
                case PropertyType::String: line += " \"" + Utf8(p.text) + "\""; break;
                case PropertyType::Integer: line += " " + std::to_string(p.integer); break;
                case PropertyType::Float:
                case PropertyType::DateTime: line += " " + std::to_string(p.number); break;
                case PropertyType::Boolean: line += p.boolean ? " true" : " false"; break;
            }
        } else {
            line += " -";
        }
        if (!p.complete) line += " incomplete";
        lines.push_back(line);
    }
    void OnPropertiesEnd() override { lines.push_back("properties end"); }
    void OnSheet(std::u16string_view name) override { lines.push_back("sheet \"" + Utf8(name) + "\""); }
    void OnCell(std::u16string_view text) override { lines.push_back("cell \"" + Utf8(text) + "\""); }
    void OnHeaderFooter(std::u16string_view units) override {
        lines.push_back("hf \"" + HeaderFooterUtf8(units) + "\"");
    }
    std::vector<std::string> lines;
};

// Sheet text calls in a short script: "T:text" a text run, "C:text" one
// SOEmitChar per unit, "F" the field code, "B1"/"B11"/"B2" breaks, "E" the
// error report.
void Play(Recognizer& recognizer, const std::vector<std::string>& script) {
    for (const auto& step : script) {
        if (step.rfind("T:", 0) == 0) {
            const std::u16string units = Utf16(step.substr(2));
            recognizer.Text(units, SsFilterCharSet);
        } else if (step.rfind("C:", 0) == 0) {
            for (const char16_t unit : Utf16(step.substr(2))) recognizer.Char(unit);
        } else if (step == "F") {
            recognizer.Char(SsHeaderFieldCode);
        } else if (step[0] == 'B') {
            recognizer.Break(static_cast<uint32_t>(std::stoul(step.substr(1))), 0);
        } else if (step == "E") {
            recognizer.ReportError(SsErrorReadFailed);
        }
    }
}

struct TextCase {
    const char* name;
    std::vector<std::string> script;
    std::vector<std::string> items;
};

TEST(Recognizer, TellsSheetNamesCellsAndHeadersApartByWhatFollows) {
    const TextCase cases[] = {
        {"sheet then cells", {"T:Sales", "B1", "T:Region", "B1", "B11", "T:North", "B1", "B11", "B2"},
         {"sheet \"Sales\"", "cell \"Region\"", "cell \"North\""}},
        {"empty sheet before the next", {"T:One", "B1", "T:Two", "B1", "T:x", "B1", "B11", "B2"},
         {"sheet \"One\"", "sheet \"Two\"", "cell \"x\""}},
        {"empty cell", {"T:S", "B1", "T:", "B1", "B11", "B2"}, {"sheet \"S\"", "cell \"\""}},
        {"sheet without a name", {"T:", "B1", "T:a", "B1", "B11", "B2"}, {"sheet \"\"", "cell \"a\""}},
        {"cell text in pieces", {"T:ab", "T:cd", "T:", "B1", "B11", "B2"}, {"cell \"abcd\""}},
        {"header with field codes", {"T:S", "B1", "F", "C:Page ", "F", "C: of ", "F", "B1", "B2"},
         {"sheet \"S\"", "hf \"[field]Page [field] of [field]\""}},
        {"empty header right after the name", {"T:S", "B1", "B1", "B2"}, {"sheet \"S\"", "hf \"\""}},
        {"header then next sheet", {"C:x", "B1", "T:Next", "B1", "B2"}, {"hf \"x\"", "sheet \"Next\""}},
        {"last sheet name at the end", {"T:a", "B1", "B11", "T:Last", "B1", "B2"}, {"cell \"a\"", "sheet \"Last\""}},
        {"name before a reader failure", {"T:S", "B1", "E"}, {"sheet \"S\""}},
        {"cells before any sheet name", {"T:a", "B1", "B11"}, {"cell \"a\""}},
        {"cell break alone", {"B11"}, {"cell \"\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineSink sink;
        Recognizer recognizer(sink);
        Play(recognizer, c.script);
        recognizer.EndDocument();
        EXPECT_EQ(sink.lines, c.items);
    }
}

TEST(Recognizer, JoinsASurrogatePairSplitBetweenRuns) {
    LineSink sink;
    Recognizer recognizer(sink);
    const char16_t high = 0xD83C, low = 0xDF63;
    recognizer.Text(std::u16string_view(&high, 1), SsFilterCharSet);
    recognizer.Text(std::u16string_view(&low, 1), SsFilterCharSet);
    recognizer.Break(SsBreakText, 0);
    recognizer.Break(SsBreakCell, 0);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "cell \"\xF0\x9F\x8D\xA3\"");
}

TEST(Recognizer, EndsAReadAfterTheChosenNumberOfCells) {
    LineSink sink;
    Recognizer recognizer(sink);
    recognizer.SetCellsPerRead(2);
    std::vector<uint16_t> answers;
    for (int i = 0; i < 5; ++i) {
        recognizer.Text(u"x", SsFilterCharSet);
        recognizer.Break(SsBreakText, 0);
        answers.push_back(recognizer.Break(SsBreakCell, 0));
    }
    EXPECT_EQ(answers, (std::vector<uint16_t>{0, Recognizer::StopAnswer, 0, Recognizer::StopAnswer, 0}));
    EXPECT_EQ(recognizer.Cells(), 5u);
}

TEST(Recognizer, StopsAtTheNextCellOnceCancelled) {
    LineSink sink;
    Recognizer recognizer(sink);
    std::atomic<bool> cancel{false};
    recognizer.SetCancel(&cancel);
    EXPECT_EQ(recognizer.Break(SsBreakCell, 0), 0);
    EXPECT_TRUE(recognizer.KeepReading());
    cancel = true;
    EXPECT_EQ(recognizer.Break(SsBreakCell, 0), Recognizer::StopAnswer);
    EXPECT_FALSE(recognizer.KeepReading());
}

// The property tag protocol, call by call.
class PropertyScript {
public:
    explicit PropertyScript(Recognizer& r) : r_(r) {}
    PropertyScript& Open(uint32_t tagId) {
        id_ = tagId;
        r_.OpenTag(SsPropertyTag, tagId, &id_);
        return *this;
    }
    PropertyScript& Name(const std::u16string& name) {
        r_.OpenTag(SsPropertyNameTag, id_, &id_);
        for (const char16_t unit : name) r_.Char(unit);
        r_.CloseTag(SsPropertyNameTag, SsCloseAnyTagId);
        return *this;
    }
    PropertyScript& Text(const std::u16string& text) {
        r_.Text(text, SsFilterCharSet);
        return *this;
    }
    PropertyScript& Format(uint32_t formatId) {
        r_.OpenTag(SsFormatTag, formatId, nullptr);
        for (int i = 0; i < 13; ++i) r_.FormatCode(257);
        r_.Char(32);  // the date format's literal space
        r_.CloseTag(SsFormatTag, formatId);
        r_.ApplyFormat(SsApplyFormatKind, 0, formatId);
        return *this;
    }
    PropertyScript& Int(int32_t value) {
        r_.Value(SsValueInt32, 0, &value);
        return *this;
    }
    PropertyScript& Double(double value) {
        r_.Value(SsValueDouble, 0, &value);
        return *this;
    }
    PropertyScript& Special(uint32_t code) {
        r_.SpecialCode(code);
        return *this;
    }
    PropertyScript& DateSetup() {
        r_.DateSetup(SsDateSetupA, SsDateSetupB, 0, nullptr);
        return *this;
    }
    PropertyScript& Close() {
        r_.CloseTag(SsPropertyTag, SsCloseAnyTagId);
        return *this;
    }

private:
    Recognizer& r_;
    uint32_t id_ = 0;
};

TEST(Recognizer, ReadsEveryKindOfPropertyValue) {
    LineSink sink;
    Recognizer recognizer(sink);
    PropertyScript p(recognizer);
    p.Open(SsPropTitle).Text(u"Quarterly sales").Close();
    p.Open(SsPropPages).Format(SsIntegerFormatId).Int(-45).Close();
    p.Open(500).Name(u"Project code").Text(u"SE-1843").Close();
    p.Open(501).Name(u"Reviewed").Special(SsBooleanTrueCode).Close();
    p.Open(502).Name(u"Draft").Special(SsBooleanFalseCode).Close();
    p.Open(503).Name(u"Target").Format(SsFloatFormatId).Double(1250000.5).Close();
    p.Open(504).Name(u"Due").DateSetup().Format(SsDateTimeFormatId).Double(2460492.625).Close();
    p.Open(SsPropCompany).Close();
    p.Open(505).Name(u"Bad float").Format(SsFloatFormatId).Close();
    recognizer.Entered("VwStreamSection", 0);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "property 6 string \"Quarterly sales\"",
                              "property 21 integer -45",
                              "property 500 \"Project code\" string \"SE-1843\"",
                              "property 501 \"Reviewed\" boolean true",
                              "property 502 \"Draft\" boolean false",
                              "property 503 \"Target\" float 1250000.500000",
                              "property 504 \"Due\" datetime 2460492.625000",
                              "property 61 string -",
                              "property 505 \"Bad float\" float -",
                              "properties end",
                          }));
}

TEST(Recognizer, KeepsAPropertyTheFilterNeverClosed) {
    // A failed content read leaves the tag open; the next property opens
    // all the same, and the section's end closes the last one.
    LineSink sink;
    Recognizer recognizer(sink);
    PropertyScript p(recognizer);
    p.Open(500).Name(u"Lost");
    p.Open(SsPropTitle).Text(u"T").Close();
    p.Open(SsPropAuthor);
    recognizer.Entered("VwStreamSection", 0);
    recognizer.Text(u"Sheet1", SsFilterCharSet);
    recognizer.Break(SsBreakText, 0);
    recognizer.EndDocument();
    EXPECT_EQ(sink.lines, (std::vector<std::string>{
                              "property 500 \"Lost\" string - incomplete",
                              "property 6 string \"T\"",
                              "property 4 string - incomplete",
                              "properties end",
                              "sheet \"Sheet1\"",
                          }));
}

TEST(Recognizer, KeepsNameUnitsAsSentAndCharsOutOfTheSheetText) {
    LineSink sink;
    Recognizer recognizer(sink);
    PropertyScript p(recognizer);
    // A decoded escape can be any unit, a NUL included.
    p.Open(500).Name(std::u16string(u"a") + u'\0' + u"b").Text(u"v").Close();
    recognizer.Entered("VwStreamSection", 0);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], std::string("property 500 \"a") + '\0' + "b\" string \"v\"");
}

TEST(NumberedPropertyName, NamesEveryPropertyTheFilterSends) {
    struct Case {
        uint32_t id;
        const char* name;
    };
    const Case cases[] = {{1, "description"},  {2, "keywords"},          {3, "last_author"},
                          {4, "author"},       {5, "subject"},           {6, "title"},
                          {16, "category"},    {20, "characters"},       {21, "pages"},
                          {22, "words"},       {23, "created"},          {28, "total_time"},
                          {33, "last_printed"}, {48, "revision"},        {52, "app_name"},
                          {60, "manager"},     {61, "company"},          {62, "last_saved"},
                          {65, "lines"},       {66, "paragraphs"},       {71, "characters_with_spaces"},
                          {162, "version"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(NumberedPropertyName(c.id), c.name);
    }
    EXPECT_TRUE(NumberedPropertyName(7).empty());
}

}  // namespace
}  // namespace sheetstream::cli
