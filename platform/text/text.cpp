// The utility library's text conversions (numbers and date-times from UTF-16
// text) and its two UTF-16-against-8-bit routines. Every routine gives a
// defined answer and a defined out-value for any text, since some callers
// never look at the answer.
#include <fast_float/fast_float.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "sheetstream/hostutil.h"

namespace {

// Any non-zero answer means "not converted"; the reader's malformed code is
// the one the library already gives for text it cannot take.
constexpr uint16_t Converted = SsReaderOk;
constexpr uint16_t Rejected = SsReaderMalformed;

// The most units a number text may have, surrounding white space included:
// the size of the filter's text buffer, so that every value it can hold
// converts, and a bound on the stack copy.
constexpr size_t MaxNumberUnits = SsTextBufferUnits;

// XML white space only: workbooks may pretty-print a value onto its own
// lines, but a no-break space or other Unicode space is part of the text.
constexpr bool IsXmlSpace(char16_t unit) noexcept {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

constexpr bool IsDigit(char16_t unit) noexcept { return unit >= u'0' && unit <= u'9'; }

constexpr const char16_t* SkipSpace(const char16_t* p) noexcept {
    while (IsXmlSpace(*p)) ++p;
    return p;
}

// The text up to its NUL, or null when no NUL comes within limit units;
// reads no unit past the limit.
std::u16string_view BoundedText(const char16_t* text, size_t limit) noexcept {
    for (size_t i = 0; i <= limit; ++i) {
        if (text[i] == 0) return {text, i};
    }
    return {};
}

std::u16string_view TrimSpace(std::u16string_view text) noexcept {
    while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A cursor over NUL-terminated text for the date-time grammar: every
// accessor stops at the NUL, so the parser needs no length.
class Cursor {
public:
    explicit Cursor(const char16_t* p) noexcept : p_(p) {}

    bool Take(char16_t unit) noexcept {
        if (*p_ != unit) return false;
        ++p_;
        return true;
    }

    // Exactly digitCount decimal digits.
    bool Digits(int digitCount, uint32_t& value) noexcept {
        uint32_t v = 0;
        for (int i = 0; i < digitCount; ++i) {
            if (!IsDigit(p_[0])) return false;
            v = v * 10 + static_cast<uint32_t>(p_[0] - u'0');
            ++p_;
        }
        value = v;
        return true;
    }

    void SkipDigits() noexcept {
        while (IsDigit(*p_)) ++p_;
    }

    char16_t Peek() const noexcept { return *p_; }
    void SkipSpace() noexcept { p_ = ::SkipSpace(p_); }
    bool AtEnd() const noexcept { return *p_ == 0; }

private:
    const char16_t* p_;
};

constexpr bool IsLeapYear(uint32_t year) noexcept {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr uint32_t DaysInMonth(uint32_t year, uint32_t month) noexcept {
    constexpr uint8_t Lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : Lengths[month - 1];
}

// The forms workbooks write, in XML Schema's date and dateTime shapes:
//   YYYY-MM-DD [ 'T' hh:mm:ss [ '.' digits ] ] [ 'Z' | ('+'|'-') hh:mm ]
// with XML white space around. Fractions of a second are dropped: the
// record holds whole seconds.
bool ParseDateTime(const char16_t* text, UTXMLDateTime& out) noexcept {
    Cursor in(text);
    in.SkipSpace();
    uint32_t year, month, day;
    if (!in.Digits(4, year) || !in.Take(u'-') || !in.Digits(2, month) || !in.Take(u'-') ||
        !in.Digits(2, day)) {
        return false;
    }
    // Year 0 is no year of the calendar the host counts in.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;

    uint32_t hour = 0, minute = 0, second = 0;
    if (in.Take(u'T')) {
        if (!in.Digits(2, hour) || !in.Take(u':') || !in.Digits(2, minute) || !in.Take(u':') ||
            !in.Digits(2, second)) {
            return false;
        }
        if (hour > 23 || minute > 59 || second > 59) return false;
        if (in.Take(u'.')) {
            if (!IsDigit(in.Peek())) return false;
            in.SkipDigits();
        }
    }

    // The record carries the correction that turns the written local time
    // into UTC, so that adding it to the minute gives the instant the text
    // names: "+01:00" is one hour ahead of UTC and gives -60.
    int32_t offset = 0;
    if (!in.Take(u'Z')) {
        const char16_t sign = in.Peek();
        if (sign == u'+' || sign == u'-') {
            in.Take(sign);
            uint32_t zoneHours, zoneMinutes;
            if (!in.Digits(2, zoneHours) || !in.Take(u':') || !in.Digits(2, zoneMinutes)) return false;
            if (zoneHours > 14 || zoneMinutes > 59 || (zoneHours == 14 && zoneMinutes != 0)) return false;
            const int32_t zone = static_cast<int32_t>(zoneHours * 60 + zoneMinutes);
            offset = sign == u'+' ? -zone : zone;
        }
    }
    in.SkipSpace();
    if (!in.AtEnd()) return false;

    out.month = static_cast<uint16_t>(month);
    out.day = static_cast<uint16_t>(day);
    out.year = static_cast<int16_t>(year);
    out.offsetMinutes = static_cast<int16_t>(offset);
    out.hour = static_cast<uint16_t>(hour);
    out.minute = static_cast<uint16_t>(minute);
    out.second = static_cast<uint16_t>(second);
    return true;
}

// A finite decimal number in the C locale's spelling, whatever the
// process's locale: fast_float's from_chars on an ASCII copy is exact,
// reads nothing but the copy, and is there on every target (WebAssembly's
// C++ library has no floating-point std::from_chars).
bool ParseDouble(const char16_t* text, double& value) noexcept {
    const std::u16string_view whole = BoundedText(text, MaxNumberUnits);
    if (whole.data() == nullptr) return false;
    std::u16string_view number = TrimSpace(whole);
    // XML Schema allows a leading plus; from_chars does not.
    if (number.size() > 1 && number.front() == u'+' && number[1] != u'-' && number[1] != u'+') {
        number.remove_prefix(1);
    }
    // Only digits or a point may follow the sign: from_chars would also take
    // "inf" and "nan", and no host expects a value that is not finite.
    const size_t first = !number.empty() && number.front() == u'-' ? 1 : 0;
    if (number.size() <= first || !(IsDigit(number[first]) || number[first] == u'.')) return false;

    char narrow[MaxNumberUnits];
    for (size_t i = 0; i < number.size(); ++i) {
        if (number[i] > 0x7F) return false;
        narrow[i] = static_cast<char>(number[i]);
    }
    const char* end = narrow + number.size();
    double parsed = 0;
    const auto [stop, error] = fast_float::from_chars(narrow, end, parsed, fast_float::chars_format::general);
    if (error != std::errc() || stop != end) return false;
    // Out of range either way (overflow, or digits not all zero that round
    // to zero) is refused rather than turned into something the text did
    // not say. The parser gives infinity or zero there without a word.
    if (!std::isfinite(parsed)) return false;
    if (parsed == 0) {
        for (const char* digit = narrow; digit != end && *digit != 'e' && *digit != 'E'; ++digit) {
            if (*digit >= '1' && *digit <= '9') return false;
        }
    }
    value = parsed;
    return true;
}

}  // namespace

extern "C" {

uint16_t UTXMLGetDouble(const SsChar16* text, double* value, uint32_t) {
    if (value == nullptr) return Rejected;
    *value = 0;
    if (text == nullptr) return Rejected;
    return ParseDouble(text, *value) ? Converted : Rejected;
}

// Leading XML white space, then decimal digits up to the first other unit,
// wrapping modulo 2^32 as the filter's own integer conversion does. No sign:
// "-1" and "+1" have no digit where the number starts.
uint16_t UTXMLGetDecDWord(const SsChar16* text, uint32_t* value, uint32_t) {
    if (value == nullptr) return Rejected;
    *value = 0;
    if (text == nullptr) return Rejected;
    const char16_t* p = SkipSpace(text);
    if (!IsDigit(*p)) return Rejected;
    uint32_t number = 0;
    for (; IsDigit(*p); ++p) number = number * 10u + static_cast<uint32_t>(*p - u'0');
    *value = number;
    return Converted;
}

uint16_t UTXMLGetDateTime(const SsChar16* text, UTXMLDateTime* value, uint32_t) {
    if (value == nullptr) return Rejected;
    // The filter uses the record without looking at the answer, so a text
    // that is no date-time must leave it all zeros, not half filled.
    *value = UTXMLDateTime{};
    if (text == nullptr) return Rejected;
    UTXMLDateTime parsed{};
    if (!ParseDateTime(text, parsed)) return Rejected;
    *value = parsed;
    return Converted;
}

SsChar16* UTwsstrcpy(SsChar16* destination, const char* source) {
    if (destination == nullptr) return destination;
    if (source == nullptr) source = "";
    SsChar16* out = destination;
    // Bytes are widened, not decoded: the callers' texts are ASCII.
    do {
        *out = static_cast<unsigned char>(*source);
        ++out;
    } while (*source++ != 0);
    return destination;
}

int32_t UTwsstrcmp(const SsChar16* text, const char* other) {
    if (text == nullptr) text = u"";
    if (other == nullptr) other = "";
    for (;; ++text, ++other) {
        const int32_t a = *text;
        const int32_t b = static_cast<unsigned char>(*other);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

}  // extern "C"
