// Text as the CLI writes it: UTF-16 from the filter to UTF-8, and the
// escaping that keeps one item on one line.
#pragma once

#include <string>
#include <string_view>

namespace sheetstream::cli {

// What a lone surrogate becomes: the filter never pairs surrogates, and a
// half pair has no UTF-8 form.
inline constexpr char32_t ReplacementCharacter = U'\uFFFD';

// Appends one code point as UTF-8.
inline void AppendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Appends `text` as UTF-8, pairing surrogates; a lone surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view text);
std::string Utf8(std::u16string_view text);

// UTF-8 to UTF-16 for paths and tests; invalid bytes become U+FFFD.
std::u16string Utf16(std::string_view utf8);

// For the line formats (text, TSV): backslash, line feed, carriage return
// and tab become \\ \n \r \t, every other C0 control and DEL \xHH, so that a
// cell never spans lines or columns and the escaping can be undone.
void AppendLineEscaped(std::string& out, std::string_view utf8);

// The placeholder for a header or footer field code; the filter sends the
// same code for all ten, so which field it was is not known here.
inline constexpr std::string_view FieldPlaceholder = "[field]";

// Header or footer units as UTF-8, each field code as FieldPlaceholder.
std::string HeaderFooterUtf8(std::u16string_view units);

}  // namespace sheetstream::cli
