// Day numbers to and from ISO 8601 text.
#include "render/datetime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace sheetstream::cli {
namespace {

constexpr int64_t MillisecondsPerDay = 86'400'000;
constexpr double LimitDays = 366.0 * 1'000'000;

// Days since 1970-01-01 to a proleptic Gregorian date: the era arithmetic
// keeps every step exact for negative days too.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::optional<std::string> IsoFromDayNumber(double dayNumber) {
    if (!std::isfinite(dayNumber)) return std::nullopt;
    const double sinceEpoch = dayNumber - UnixEpochDayNumber;
    if (std::fabs(sinceEpoch) > LimitDays) return std::nullopt;
    // Whole days first, so the fraction keeps all the precision the double
    // has; the filter's values are whole seconds, which this recovers exactly.
    const double wholeDays = std::floor(sinceEpoch);
    int64_t days = static_cast<int64_t>(wholeDays);
    int64_t ms = std::llround((sinceEpoch - wholeDays) * MillisecondsPerDay);
    if (ms >= MillisecondsPerDay) {
        ++days;
        ms -= MillisecondsPerDay;
    }
    int64_t year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    const int64_t seconds = ms / 1000;
    char buffer[64];
    int n;
    if (year >= 0 && year <= 9999) {
        n = std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
    } else {
        n = std::snprintf(buffer, sizeof buffer, "%c%04lld", year < 0 ? '-' : '+',
                          static_cast<long long>(year < 0 ? -year : year));
    }
    n += std::snprintf(buffer + n, sizeof buffer - n, "-%02u-%02uT%02lld:%02lld:%02lld", month, day,
                       static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                       static_cast<long long>(seconds % 60));
    if (ms % 1000 != 0) n += std::snprintf(buffer + n, sizeof buffer - n, ".%03lld", static_cast<long long>(ms % 1000));
    std::snprintf(buffer + n, sizeof buffer - n, "Z");
    return std::string(buffer);
}

}  // namespace sheetstream::cli
