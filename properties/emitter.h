// The property emitter: one document property as a tagged, typed value in
// the host's tag protocol. The conversions it does itself (hex digits, name
// escapes, integers, day numbers) are pure and live here, so they can be
// checked on their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"

namespace sheetstream::properties {

// Value kinds, the emitter's kind argument. Any other value is a string.
enum PropertyKind : uint16_t {
    PropString = 1,
    PropDateTime = 2,
    PropInteger = 3,
    PropFloat = 4,
    PropBoolean = 5,
};

// The property identifier of a property that goes out under a name.
inline constexpr uint32_t NamedPropertyId = SsPropNamed;
inline constexpr uint32_t NamedTagBase = SsNamedTagBase;

// 0 to 15 for a hexadecimal digit of either case, 0xFFFFFFFF for any other unit.
constexpr uint32_t HexDigitValue(uint16_t unit) noexcept {
    if (unit >= u'0' && unit <= u'9') return unit - u'0';
    if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10u;
    if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10u;
    return 0xFFFFFFFFu;
}

// Hands each unit of a property name to emit, with every "_xHHHH_" escape
// as the one code it names. An underscore that opens no complete escape is
// itself, and the scan goes on at the very next unit. Positions are
// size_t: a name of 65536 units or more goes out whole, no unit read twice.
template <class Emit>
constexpr void DecodeName(std::u16string_view name, Emit&& emit) noexcept {
    constexpr size_t EscapeUnits = 7;
    size_t i = 0;
    while (i < name.size()) {
        if (name[i] == u'_' && i + EscapeUnits - 1 < name.size() && name[i + 1] == u'x' &&
            name[i + 6] == u'_') {
            uint32_t code = 0;
            bool digits = true;
            for (size_t d = 2; d < 6 && digits; ++d) {
                const uint32_t digit = HexDigitValue(name[i + d]);
                digits = digit != 0xFFFFFFFFu;
                code = code << 4 | digit;
            }
            if (digits) {
                emit(static_cast<uint16_t>(code));
                i += EscapeUnits;
                continue;
            }
        }
        emit(static_cast<uint16_t>(name[i]));
        i += 1;
    }
}

// The integer value of a text: an optional leading minus, then decimal
// digits up to the first other unit, in 32-bit arithmetic that wraps.
// Never fails: a text with no digit where the number starts is 0.
constexpr int32_t IntegerValue(std::u16string_view text) noexcept {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == u'-';
    if (negative) i = 1;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

constexpr bool IsLeapYear(int32_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The host's day number of a date-time record: the proleptic Gregorian
// ordinal plus 1721424 (one less than the Julian Day Number), with the time
// of day as the fraction. The offset is added to the minute; the reader's
// record carries the correction to UTC, so the result is the UTC instant.
// Nothing brings the fraction into [0, 1). Every month past the twelfth
// counts as a whole year of months, never more than the table holds.
constexpr double DayNumber(const UTXMLDateTime& record) noexcept {
    std::array<uint16_t, 12> monthLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int32_t month = record.month;
    const int32_t year = record.year;
    if (month > 2 && IsLeapYear(year)) monthLengths[1] = 29;

    int32_t precedingDays = 0;
    for (int32_t m = 0; m < month - 1 && m < 12; ++m) precedingDays += monthLengths[m];

    // Within 32 bits for every record: |year| < 2^15, so the products stay
    // below 2^24, and hour * 3600 below 2^28.
    const int32_t priorYear = year - 1;
    const int32_t whole = priorYear * 365 + 1721424 + precedingDays +
                          (priorYear / 400 - priorYear / 100 + priorYear / 4) + record.day;
    const int32_t seconds = (record.offsetMinutes + record.minute) * 60 + record.hour * 3600 + record.second;
    return static_cast<double>(whole) + static_cast<double>(seconds) / 86400.0;
}

// Emits one property: opens its tag (a named property also sends its name,
// decoded when decodeName is non-zero, and takes the next tag id from
// customCount), reads the element's text once into the text buffer, sends
// the value by kind and closes the tag. 0, or SsPropertyReadFailed when the
// content read failed; the tag is closed either way.
[[nodiscard]] uint16_t EmitProperty(uint32_t propertyId, uint16_t kind, uint32_t decodeName, const SsChar16* name,
                                    ProcBlock& proc) noexcept;

}  // namespace sheetstream::properties
