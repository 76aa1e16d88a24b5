// The property emitter: its pure conversions (hex digits, name escapes,
// integers, day numbers) checked on their own, and EmitProperty called
// directly on a block of the recording host, reading from the scripted
// reader, so every value kind, name shape and read failure can be set up
// exactly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "properties/emitter.h"
#include "properties/expected_trace.h"
#include "support/scripted_reader.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

using properties::DayNumber;
using properties::DecodeName;
using properties::EmitProperty;
using properties::HexDigitValue;
using properties::IntegerValue;
using properties::NamedPropertyId;

// ---- HexDigitValue ----

TEST(HexDigitValue, GivesDigitValuesOfEitherCaseAndRefusesEveryOtherUnit) {
    const std::u16string_view digits = u"0123456789abcdef";
    const std::u16string_view upper = u"ABCDEF";
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
        uint32_t expected = 0xFFFFFFFFu;
        if (const size_t at = digits.find(static_cast<char16_t>(unit)); at != std::u16string_view::npos) {
            expected = static_cast<uint32_t>(at);
        } else if (const size_t up = upper.find(static_cast<char16_t>(unit)); up != std::u16string_view::npos) {
            expected = static_cast<uint32_t>(10 + up);
        }
        // Truncation to 16 bits must not make 0x10030 a digit: the argument is a unit.
        ASSERT_EQ(HexDigitValue(static_cast<uint16_t>(unit)), expected) << "unit " << unit;
    }
}

// ---- DecodeName ----

std::u16string Decoded(std::u16string_view name) {
    std::u16string out;
    DecodeName(name, [&out](uint16_t unit) { out += static_cast<char16_t>(unit); });
    return out;
}

struct NameCase {
    const char* label;
    std::u16string name;
    std::u16string decoded;
};

const NameCase NameCases[] = {
    {"one escape between words", u"Text_x0020_Prop", u"Text Prop"},
    {"several escapes", u"I_x0020_am_x0020_a_x0020_boolean", u"I am a boolean"},
    {"closing underscore is the last unit", u"ab_x0041_", u"abA"},
    {"exactly one escape", u"_x0041_", u"A"},
    {"six units", u"_x0041", u"_x0041"},
    {"fewer than seven units", u"_x04_", u"_x04_"},
    {"uppercase X", u"_X0041_", u"_X0041_"},
    {"a digit that is no hex digit", u"_x00G1_", u"_x00G1_"},
    {"a missing closing underscore", u"_x0041-", u"_x0041-"},
    {"two underscores before an escape", u"__x0041_", u"_A"},
    {"adjacent escapes", u"_x0041__x0042_", u"AB"},
    {"an escape's closing underscore opens nothing", u"_x0041_x0042_", u"Ax0042_"},
    {"scan continues at the next unit", u"_x_x0041_", u"_xA"},
    {"lowercase hex digits", u"_xabcd_", u"\uABCD"},
    {"uppercase hex digits", u"_xABCD_", u"\uABCD"},
    {"mixed case hex digits", u"_xAbCd_", u"\uABCD"},
    {"plain underscores", u"my_API_Token_Expiry", u"my_API_Token_Expiry"},
    {"non-ASCII name", u"my\u05D0Int", u"my\u05D0Int"},
    {"empty", u"", u""},
};

TEST(DecodeName, DecodesEveryEscapeShape) {
    for (const auto& c : NameCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Quote(Decoded(c.name)), Quote(c.decoded));
    }
}

TEST(DecodeName, SendsCodeZeroAndSurrogatesUnchanged) {
    EXPECT_EQ(Decoded(u"a_x0000_b"), std::u16string(u"a\0b", 3));
    const std::u16string pair = Decoded(u"_xD83C__xDF63_");
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0], 0xD83C);
    EXPECT_EQ(pair[1], 0xDF63);
    const std::u16string lone = Decoded(u"_xDC00_");
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0], 0xDC00);
}

TEST(DecodeName, DecodesNamesOfMoreThan65535UnitsWhole) {
    // With 16-bit positions the escape past 65536 would be missed and the
    // scan would wrap; the whole name must go out once.
    for (const size_t prefix : {size_t{65529}, size_t{65530}, size_t{65536}, size_t{70000}}) {
        SCOPED_TRACE(::testing::Message() << prefix << " units before the escape");
        std::u16string name(prefix, u'a');
        name += u"_x0041_";
        name += std::u16string(100, u'b');
        const std::u16string out = Decoded(name);
        ASSERT_EQ(out.size(), prefix + 1 + 100);
        EXPECT_EQ(out.substr(prefix - 1, 3), u"aAb");
        EXPECT_EQ(out.back(), u'b');
    }
}

// ---- IntegerValue ----

TEST(IntegerValue, ConvertsTheTextsAHostMeets) {
    struct Case {
        const char16_t* text;
        int32_t value;
    };
    constexpr Case cases[] = {
        {u"123", 123},
        {u"-45", -45},
        {u"+45", 0},
        {u" 45", 0},
        {u"12.9", 12},
        {u"1e3", 1},
        {u"", 0},
        {u"-", 0},
        {u"--5", 0},
        {u"007", 7},
        {u"0", 0},
        {u"-0", 0},
        {u"2147483647", 2147483647},
        {u"2147483648", -2147483647 - 1},
        {u"-2147483648", -2147483647 - 1},
        {u"4294967295", -1},
        {u"4294967296", 0},
        {u"-4294967295", 1},
        {u"99999999999", 1215752191},
        {u"12 34", 12},
        {u"\uFF11", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(IntegerValue(c.text), c.value);
    }
    // The length bounds the scan, not a terminator.
    EXPECT_EQ(IntegerValue(std::u16string_view(u"12345", 3)), 123);
    static_assert(IntegerValue(u"-45") == -45);
}

// ---- DayNumber ----

struct DayCase {
    const char* label;
    UTXMLDateTime record;  // month, day, year, offset, hour, minute, second
    double whole;
    double seconds;        // seconds of the fraction, over 86400
};

const DayCase DayCases[] = {
    {"1 January 2000", {1, 1, 2000, 0, 0, 0, 0}, 2451544, 0},
    {"1 March 2000, a leap year", {3, 1, 2000, 0, 0, 0, 0}, 2451604, 0},
    {"1 March 1900, no leap year", {3, 1, 1900, 0, 0, 0, 0}, 2415079, 0},
    {"15 June 2013 12:30 +60", {6, 15, 2013, 60, 12, 30, 0}, 2456458, 48600},
    {"15 June 2013 12:30 -300", {6, 15, 2013, -300, 12, 30, 0}, 2456458, 27000},
    {"28 February 2100", {2, 28, 2100, 0, 0, 0, 0}, 2488127, 0},
    {"1 March 2100, no leap year", {3, 1, 2100, 0, 0, 0, 0}, 2488128, 0},
    {"29 February 2000 does not look at the year", {2, 29, 2000, 0, 0, 0, 0}, 2451603, 0},
    {"1 March 2400, a leap year", {3, 1, 2400, 0, 0, 0, 0}, 2597701, 0},
    {"1 March 2024, a leap year", {3, 1, 2024, 0, 0, 0, 0}, 2460370, 0},
    {"1 March 2023", {3, 1, 2023, 0, 0, 0, 0}, 2460004, 0},
    {"31 December 1999 23:59:59", {12, 31, 1999, 0, 23, 59, 59}, 2451543, 86399},
    {"month 0 adds no month lengths", {0, 1, 2000, 0, 0, 0, 0}, 2451544, 0},
    {"month 1 adds no month lengths", {1, 1, 2000, 0, 0, 0, 0}, 2451544, 0},
    {"day 1 of month 13 of 1999 is 1 January 2000", {13, 1, 1999, 0, 0, 0, 0}, 2451544, 0},
    {"month 14 adds at most twelve months", {14, 1, 1999, 0, 0, 0, 0}, 2451544, 0},
    {"month 65535 adds at most twelve months", {65535, 1, 1999, 0, 0, 0, 0}, 2451544, 0},
    {"month 14 of a leap year counts February as 29", {14, 1, 2000, 0, 0, 0, 0}, 2451910, 0},
    {"1 January of the year 1", {1, 1, 1, 0, 0, 0, 0}, 1721425, 0},
    {"the zero record of a text that is no date-time", {0, 0, 0, 0, 0, 0, 0}, 1721059, 0},
    {"a negative offset just after midnight goes below W", {1, 1, 2000, -1, 0, 0, 30}, 2451544, -30},
    {"a positive offset late in the day carries past W + 1", {1, 1, 2000, 60, 23, 30, 0}, 2451544, 88200},
    {"all fields at their largest", {65535, 65535, 32767, 32767, 65535, 65535, 65535}, 13754859, 241889655},
    {"year and offset at their smallest", {0, 0, -32768, -32768, 0, 0, 0}, -10247207, -1966080},
};

TEST(DayNumber, FollowsTheHostsDayCount) {
    for (const auto& c : DayCases) {
        SCOPED_TRACE(c.label);
        // The division first, then one addition, exactly as the host expects.
        EXPECT_EQ(DoubleText(DayNumber(c.record)), DoubleText(c.whole + c.seconds / 86400.0));
    }
    static_assert(DayNumber({1, 1, 2000, 0, 0, 0, 0}) == 2451544.0);
    static_assert(DayNumber({6, 15, 2013, 60, 12, 30, 0}) == 2456458.5625);
}

// ---- EmitProperty, called directly ----

const std::string& Close = ClosePropertyLine;

std::string DateValue(double whole, double seconds) { return DateValueLines(whole, seconds); }

class EmitPropertyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host_.Open(), SsResultOk);
        host_.ClearTrace();
    }

    // Emits one property whose element holds pieces; the trace collapsed.
    std::string Emit(uint32_t propertyId, uint16_t kind, uint32_t decodeName, const char16_t* name,
                     std::vector<std::u16string> pieces, uint16_t contentCode = 0) {
        reader_.Stand(WithText(Start(0), std::move(pieces), contentCode));
        host_.ClearTrace();
        result_ = EmitProperty(propertyId, kind, decodeName, name, *host_.Block());
        return Collapse(host_.Trace());
    }

    ProcBlock& Block() { return *host_.Block(); }

    RecordingHost host_;
    ScriptedReader reader_{{}};
    uint16_t result_ = 0;
};

TEST_F(EmitPropertyTest, SendsAFirstNamedFloatPropertyInTheHostsOrder) {
    const std::string trace = Emit(NamedPropertyId, properties::PropFloat, 1, u"Counter", {u"-3.14"});
    EXPECT_EQ(trace, Collapse(OpenNamed(500, u"Counter") + FloatFormat + "value double -3.14\n" + Close));
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(Block().customCount, 1u);
    EXPECT_EQ(reader_.ContentReads(), 1);
}

struct KindCase {
    const char* label;
    uint16_t kind;
    std::u16string text;
    std::string value;  // what goes out between the open and the close
};

const KindCase KindCases[] = {
    {"string", properties::PropString, u"hello", "text \"hello\"\n"},
    {"empty string sends no run", properties::PropString, u"", ""},
    {"kind 0 is a string", 0, u"7", "text \"7\"\n"},
    {"kind 6 is a string", 6, u"7", "text \"7\"\n"},
    {"kind 0xFFFF is a string", 0xFFFF, u"1.5", "text \"1.5\"\n"},
    {"string keeps its spaces", properties::PropString, u" a b \n", "text \" a b \\n\"\n"},
    {"integer", properties::PropInteger, u"123", IntegerFormat + "value int 123\n"},
    {"negative integer", properties::PropInteger, u"-45", IntegerFormat + "value int -45\n"},
    {"integer wraps", properties::PropInteger, u"4294967295", IntegerFormat + "value int -1\n"},
    {"integer of no digits", properties::PropInteger, u"", IntegerFormat + "value int 0\n"},
    {"float", properties::PropFloat, u"1.2345", FloatFormat + "value double 1.2345\n"},
    {"float with white space", properties::PropFloat, u"\n  2\n", FloatFormat + "value double 2\n"},
    {"float that does not convert", properties::PropFloat, u"abc", FloatFormat},
    {"empty float", properties::PropFloat, u"", FloatFormat},
    {"boolean 1", properties::PropBoolean, u"1", "special 0x1012D\n"},
    {"boolean 0", properties::PropBoolean, u"0", "special 0x1012E\n"},
    {"boolean 2 is true", properties::PropBoolean, u"2", "special 0x1012D\n"},
    {"empty boolean", properties::PropBoolean, u"", "special 0x1012E\n"},
    {"boolean text true has no digit", properties::PropBoolean, u"true", "special 0x1012E\n"},
    {"date-time in UTC", properties::PropDateTime, u"2014-02-13T07:33:16Z", DateValue(2456701, 27196)},
    // 12:30 one hour ahead of UTC is 11:30 UTC.
    {"date-time ahead of UTC", properties::PropDateTime, u"2013-06-15T12:30:00+01:00", DateValue(2456458, 41400)},
    {"date-time behind UTC", properties::PropDateTime, u"2013-06-15T12:30:00-05:00", DateValue(2456458, 63000)},
    {"date only", properties::PropDateTime, u"2000-01-01", DateValue(2451544, 0)},
    {"date-time that is no date-time", properties::PropDateTime, u"soon", DateValue(1721059, 0)},
};

TEST_F(EmitPropertyTest, SendsEachKindOfValue) {
    for (const auto& c : KindCases) {
        SCOPED_TRACE(c.label);
        const std::string trace = Emit(SsPropTitle, c.kind, 0, nullptr, {c.text});
        EXPECT_EQ(trace, Collapse(OpenNumbered(6) + c.value + Close));
        EXPECT_EQ(result_, 0);
    }
    EXPECT_EQ(Block().customCount, 0u) << "numbered properties leave the counter alone";
}

TEST_F(EmitPropertyTest, DecodesNamesOnlyWhenAsked) {
    for (const auto& c : NameCases) {
        SCOPED_TRACE(c.label);
        const uint32_t tagId = SsNamedTagBase + Block().customCount;
        const std::string decoded = Emit(NamedPropertyId, properties::PropString, 1, c.name.c_str(), {});
        EXPECT_EQ(decoded, Collapse(OpenNamed(tagId, c.decoded) + Close));
        // Fixed names go out unit by unit as they are written.
        const std::string asWritten = Emit(NamedPropertyId, properties::PropString, 0, c.name.c_str(), {});
        EXPECT_EQ(asWritten, Collapse(OpenNamed(tagId + 1, c.name) + Close));
    }
}

TEST_F(EmitPropertyTest, SendsAnEmptyOrMissingNameAsAnEmptyNameTag) {
    EXPECT_EQ(Emit(NamedPropertyId, properties::PropString, 1, u"", {}), OpenNamed(500, u"") + Close);
    EXPECT_EQ(Emit(NamedPropertyId, properties::PropString, 1, nullptr, {}), OpenNamed(501, u"") + Close);
}

TEST_F(EmitPropertyTest, SendsANameOfMoreThan65535UnitsWhole) {
    std::u16string name(65540, u'a');
    name += u"_x0041_";
    name += std::u16string(4460, u'b');
    EXPECT_EQ(Emit(NamedPropertyId, properties::PropString, 1, name.c_str(), {u"v"}),
              "open property 500 data=500\nopen name 500 data=500\nchar 'a' x65540\nchar 'A'\n"
              "char 'b' x4460\nclose name 0xFFFFFFFF\ntext \"v\"\n" + Close);
}

TEST_F(EmitPropertyTest, NumbersNamedPropertiesFrom500AndLeavesNumberedOnesAlone) {
    std::string trace;
    trace += Emit(NamedPropertyId, properties::PropString, 0, u"Bytes", {});
    trace += Emit(SsPropTitle, properties::PropString, 1, u"ignored_x0020_name", {u"T"});
    trace += Emit(NamedPropertyId, properties::PropString, 1, u"a", {});
    trace += Emit(NamedPropertyId, properties::PropFloat, 1, u"b", {u"x"});
    EXPECT_EQ(trace, OpenNamed(500, u"Bytes") + Close + OpenNumbered(6) + "text \"T\"\n" + Close +
                         OpenNamed(501, u"a") + Close + Collapse(OpenNamed(502, u"b") + FloatFormat + Close));
    EXPECT_EQ(Block().customCount, 3u);
}

TEST_F(EmitPropertyTest, ClosesThePropertyWhenTheContentReadFails) {
    // An open tag that is never closed would corrupt the host's tag
    // structure for the rest of the document.
    EXPECT_EQ(Emit(SsPropAuthor, properties::PropString, 0, nullptr, {}, SsReaderMalformed),
              OpenNumbered(4) + Close);
    EXPECT_EQ(result_, SsPropertyReadFailed);

    for (const uint16_t kind : {properties::PropFloat, properties::PropDateTime, properties::PropBoolean}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind);
        const uint32_t tagId = SsNamedTagBase + Block().customCount;
        const std::string trace = Emit(NamedPropertyId, kind, 1, u"x_x0020_y", {u"1"}, SsReaderIoError);
        EXPECT_EQ(trace, OpenNamed(tagId, u"x y") + Close) << "no value after a failed read";
        EXPECT_EQ(result_, SsPropertyReadFailed);
    }
    EXPECT_EQ(Block().customCount, 3u) << "a failed property still takes its tag id";
}

TEST_F(EmitPropertyTest, UsesOnlyWhatOneContentReadDelivers) {
    const std::u16string first(SsTextBufferUnits, u'a');
    EXPECT_EQ(Emit(SsPropTitle, properties::PropString, 0, nullptr, {first, u"bbbb"}),
              OpenNumbered(6) + "text " + Quote(first) + "\n" + Close);
    EXPECT_EQ(reader_.ContentReads(), 1);
}

TEST_F(EmitPropertyTest, KeepsTheFloatTerminatorInsideTheBuffer) {
    // 1023 units convert whole; of 1024 the last unit gives way to the
    // terminator, so "0...01" of 1024 units is read as its 1023 zeros.
    struct Case {
        size_t units;
        const char* value;
    };
    for (const Case c : {Case{1, "1"}, Case{1023, "1"}, Case{1024, "0"}}) {
        SCOPED_TRACE(::testing::Message() << c.units << " units");
        std::u16string text(c.units - 1, u'0');
        text += u'1';
        EXPECT_EQ(Emit(SsPropTitle, properties::PropFloat, 0, nullptr, {text}),
                  Collapse(OpenNumbered(6) + FloatFormat + "value double " + c.value + "\n" + Close));
    }
}

TEST_F(EmitPropertyTest, ConvertsOnlyTheValuesOwnText) {
    // The reader writes no terminator; what an earlier value left in the
    // buffer must not become part of this one.
    struct Case {
        const char* label;
        uint16_t kind;
        std::u16string before;
        std::u16string text;
        std::string value;
    };
    const Case cases[] = {
        {"boolean after a longer number", properties::PropBoolean, u"01", u"0", "special 0x1012E\n"},
        {"empty boolean after a number", properties::PropBoolean, u"5", u"", "special 0x1012E\n"},
        {"date after a date-time", properties::PropDateTime, u"2024-03-01T10:00:00Z", u"2024-03-02",
         DateValue(2460371, 0)},
        {"float after a longer float", properties::PropFloat, u"1.5e3", u"1.5", FloatFormat + "value double 1.5\n"},
        {"boolean after 1024 units", properties::PropBoolean, std::u16string(SsTextBufferUnits, u'7'), u"0",
         "special 0x1012E\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        (void)Emit(SsPropTitle, properties::PropString, 0, nullptr, {c.before});
        EXPECT_EQ(Emit(SsPropTitle, c.kind, 0, nullptr, {c.text}), Collapse(OpenNumbered(6) + c.value + Close));
    }
    // A boolean of 1024 units converts from its first 1023.
    std::u16string longTrue(SsTextBufferUnits - 1, u'0');
    longTrue += u'1';
    EXPECT_EQ(Emit(SsPropTitle, properties::PropBoolean, 0, nullptr, {longTrue}),
              OpenNumbered(6) + "special 0x1012E\n" + Close);
}

TEST(EmitProperty, WorksWithAHostThatInstalledOnlyTheTagRoutines) {
    // Every other routine is the no-op, so the tags still balance.
    RecordingHost host({SsIdOpenTag, SsIdCloseTag});
    ScriptedReader reader({});
    ASSERT_EQ(host.Open(), SsResultOk);
    host.ClearTrace();
    reader.Stand(WithText(Start(0), {u"2013-06-15T12:30:00Z"}));
    EXPECT_EQ(EmitProperty(NamedPropertyId, properties::PropDateTime, 1, u"When", *host.Block()), 0);
    EXPECT_EQ(host.Trace(), Lines({"open property 500 data=500", "open name 500 data=500",
                                   "close name 0xFFFFFFFF", "open format 0xFFFFFFF1 data=null",
                                   "close format 0xFFFFFFF1", "close property 0xFFFFFFFF"}));
    EXPECT_EQ(host.BadUserWordCalls(), 0u);
}

}  // namespace
}  // namespace sheetstream::test
