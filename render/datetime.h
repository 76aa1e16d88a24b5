// Date-time properties arrive as day numbers; the CLI shows them in ISO 8601.
#pragma once

#include <optional>
#include <string>

namespace sheetstream::cli {

// The day number of 1970-01-01T00:00:00Z: a day number is the day's
// proleptic Gregorian ordinal (1 January of the year 1 is day 1) plus
// 1721424, plus the time of day as a fraction.
inline constexpr double UnixEpochDayNumber = 2440587.0;

// "2013-06-15T13:30:00Z": UTC, to the nearest second, or with milliseconds
// when the time is not a whole second. Years outside 0000 to 9999 are
// written with a sign and at least four digits. Empty for a value that is
// not finite or lies beyond a million years either way.
std::optional<std::string> IsoFromDayNumber(double dayNumber);

}  // namespace sheetstream::cli
