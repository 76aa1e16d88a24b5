// UTF-16 to UTF-8, the line escaping and the header and footer rendering.
#include "render/text.h"

#include <gtest/gtest.h>

#include "support/text.h"

#include "render/json_writer.h"

namespace sheetstream::cli {
namespace {

using test::Utf16;

struct Utf8Case {
    const char* name;
    std::u16string units;
    std::string utf8;
};

TEST(Utf8, PairsSurrogatesAndReplacesLoneOnes) {
    const Utf8Case cases[] = {
        {"ascii", u"Sales", "Sales"},
        {"two-byte", u"Z\u00FCrich", "Z\xC3\xBCrich"},
        {"three-byte", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"pair", u"\U0001F363", "\xF0\x9F\x8D\xA3"},
        {"lone high at end", std::u16string(u"a") + char16_t(0xD83C), "a\xEF\xBF\xBD"},
        {"lone low", std::u16string(1, char16_t(0xDF63)) + u"b", "\xEF\xBF\xBD" "b"},
        {"high then high", std::u16string{char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDF63)},
         "\xEF\xBF\xBD\xF0\x9F\x8D\xA3"},
        {"nul kept", std::u16string(1, u'\0'), std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8(c.units), c.utf8);
    }
}

TEST(Utf8, RoundTripsThroughUtf16) {
    const std::string text = "North & East \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8D\xA3";
    EXPECT_EQ(Utf8(Utf16(text)), text);
}

TEST(Utf16, ReplacesInvalidBytesOneAtATime) {
    EXPECT_EQ(Utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf16("\xC3"), u"\uFFFD");            // truncated sequence
    EXPECT_EQ(Utf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(Utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(LineEscaping, KeepsEveryItemOnOneLineAndIsReversible) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "Revenue", "Revenue"},
        {"newline", "a\nb", "a\\nb"},
        {"crlf", "a\r\nb", "a\\r\\nb"},
        {"tab", "a\tb", "a\\tb"},
        {"backslash first", "C:\\n", "C:\\\\n"},
        {"other control", std::string("\x07\x1F\x7F", 3), "\\x07\\x1F\\x7F"},
        {"nul", std::string(1, '\0'), "\\x00"},
        {"utf-8 untouched", "Z\xC3\xBCrich", "Z\xC3\xBCrich"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        AppendLineEscaped(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(HeaderFooterUtf8, ShowsEveryFieldCodeAsThePlaceholder) {
    // "&CPage &P of &N" as the filter sends it.
    const std::u16string units = u"\x0EPage \x0E of \x0E";
    EXPECT_EQ(HeaderFooterUtf8(units), "[field]Page [field] of [field]");
    EXPECT_EQ(HeaderFooterUtf8(u"&&"), "&&");
    EXPECT_EQ(HeaderFooterUtf8(u""), "");
    EXPECT_EQ(HeaderFooterUtf8(u"\x0E\x0E"), "[field][field]");
}

struct JsonStringCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(JsonString, EscapesWhatJsonAndJavaScriptNeed) {
    const JsonStringCase cases[] = {
        {"plain", "abc", "\"abc\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"other controls", std::string("\x01\x1F", 2), "\"\\u0001\\u001f\""},
        {"nul", std::string(1, '\0'), "\"\\u0000\""},
        {"del kept", "\x7F", "\"\x7F\""},
        {"slash kept", "a/b", "\"a/b\""},
        {"line separators", "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"other E2 80 kept", "\xE2\x80\x94", "\"\xE2\x80\x94\""},
        {"non-ascii kept", "\xE6\x97\xA5", "\"\xE6\x97\xA5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        AppendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonNumber, WritesTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{1250000.5, "1250000.5"}, {-0.25, "-0.25"}, {98500, "98500"},
                          {0.1, "0.1"},             {1e300, "1e+300"}, {2456458.5625, "2456458.5625"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        AppendJsonNumber(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    AppendJsonNumber(out, std::numeric_limits<double>::quiet_NaN());
    AppendJsonNumber(out, std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "nullnull");
}

TEST(JsonWriter, NestsWithCommasInCompactAndPrettyForms) {
    for (const bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        std::string out;
        JsonWriter json(out, pretty);
        json.BeginObject();
        json.Key("a");
        json.BeginArray();
        json.Int(1);
        json.RawNumber("123456789012345678901234567890");
        json.Bool(false);
        json.Null();
        json.EndArray();
        json.Key("b");
        json.BeginObject();
        json.EndObject();
        json.Key("c");
        json.BeginArray();
        json.EndArray();
        json.EndObject();
        EXPECT_EQ(json.Depth(), 0u);
        if (pretty) {
            EXPECT_EQ(out, "{\n  \"a\": [\n    1,\n    123456789012345678901234567890,\n    false,\n    null\n  ],\n  \"b\": {},\n  \"c\": []\n}");
        } else {
            EXPECT_EQ(out, "{\"a\":[1,123456789012345678901234567890,false,null],\"b\":{},\"c\":[]}");
        }
    }
}


// The block steps against the unit loop they stand in for. A reference
// written a unit at a time: UTF-8 with pairs joined and lone halves as
// U+FFFD, then the byte-wise escapers.
std::string ReferenceUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendCodePoint(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            AppendCodePoint(out, high || low ? ReplacementCharacter : char32_t(unit));
        }
    }
    return out;
}

template <textdetail::Escape Kind, bool Vector>
std::string Blocks(std::u16string_view text) {
    std::string out(text.size() * textdetail::RoomPerUnit<Kind>, '\0');
    out.resize(static_cast<size_t>(textdetail::PutUtf16<Kind, Vector>(out.data(), text) - out.data()));
    return out;
}

template <bool Vector>
void ExpectAllThreeMatch(std::u16string_view text) {
    using textdetail::Escape;
    const std::string utf8 = ReferenceUtf8(text);
    std::string line, json;
    AppendLineEscaped(line, std::string_view(utf8));
    AppendJsonString(json, std::string_view(utf8));
    EXPECT_EQ((Blocks<Escape::None, Vector>(text)), utf8);
    EXPECT_EQ((Blocks<Escape::Line, Vector>(text)), line);
    EXPECT_EQ('"' + (Blocks<Escape::Json, Vector>(text)) + '"', json);
}

// Every unit that sits on an edge of a step's test, at every position of
// runs from empty to three vector steps long, on a plain background; both
// the vector and the 64-bit word steps, which must agree with the unit loop.
TEST(TextBlocks, EveryStepGivesTheUnitLoopsBytes) {
    const char16_t edges[] = {0x00,   0x08,   0x09,   0x0A,   0x0D,   0x1F,   0x20,   u'"',   u'\\',  0x5B,
                              0x7E,   0x7F,   0x80,   0xFF,   0x100,  0x7FF,  0x800,  0x2028, 0x2029, 0x5C5C,
                              0x7F20, 0x8000, 0x8020, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFF80, 0xFFFF, SsHeaderFieldCode};
    for (size_t length = 0; length <= 26; ++length) {
        for (size_t at = 0; at < length; ++at) {
            for (const char16_t edge : edges) {
                std::u16string text(length, u'k');
                text[at] = edge;
                SCOPED_TRACE(testing::Message() << "length " << length << ", unit " << std::hex << unsigned(edge)
                                                << " at " << std::dec << at);
                ExpectAllThreeMatch<true>(text);
                ExpectAllThreeMatch<false>(text);
            }
        }
        // A pair split by every step boundary, and plain runs of each length.
        std::u16string text(length, u'q');
        ExpectAllThreeMatch<true>(text);
        ExpectAllThreeMatch<false>(text);
        if (length >= 2) {
            for (size_t at = 0; at + 1 < length; ++at) {
                std::u16string paired(length, u'z');
                paired[at] = 0xD83C, paired[at + 1] = 0xDF63;
                SCOPED_TRACE(testing::Message() << "pair at " << at << " of " << length);
                ExpectAllThreeMatch<true>(paired);
                ExpectAllThreeMatch<false>(paired);
            }
        }
    }
}

// Padded text takes the short step up to ShortUnits units; what it leaves
// past the end must never count, so every text is written over a longer one
// whose units were none of them plain. Lengths run past two pair steps so
// that the long loop's boundaries are crossed too.
TEST(TextBlocks, PaddedTextGivesTheSameBytesWhateverItsSlackHolds) {
    const char16_t edges[] = {0x00, 0x0A, 0x1F, u'"', u'\\', 0x7E, 0x7F, 0x80, 0x7FF, 0x2028, 0xD800, 0xDC00, 0xFFFF};
    PaddedUnits padded;
    const auto check = [&](const std::u16string& text) {
        padded.clear();
        padded.append(std::u16string(PaddedUnits::Slack + 48, u'\n'));
        padded.clear();
        padded.append(text);
        ASSERT_EQ(std::u16string_view(padded), text);
        const std::string utf8 = ReferenceUtf8(text);
        std::string line, json, expectedLine, expectedJson;
        AppendLineEscaped(line, padded);
        AppendJsonString(json, padded);
        AppendLineEscaped(expectedLine, std::string_view(utf8));
        AppendJsonString(expectedJson, std::string_view(utf8));
        EXPECT_EQ(line, expectedLine);
        EXPECT_EQ(json, expectedJson);
    };
    for (size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        check(std::u16string(length, u'p'));
        for (size_t at = 0; at < length; ++at) {
            for (const char16_t edge : edges) {
                std::u16string text(length, u'p');
                text[at] = edge;
                SCOPED_TRACE(testing::Message() << "unit " << std::hex << unsigned(edge) << " at " << std::dec << at);
                check(text);
            }
        }
    }
    // A run of units from other scripts, a pair, a line separator and a lone
    // half among them, at every position: the unit way keeps such a run.
    const std::u16string run = u"\u00E9\u20AC\U0001F600\u2028\xDC00\u0416";
    for (size_t length = run.size(); length <= 40; ++length) {
        for (size_t at = 0; at + run.size() <= length; ++at) {
            std::u16string text(length, u'r');
            text.replace(at, run.size(), run);
            SCOPED_TRACE(testing::Message() << "run at " << at << " of " << length);
            check(text);
            ExpectAllThreeMatch<true>(text);
            ExpectAllThreeMatch<false>(text);
        }
    }
    // Appended in pieces, a unit at a time and as runs, with a pair across
    // the pieces: the recognizer builds its texts so.
    padded.clear();
    padded.append(u"ab\xD83C");
    padded.push_back(0xDF63);
    padded.append(u"\tc");
    std::string line;
    AppendLineEscaped(line, padded);
    EXPECT_EQ(line, "ab\xF0\x9F\x8D\xA3\\tc");
    PaddedUnits other(std::u16string_view(u"x"));
    other.swap(padded);
    EXPECT_EQ(std::u16string_view(padded), u"x");
    EXPECT_EQ(other.size(), 6u);
    const PaddedUnits empty;
    line.clear();
    AppendLineEscaped(line, empty);
    EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace sheetstream::cli
