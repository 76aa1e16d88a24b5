// What a declared encoding name stands for: one of the encodings the reader
// decodes itself, or the converters of the C library that read it, with the
// few characters the reader decodes itself where those converters differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sheetstream::xml {

enum class NamedEncoding : uint8_t { Utf8, Cp1252, Utf16, Library };

// Longest name handed to the converter, its NUL included. Longer declared
// names are no encoding anyone has registered.
inline constexpr size_t LibraryNameBytes = 48;

// A sequence of one or two bytes that the converter refuses and the
// table a browser reads the label with holds: decoded by the reader.
struct CodeOverride {
    uint8_t bytes[2];
    uint8_t byteCount;
    char32_t code;
    // The converter may refuse the sequence after stepping over it (glibc's
    // code page 949 does with 0xA2E8). Only for a sequence that no valid one
    // can end with, or a character read before a refused one would be
    // taken for it.
    bool steppedOver = false;
};

// The override whose bytes end just before p, where the converter refused
// them after stepping over them: from is where the converter began, so the
// bytes are its own.
[[nodiscard]] const CodeOverride* SteppedOver(std::span<const CodeOverride> overrides, const uint8_t* from,
                                              const uint8_t* p) noexcept;

struct EncodingName {
    NamedEncoding encoding;
    // Library only: the name to open the converter with, NUL-terminated;
    // empty when the declared name is too long to be one.
    char libraryName[LibraryNameBytes];
    // Names to try, in order, when the converter knows libraryName by none
    // of its spellings (a C library with fewer aliases); null-terminated.
    const char* const* alternatives;
    std::span<const CodeOverride> overrides;
    // The label is read with another table than the registry gives it
    // ("Shift_JIS" as Windows' code page 932): libxml2, which asks the
    // converter for the label itself, reads such a document otherwise.
    bool relabelled;
};

// Names match without regard to case, and for the common families also
// without regard to the '-', '_' and '.' writers put in or leave out
// ("latin-2", "ISO_8859_2", "KOI8R"). A label of the encoding standard that
// browsers follow reads with the table it names there; a name this table
// does not list goes to the converter as declared, which knows hundreds more.
[[nodiscard]] EncodingName MatchEncodingName(std::string_view declared) noexcept;

}  // namespace sheetstream::xml
