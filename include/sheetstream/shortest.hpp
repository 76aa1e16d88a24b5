/* The shortest text that reads back as the same double, spelled as
 * std::to_chars spells it (fixed or scientific, whichever is shorter, fixed
 * on a tie; "1e+20", "1e-07"), on every target: a C++ library without a
 * floating-point to_chars (WebAssembly's) gives the same text as one with.
 * The digits come from double-conversion, so a user of this header links
 * it. Header-only, C++17; part of the host core (see host.hpp). */
#ifndef SHEETSTREAM_SHORTEST_HPP
#define SHEETSTREAM_SHORTEST_HPP

#include <double-conversion/double-to-string.h>

#include <cmath>
#include <cstddef>

namespace sheetstream {

// Room for the longest result: a sign, 17 digits, "0." and 5 zeros before
// them, or a point and "e-308".
inline constexpr size_t ShortestDoubleBytes = 32;

// Writes the text at `out` and answers its length; no NUL follows.
inline size_t ShortestDouble(double value, char* out) {
    size_t length = 0;
    if (std::signbit(value)) out[length++] = '-';
    if (std::isnan(value)) {
        out[length++] = 'n', out[length++] = 'a', out[length++] = 'n';
        return length;
    }
    if (std::isinf(value)) {
        out[length++] = 'i', out[length++] = 'n', out[length++] = 'f';
        return length;
    }
    char digits[ShortestDoubleBytes];
    bool negative = false;
    int digitCount = 0;
    int point = 0;  // the value is 0.digits times ten to this
    double_conversion::DoubleToStringConverter::DoubleToAscii(
        value, double_conversion::DoubleToStringConverter::SHORTEST, 0, digits, sizeof digits, &negative,
        &digitCount, &point);
    if (digitCount == 0) digits[digitCount++] = '0', point = 1;

    const int exponent = point - 1;
    const int magnitude = exponent < 0 ? -exponent : exponent;
    const int exponentDigits = magnitude >= 100 ? 3 : 2;
    const int scientificBytes = digitCount + (digitCount > 1 ? 1 : 0) + 2 + exponentDigits;
    int fixedBytes;
    if (point <= 0) {
        fixedBytes = 2 - point + digitCount;
    } else if (point < digitCount) {
        fixedBytes = digitCount + 1;
    } else {
        fixedBytes = point;
    }

    if (fixedBytes <= scientificBytes) {
        if (point <= 0) {
            out[length++] = '0';
            out[length++] = '.';
            for (int i = point; i < 0; ++i) out[length++] = '0';
            for (int i = 0; i < digitCount; ++i) out[length++] = digits[i];
        } else if (point < digitCount) {
            for (int i = 0; i < digitCount; ++i) {
                if (i == point) out[length++] = '.';
                out[length++] = digits[i];
            }
        } else {
            // A whole number written out in full shows every digit of the
            // double's exact value, as printf's %.0f would, not the shortest
            // digits padded with zeros: 2.26797932753915e17 is
            // 226797932753915008.
            double_conversion::DoubleToStringConverter::DoubleToAscii(
                value, double_conversion::DoubleToStringConverter::FIXED, 0, digits, sizeof digits, &negative,
                &digitCount, &point);
            for (int i = 0; i < point; ++i) out[length++] = i < digitCount ? digits[i] : '0';
        }
        return length;
    }
    out[length++] = digits[0];
    if (digitCount > 1) {
        out[length++] = '.';
        for (int i = 1; i < digitCount; ++i) out[length++] = digits[i];
    }
    out[length++] = 'e';
    out[length++] = exponent < 0 ? '-' : '+';
    if (exponentDigits == 3) out[length++] = static_cast<char>('0' + magnitude / 100);
    out[length++] = static_cast<char>('0' + magnitude / 10 % 10);
    out[length++] = static_cast<char>('0' + magnitude % 10);
    return length;
}

}  // namespace sheetstream

#endif
