// What a declared encoding name stands for: one of the encodings the reader
// decodes itself, or the name under which the C library's converter knows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sheetstream::xml {

enum class NamedEncoding : uint8_t { Utf8, Latin1, Cp1252, Utf16, Library };

// Longest name handed to the converter, its NUL included. Longer declared
// names are no encoding anyone has registered.
inline constexpr size_t LibraryNameBytes = 48;

struct EncodingName {
    NamedEncoding encoding;
    // Library only: the name to open the converter with, NUL-terminated;
    // empty when the declared name is too long to be one.
    char libraryName[LibraryNameBytes];
};

// Names match without regard to case, and for the common families also
// without regard to the '-', '_' and '.' writers put in or leave out
// ("latin-2", "ISO_8859_2", "KOI8R"). A name this table does not list goes
// to the converter as declared, which knows hundreds more.
[[nodiscard]] EncodingName MatchEncodingName(std::string_view declared) noexcept;

}  // namespace sheetstream::xml
