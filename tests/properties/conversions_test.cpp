// The utility library's text conversions and UTF-16 routines, called
// directly: every answer, every out-value, and both sides of each bound.
#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cstring>
#include <string>

#include "sheetstream/hostutil.h"

namespace sheetstream::test {
namespace {

struct DoubleCase {
    const char16_t* text;
    bool converts;
    double value;
};

// Surrounding XML white space is accepted (workbooks may pretty-print a
// value onto its own lines); anything else around the number is not.
constexpr DoubleCase DoubleCases[] = {
    {u"1.2345", true, 1.2345},
    {u"-3.14", true, -3.14},
    {u"2", true, 2.0},
    {u"504252448", true, 504252448.0},
    {u"-1105890124", true, -1105890124.0},
    {u"+2.5", true, 2.5},
    {u"+.5", true, 0.5},
    {u".5", true, 0.5},
    {u"-.5", true, -0.5},
    {u"5.", true, 5.0},
    {u"1e3", true, 1000.0},
    {u"1E-3", true, 0.001},
    {u"007", true, 7.0},
    {u"-0", true, -0.0},
    {u"  1.5\n", true, 1.5},
    {u"\r\n\t-0.25 \t", true, -0.25},
    {u"0.1", true, 0.1},
    {u"2.2250738585072014e-308", true, 2.2250738585072014e-308},
    {u"4.9406564584124654e-324", true, 4.9406564584124654e-324},
    {u"1.7976931348623157e308", true, 1.7976931348623157e308},
    {u"", false, 0},
    {u"   ", false, 0},
    {u"1.5x", false, 0},
    {u"1,5", false, 0},
    {u"1 2", false, 0},
    {u"abc", false, 0},
    {u"inf", false, 0},
    {u"-INF", false, 0},
    {u"infinity", false, 0},
    {u"nan", false, 0},
    {u"NaN", false, 0},
    {u"0.nan", false, 0},
    {u"1e400", false, 0},
    {u"-1e400", false, 0},
    {u"1e-400", false, 0},
    {u"0x10", false, 0},
    {u"1e", false, 0},
    {u".", false, 0},
    {u"-", false, 0},
    {u"+", false, 0},
    {u"--1", false, 0},
    {u"+-1", false, 0},
    {u"++1", false, 0},
    {u"-+1", false, 0},
    {u"1.5\u00A0", false, 0},     // a no-break space is no XML white space
    {u"\uFF11", false, 0},        // fullwidth digit one
    {u"\u0663", false, 0},        // Arabic-Indic digit three
    {u"1\0junk", true, 1.0},       // the text ends at its NUL
};

TEST(UTXMLGetDouble, ConvertsExactlyOrRefuses) {
    for (const auto& c : DoubleCases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - DoubleCases));
        double value = 99.0;
        const uint16_t answer = UTXMLGetDouble(c.text, &value, 0);
        EXPECT_EQ(answer == 0, c.converts) << "answer " << answer;
        // Bit for bit: round-trip exact, and -0 stays -0.
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(c.value)) << value;
    }
}

TEST(UTXMLGetDouble, TakesTextUpToTheBufferCapacityAndNoMore) {
    // 1023 zeros and a one: the value tells whether the last unit was read.
    for (const size_t unitCount : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{100000}}) {
        SCOPED_TRACE(::testing::Message() << unitCount << " units");
        std::u16string text(unitCount - 1, u'0');
        text += u'1';
        double value = 99.0;
        const uint16_t answer = UTXMLGetDouble(text.c_str(), &value, 0);
        if (unitCount <= SsTextBufferUnits) {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(value, 1.0);
        } else {
            EXPECT_NE(answer, 0);
            EXPECT_EQ(value, 0.0);
        }
    }
    // White space counts toward the bound: the bound is on what is read.
    std::u16string padded = u" 1" + std::u16string(SsTextBufferUnits - 1, u' ');
    double value = 99.0;
    EXPECT_NE(UTXMLGetDouble(padded.c_str(), &value, 0), 0);
    EXPECT_EQ(value, 0.0);
}

TEST(UTXMLGetDouble, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
    double value = 0;
    const uint16_t point = UTXMLGetDouble(u"1.5", &value, 0);
    const double pointValue = value;
    const uint16_t comma = UTXMLGetDouble(u"1,5", &value, 0);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(point, 0);
    EXPECT_EQ(pointValue, 1.5);
    EXPECT_NE(comma, 0);
}

TEST(UTXMLGetDouble, RefusesNullArguments) {
    double value = 99.0;
    EXPECT_NE(UTXMLGetDouble(nullptr, &value, 0), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_NE(UTXMLGetDouble(u"1", nullptr, 0), 0);
}

struct DecDWordCase {
    const char16_t* text;
    bool converts;
    uint32_t value;
};

constexpr DecDWordCase DecDWordCases[] = {
    {u"1", true, 1},
    {u"0", true, 0},
    {u"007", true, 7},
    {u"  42", true, 42},
    {u"\n\t5", true, 5},
    {u"12abc", true, 12},
    {u"12.9", true, 12},
    {u"4294967295", true, 4294967295u},
    {u"4294967296", true, 0},   // wraps modulo 2^32
    {u"4294967297", true, 1},
    {u"99999999999", true, 1215752191u},
    {u"", false, 0},
    {u"   ", false, 0},
    {u"-1", false, 0},
    {u"+1", false, 0},
    {u"true", false, 0},
    {u"x1", false, 0},
    {u"\u00A01", false, 0},
    {u"\uFF11", false, 0},
};

TEST(UTXMLGetDecDWord, ReadsLeadingDigitsWithADefinedValue) {
    for (const auto& c : DecDWordCases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - DecDWordCases));
        uint32_t value = 0xEEEEEEEE;
        const uint16_t answer = UTXMLGetDecDWord(c.text, &value, 0);
        EXPECT_EQ(answer == 0, c.converts) << "answer " << answer;
        EXPECT_EQ(value, c.value);
    }
    uint32_t value = 0xEEEEEEEE;
    EXPECT_NE(UTXMLGetDecDWord(nullptr, &value, 0), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_NE(UTXMLGetDecDWord(u"1", nullptr, 0), 0);
}

struct DateTimeCase {
    const char16_t* text;
    bool converts;
    UTXMLDateTime record;  // month, day, year, offset, hour, minute, second
};

// The offset is the correction to UTC: a zone ahead of UTC gives a negative one.
constexpr DateTimeCase DateTimeCases[] = {
    {u"2024-03-01T10:00:00Z", true, {3, 1, 2024, 0, 10, 0, 0}},
    {u"2024-03-01T10:00:00.000", true, {3, 1, 2024, 0, 10, 0, 0}},
    {u"2024-03-01T10:00:59.999Z", true, {3, 1, 2024, 0, 10, 0, 59}},
    {u"2013-06-15T12:30:00+01:00", true, {6, 15, 2013, -60, 12, 30, 0}},
    {u"2013-06-15T12:30:00-05:30", true, {6, 15, 2013, 330, 12, 30, 0}},
    {u"2024-03-01T23:59:59.5+14:00", true, {3, 1, 2024, -840, 23, 59, 59}},
    {u"2024-03-01T00:00:00-12:00", true, {3, 1, 2024, 720, 0, 0, 0}},
    {u"2024-03-01", true, {3, 1, 2024, 0, 0, 0, 0}},
    {u"2024-03-01Z", true, {3, 1, 2024, 0, 0, 0, 0}},
    {u"2024-03-01+05:00", true, {3, 1, 2024, -300, 0, 0, 0}},
    {u"  2023-05-18T11:21:43Z\r\n", true, {5, 18, 2023, 0, 11, 21, 43}},
    {u"1967-03-09T16:30:00Z", true, {3, 9, 1967, 0, 16, 30, 0}},
    {u"0001-01-01T00:00:00Z", true, {1, 1, 1, 0, 0, 0, 0}},
    {u"9999-12-31T23:59:59Z", true, {12, 31, 9999, 0, 23, 59, 59}},
    {u"2000-02-29", true, {2, 29, 2000, 0, 0, 0, 0}},
    {u"2024-02-29", true, {2, 29, 2024, 0, 0, 0, 0}},
    {u"2023-02-29", false, {}},
    {u"2100-02-29", false, {}},
    {u"2024-04-31", false, {}},
    {u"2024-13-01", false, {}},
    {u"2024-00-10", false, {}},
    {u"2024-01-00", false, {}},
    {u"0000-01-01", false, {}},
    {u"24-03-01", false, {}},
    {u"2024-3-1", false, {}},
    {u"12024-03-01", false, {}},
    {u"2024-03-01T24:00:00", false, {}},
    {u"2024-03-01T10:60:00", false, {}},
    {u"2024-03-01T10:00:60", false, {}},
    {u"2024-03-01T10:00", false, {}},
    {u"2024-03-01T", false, {}},
    {u"2024-03-01 10:00:00", false, {}},
    {u"2024-03-01T10:00:00.", false, {}},
    {u"2024-03-01T10:00:00+0100", false, {}},
    {u"2024-03-01T10:00:00+01", false, {}},
    {u"2024-03-01T10:00:00+15:00", false, {}},
    {u"2024-03-01T10:00:00+14:30", false, {}},
    {u"2024-03-01T10:00:00+01:60", false, {}},
    {u"2024-03-01T10:00:00Zjunk", false, {}},
    {u"2024-03-01T10:00:00Z 1", false, {}},
    {u"2024-03-01T10:00:00z", false, {}},
    {u"", false, {}},
    {u"garbage", false, {}},
    {u"1", false, {}},
    {u"\uFF12024-03-01", false, {}},
};

void ExpectRecord(const UTXMLDateTime& actual, const UTXMLDateTime& expected) {
    EXPECT_EQ(actual.month, expected.month);
    EXPECT_EQ(actual.day, expected.day);
    EXPECT_EQ(actual.year, expected.year);
    EXPECT_EQ(actual.offsetMinutes, expected.offsetMinutes);
    EXPECT_EQ(actual.hour, expected.hour);
    EXPECT_EQ(actual.minute, expected.minute);
    EXPECT_EQ(actual.second, expected.second);
}

TEST(UTXMLGetDateTime, FillsTheRecordOrZeroesIt) {
    for (const auto& c : DateTimeCases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - DateTimeCases));
        UTXMLDateTime record;
        std::memset(&record, 0xAB, sizeof record);  // a stale record must not survive
        const uint16_t answer = UTXMLGetDateTime(c.text, &record, 0);
        EXPECT_EQ(answer == 0, c.converts) << "answer " << answer;
        ExpectRecord(record, c.record);
    }
}

TEST(UTXMLGetDateTime, RefusesNullArguments) {
    UTXMLDateTime record;
    std::memset(&record, 0xAB, sizeof record);
    EXPECT_NE(UTXMLGetDateTime(nullptr, &record, 0), 0);
    ExpectRecord(record, {});
    EXPECT_NE(UTXMLGetDateTime(u"2024-03-01", nullptr, 0), 0);
}

TEST(UTwsstrcpy, WidensEveryByteAndTheNul) {
    struct Case {
        const char* source;
        std::u16string expected;  // with its NUL
    };
    const Case cases[] = {
        {"Presentation Format", std::u16string(u"Presentation Format") + u'\0'},
        {"", std::u16string(1, u'\0')},
        {"\xE9\x7F\x80", std::u16string(u"\u00E9\u007F\u0080") + u'\0'},  // zero-extended, not sign-extended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        char16_t destination[32];
        std::fill(std::begin(destination), std::end(destination), u'\xEEEE');
        EXPECT_EQ(UTwsstrcpy(destination, c.source), destination);
        EXPECT_EQ(std::u16string(destination, c.expected.size()), c.expected);
        EXPECT_EQ(destination[c.expected.size()], u'\xEEEE') << "wrote past the NUL";
    }
}

TEST(UTwsstrcmp, ComparesUnitsWithZeroExtendedBytes) {
    struct Case {
        const char16_t* text;
        const char* other;
        int sign;
    };
    const Case cases[] = {
        {u"dateTime.tz", "dateTime.tz", 0},
        {u"", "", 0},
        {u"string", "strin", 1},
        {u"strin", "string", -1},
        {u"String", "string", -1},
        {u"float", "boolean", 1},
        {u"\u00E9", "\xE9", 0},
        {u"\u0100", "\xFF", 1},
        {u"\u007F", "\x80", -1},
    };
    const char16_t loneSurrogate[] = {0xD800, 0};
    EXPECT_GT(UTwsstrcmp(loneSurrogate, "z"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        const int32_t result = UTwsstrcmp(c.text, c.other);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << result;
    }
}

}  // namespace
}  // namespace sheetstream::test
