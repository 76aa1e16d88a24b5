/* Text as the hosts write it: UTF-16 from the filter to UTF-8, the escaping
 * that keeps one item on one line, and JSON string literals. Each routine
 * converts a whole run into room it makes once at the end of `out`, plain
 * ASCII a unit per step with no per-character append, so output keeps up
 * with the filter. Header-only, C++17; part of the host core (see host.hpp). */
#ifndef SHEETSTREAM_TEXT_HPP
#define SHEETSTREAM_TEXT_HPP

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheetstream/host.h"

namespace sheetstream {

// What a lone surrogate becomes: the filter never pairs surrogates, and a
// half pair has no UTF-8 form.
inline constexpr char32_t ReplacementCharacter = U'\uFFFD';

// The placeholder for a header or footer field code; the filter sends the
// same code for all ten, so which field it was is not known here.
inline constexpr std::string_view FieldPlaceholder = "[field]";

namespace textdetail {

// How one ASCII unit is written by each escaping: 0 as itself, otherwise the
// escape's character ('n' for "\n"), or 'x' / 'u' for a numeric escape.
struct AsciiClasses {
    std::array<char, 128> line{};
    std::array<char, 128> json{};
};

constexpr AsciiClasses MakeAsciiClasses() {
    AsciiClasses c{};
    for (int i = 0; i < 0x20; ++i) c.line[i] = 'x', c.json[i] = 'u';
    c.line[0x7F] = 'x';
    c.line['\\'] = '\\', c.line['\n'] = 'n', c.line['\r'] = 'r', c.line['\t'] = 't';
    c.json['"'] = '"', c.json['\\'] = '\\', c.json['\b'] = 'b', c.json['\f'] = 'f';
    c.json['\n'] = 'n', c.json['\r'] = 'r', c.json['\t'] = 't';
    return c;
}
inline constexpr AsciiClasses Classes = MakeAsciiClasses();

constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

inline char* PutCodePoint(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// Non-ASCII units from `i` on, one code point: a surrogate pair as one, a
// lone surrogate as U+FFFD. Returns the units it took.
inline size_t PutNonAscii(char*& p, std::u16string_view text, size_t i) {
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        p = PutCodePoint(p, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
        return 2;
    }
    p = PutCodePoint(p, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? ReplacementCharacter : char32_t(unit));
    return 1;
}

inline char* PutHexByte(char* p, unsigned value, const char* digits) {
    *p++ = digits[value >> 4];
    *p++ = digits[value & 0xF];
    return p;
}

// Grows `out` by at most `room` bytes, lets `write` fill them from the
// first new byte and returns where it stopped, then trims to what it wrote.
template <class Write>
inline void AppendInPlace(std::string& out, size_t room, Write write) {
    const size_t start = out.size();
    out.resize(start + room);
    char* const base = out.data();
    char* const end = write(base + start);
    out.resize(static_cast<size_t>(end - base));
}

// Which escaping a routine writes, so that one loop serves all three.
enum class Escape : uint8_t { None, Line, Json };

template <Escape Kind>
inline char* PutUtf16(char* p, std::u16string_view text) {
    static constexpr char Upper[] = "0123456789ABCDEF";
    static constexpr char Lower[] = "0123456789abcdef";
    const char16_t* const units = text.data();
    const size_t count = text.size();
    for (size_t i = 0; i < count;) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            const char kind = Kind == Escape::Line ? Classes.line[unit] : Kind == Escape::Json ? Classes.json[unit] : 0;
            if (kind == 0) {
                *p++ = static_cast<char>(unit);
            } else if (kind == 'x') {
                *p++ = '\\', *p++ = 'x';
                p = PutHexByte(p, unit, Upper);
            } else if (kind == 'u') {
                *p++ = '\\', *p++ = 'u', *p++ = '0', *p++ = '0';
                p = PutHexByte(p, unit, Lower);
            } else {
                *p++ = '\\', *p++ = kind;
            }
            ++i;
            continue;
        }
        // U+2028 and U+2029 end a line in JavaScript, so JSON meant to be
        // embedded there escapes them.
        if (Kind == Escape::Json && (unit == 0x2028 || unit == 0x2029)) {
            *p++ = '\\', *p++ = 'u', *p++ = '2', *p++ = '0', *p++ = '2', *p++ = unit == 0x2028 ? '8' : '9';
            ++i;
            continue;
        }
        i += PutNonAscii(p, text, i);
    }
    return p;
}

// The most bytes one unit can become: a BMP character is three, a pair four
// for its two units; "\xHH" four, "\u00HH" and "\u2028" six.
template <Escape Kind>
inline constexpr size_t RoomPerUnit = Kind == Escape::Json ? 6 : Kind == Escape::Line ? 4 : 3;

}  // namespace textdetail

// Appends one code point as UTF-8.
inline void AppendCodePoint(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(textdetail::PutCodePoint(bytes, c) - bytes));
}

// Appends `text` as UTF-8, pairing surrogates; a lone surrogate becomes U+FFFD.
inline void AppendUtf8(std::string& out, std::u16string_view text) {
    using namespace textdetail;
    AppendInPlace(out, text.size() * RoomPerUnit<Escape::None>, [&](char* p) { return PutUtf16<Escape::None>(p, text); });
}

inline std::string Utf8(std::u16string_view text) {
    std::string out;
    AppendUtf8(out, text);
    return out;
}

// For the line formats (text, TSV): backslash, line feed, carriage return
// and tab become \\ \n \r \t, every other C0 control and DEL \xHH, so that a
// cell never spans lines or columns and the escaping can be undone.
inline void AppendLineEscaped(std::string& out, std::string_view utf8) {
    using namespace textdetail;
    AppendInPlace(out, utf8.size() * 4, [&](char* p) {
        static constexpr char Upper[] = "0123456789ABCDEF";
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            const char kind = c < 0x80 ? Classes.line[c] : 0;
            if (kind == 0) {
                *p++ = ch;
            } else if (kind == 'x') {
                *p++ = '\\', *p++ = 'x';
                p = PutHexByte(p, c, Upper);
            } else {
                *p++ = '\\', *p++ = kind;
            }
        }
        return p;
    });
}

// UTF-16 straight to line-escaped UTF-8: the same bytes as AppendUtf8 and
// then AppendLineEscaped, in one pass.
inline void AppendLineEscaped(std::string& out, std::u16string_view text) {
    using namespace textdetail;
    AppendInPlace(out, text.size() * RoomPerUnit<Escape::Line>, [&](char* p) { return PutUtf16<Escape::Line>(p, text); });
}

// Appends `utf8` as a JSON string literal: quotes, backslashes and control
// characters escaped, and U+2028 and U+2029 too, so the output is also safe
// to embed in JavaScript.
inline void AppendJsonString(std::string& out, std::string_view utf8) {
    using namespace textdetail;
    AppendInPlace(out, utf8.size() * 6 + 2, [&](char* p) {
        static constexpr char Lower[] = "0123456789abcdef";
        *p++ = '"';
        const size_t count = utf8.size();
        for (size_t i = 0; i < count; ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            const char kind = c < 0x80 ? Classes.json[c] : 0;
            if (kind == 'u') {
                *p++ = '\\', *p++ = 'u', *p++ = '0', *p++ = '0';
                p = PutHexByte(p, c, Lower);
                continue;
            }
            if (kind != 0) {
                *p++ = '\\', *p++ = kind;
                continue;
            }
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            if (c == 0xE2 && i + 2 < count && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xA8) {
                *p++ = '\\', *p++ = 'u', *p++ = '2', *p++ = '0', *p++ = '2';
                *p++ = static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? '8' : '9';
                i += 2;
                continue;
            }
            *p++ = utf8[i];
        }
        *p++ = '"';
        return p;
    });
}

// UTF-16 straight to a JSON string literal: the same bytes as AppendUtf8
// and then AppendJsonString, in one pass.
inline void AppendJsonString(std::string& out, std::u16string_view text) {
    using namespace textdetail;
    AppendInPlace(out, text.size() * RoomPerUnit<Escape::Json> + 2, [&](char* p) {
        *p++ = '"';
        p = PutUtf16<Escape::Json>(p, text);
        *p++ = '"';
        return p;
    });
}

// Header or footer units as UTF-8, each field code as FieldPlaceholder.
inline std::string HeaderFooterUtf8(std::u16string_view units) {
    std::string out;
    size_t start = 0;
    for (size_t i = 0; i <= units.size(); ++i) {
        if (i < units.size() && units[i] != SsHeaderFieldCode) continue;
        AppendUtf8(out, units.substr(start, i - start));
        if (i < units.size()) out += FieldPlaceholder;
        start = i + 1;
    }
    return out;
}

}  // namespace sheetstream

#endif
