// Day numbers as ISO 8601 text, and back.
#include "render/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace sheetstream::cli {
namespace {

// Days since 1970-01-01 from a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}


// The inverse of IsoFromDayNumber, to check round trips: accepts exactly
// what it writes.
std::optional<double> DayNumberFromIso(const std::string& iso) {
    long long year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    int consumed = 0;
    const char* text = iso.c_str();
    int sign = 1;
    if (*text == '+' || *text == '-') {
        sign = *text == '-' ? -1 : 1;
        ++text;
    }
    if (std::sscanf(text, "%lld-%2u-%2uT%2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6) {
        return std::nullopt;
    }
    text += consumed;
    if (*text == '.') {
        int more = 0;
        if (std::sscanf(text, ".%3u%n", &millis, &more) != 1 || more != 4) return std::nullopt;
        text += more;
    }
    if (text[0] != 'Z' || text[1] != '\0') return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const int64_t days = DaysFromCivil(sign * year, month, day);
    // The filter's own arithmetic: the whole day number, then one division
    // and one addition for the time of day.
    const double seconds = hour * 3600.0 + minute * 60.0 + second + millis / 1000.0;
    return (static_cast<double>(days) + UnixEpochDayNumber) + seconds / 86400.0;
}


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
