// Builders for the recording host's lines of one property, so expected
// traces read as the property protocol rather than as strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sheetstream::test {

// The shortest text that reads back as the value, as the recording host prints it.
std::string DoubleText(double value);

// One `char` line per unit.
std::string Chars(std::u16string_view units);

// The open of a named property with its name tag, and of a numbered one.
std::string OpenNamed(uint32_t tagId, std::u16string_view name);
std::string OpenNumbered(uint32_t tagId);
extern const std::string ClosePropertyLine;

// Format definitions and values, uncollapsed.
extern const std::string IntegerFormat;
extern const std::string FloatFormat;
extern const std::string DateTimeFormat;
std::string TextValue(std::u16string_view text);  // nothing for an empty text
std::string IntegerValueLines(int32_t value);
std::string FloatValueLines(double value);
// A date-time's lines: its setup, its format and the day number whole + seconds / 86400.
std::string DateValueLines(double whole, double seconds);
std::string BooleanLines(bool value);

// Whole properties.
std::string Numbered(uint32_t propertyId, const std::string& valueLines);
std::string Named(uint32_t tagId, std::u16string_view name, const std::string& valueLines);

}  // namespace sheetstream::test
