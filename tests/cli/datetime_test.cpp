// Day numbers as ISO 8601 text, and back.
#include "cli/datetime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sheetstream::cli {
namespace {

struct DayCase {
    const char* name;
    double dayNumber;
    const char* iso;
    // False where the filter's time of day lay outside the day (an offset
    // pushed it over midnight): the text names the same instant, but the
    // inverse sums another whole day and fraction, so the last bit may differ.
    bool exact = true;
};

// The filter's own worked examples, and the edges of the conversion.
constexpr DayCase DayCases[] = {
    {"unix epoch", 2440587.0, "1970-01-01T00:00:00Z"},
    {"2000-01-01", 2451544.0, "2000-01-01T00:00:00Z"},
    {"leap year march", 2451604.0, "2000-03-01T00:00:00Z"},
    {"1900 is no leap year", 2415079.0, "1900-03-01T00:00:00Z"},
    {"offset +60", 2456458.5625, "2013-06-15T13:30:00Z"},
    {"offset -300", 2456458.3125, "2013-06-15T07:30:00Z"},
    {"2100-02-28", 2488127.0, "2100-02-28T00:00:00Z"},
    {"2100-03-01", 2488128.0, "2100-03-01T00:00:00Z"},
    {"last second of 1999", 2451543.0 + 86399.0 / 86400.0, "1999-12-31T23:59:59Z"},
    {"first day of year 1", 1721425.0, "0001-01-01T00:00:00Z"},
    {"year 0", 1721424.0, "0000-12-31T00:00:00Z"},
    {"before year 0", 1721424.0 - 366.0, "-0001-12-31T00:00:00Z"},
    {"year 10000", 2440587.0 + 2932897.0, "+10000-01-01T00:00:00Z"},
    {"milliseconds kept", 2440587.0 + 0.5 / 86400.0, "1970-01-01T00:00:00.500Z"},
    {"negative fraction from an offset", 2451544.0 - 3600.0 / 86400.0, "1999-12-31T23:00:00Z", false},
    {"carried past midnight", 2451544.0 + 90000.0 / 86400.0, "2000-01-02T01:00:00Z", false},
};

TEST(IsoFromDayNumber, MatchesTheCalendar) {
    for (const auto& c : DayCases) {
        SCOPED_TRACE(c.name);
        const auto iso = IsoFromDayNumber(c.dayNumber);
        ASSERT_TRUE(iso.has_value());
        EXPECT_EQ(*iso, c.iso);
    }
}

TEST(IsoFromDayNumber, RoundTripsToTheSameDouble) {
    for (const auto& c : DayCases) {
        SCOPED_TRACE(c.name);
        const auto back = DayNumberFromIso(c.iso);
        ASSERT_TRUE(back.has_value());
        // The filter computes the whole day plus seconds / 86400; so does
        // the inverse, so the value comes back bit for bit.
        if (c.exact) {
            EXPECT_EQ(*back, c.dayNumber);
        } else {
            EXPECT_NEAR(*back, c.dayNumber, 1e-9);
        }
    }
}

TEST(IsoFromDayNumber, RoundsToTheNearestSecondWithinAMillisecond) {
    const double justUnder = 2451544.0 + (43200.0 - 0.0001) / 86400.0;
    EXPECT_EQ(IsoFromDayNumber(justUnder), "2000-01-01T12:00:00Z");
    const double rollsOver = 2451544.0 + (86400.0 - 0.0001) / 86400.0;
    EXPECT_EQ(IsoFromDayNumber(rollsOver), "2000-01-02T00:00:00Z");
}

TEST(IsoFromDayNumber, RefusesWhatHasNoDate) {
    EXPECT_FALSE(IsoFromDayNumber(std::nan("")).has_value());
    EXPECT_FALSE(IsoFromDayNumber(HUGE_VAL).has_value());
    EXPECT_FALSE(IsoFromDayNumber(1e12).has_value());
    EXPECT_FALSE(IsoFromDayNumber(-1e12).has_value());
}

TEST(DayNumberFromIso, RejectsOtherText) {
    for (const char* text : {"", "2000-01-01", "2000-01-01T00:00:00", "2000-13-01T00:00:00Z",
                             "2000-01-01T00:00:00+01:00", "2000-01-01T00:00:00.5Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DayNumberFromIso(text).has_value());
    }
}

}  // namespace
}  // namespace sheetstream::cli
