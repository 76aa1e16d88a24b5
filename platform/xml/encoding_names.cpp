// Declared encoding names. The C library's converter knows most names as
// their registries spell them; writers spell them in many more ways, and
// some use labels of their own ("ks_c_5601-1987", "x-sjis"). What the
// converter would not find is mapped here, and so is every label that
// browsers, following the encoding standard they share, read with Windows'
// table for it: a workbook saved on Windows as "Shift_JIS" holds paths with
// backslashes, not yen signs. Any other name keeps the converter's meaning.
#include "xml/encoding_names.h"

#include <cstring>

namespace sheetstream::xml {
namespace {

// Lower case, with '-', '_' and '.' dropped and so are zeros that lead a
// number ("windows01252", "iso-8859-01"): how the common families are
// compared, the way ICU compares converter names, which libxml2 falls back
// to for names the C library lacks. Declared names hold nothing but ASCII
// letters, digits and those three (the declaration's grammar has made sure
// of that).
constexpr size_t KeyBytes = 32;
struct Key {
    char text[KeyBytes];
    size_t size;
    bool fits;
};

Key LooseKey(std::string_view name) noexcept {
    Key key{};
    key.fits = true;
    bool afterDigit = false;  // a digit other than 0 begins the number
    for (size_t i = 0; i < name.size(); ++i) {
        const char c0 = name[i];
        if (c0 == '-' || c0 == '_' || c0 == '.') {
            afterDigit = false;
            continue;
        }
        if (c0 == '0' && !afterDigit && i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9') continue;
        if (c0 >= '1' && c0 <= '9') afterDigit = true;
        if (c0 < '0' || c0 > '9') afterDigit = false;
        char c = c0;
        if (key.size == KeyBytes) {
            key.fits = false;
            return key;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        key.text[key.size++] = c;
    }
    return key;
}

bool KeyIs(const Key& key, std::string_view name) noexcept {
    return key.fits && std::string_view(key.text, key.size) == name;
}

struct Builtin {
    const char* key;
    NamedEncoding encoding;
    bool relabelled;
};

// ISO-8859-1 and ASCII are read as code page 1252, as browsers and Windows
// read them: a workbook saved as "ISO-8859-1" on Windows holds 0x80 for
// the euro sign, and one saved as "US-ASCII" may hold anything.
constexpr Builtin Builtins[] = {
    {"utf8", NamedEncoding::Utf8, false},           {"unicode11utf8", NamedEncoding::Utf8, false},
    {"unicode20utf8", NamedEncoding::Utf8, false},  {"xunicode20utf8", NamedEncoding::Utf8, false},
    {"usascii", NamedEncoding::Cp1252, true},       {"ascii", NamedEncoding::Cp1252, true},
    {"ansix341968", NamedEncoding::Cp1252, true},   {"iso646us", NamedEncoding::Cp1252, true},
    {"csascii", NamedEncoding::Cp1252, true},       {"iso88591", NamedEncoding::Cp1252, true},
    {"latin1", NamedEncoding::Cp1252, true},        {"l1", NamedEncoding::Cp1252, true},
    {"isoir100", NamedEncoding::Cp1252, true},      {"cp819", NamedEncoding::Cp1252, true},
    {"ibm819", NamedEncoding::Cp1252, true},        {"csisolatin1", NamedEncoding::Cp1252, true},
    {"windows1252", NamedEncoding::Cp1252, false},
    {"cp1252", NamedEncoding::Cp1252, false},       {"xcp1252", NamedEncoding::Cp1252, false},
    // Labels real UTF-16 files carry; only bytes stored as UTF-16 take them.
    {"utf16", NamedEncoding::Utf16, false},         {"utf16le", NamedEncoding::Utf16, false},
    {"utf16be", NamedEncoding::Utf16, false},       {"ucs2", NamedEncoding::Utf16, false},
    {"unicode", NamedEncoding::Utf16, false},       {"iso10646ucs2", NamedEncoding::Utf16, false},
    {"csunicode", NamedEncoding::Utf16, false},     {"unicodefeff", NamedEncoding::Utf16, false},
    {"unicodefffe", NamedEncoding::Utf16, false},
};

// The tables a family of labels reads with, where browsers read them with
// Windows' code page rather than the registry's stricter table.
constexpr const char* ShiftJisNames[] = {"CP932", "WINDOWS-31J", "SHIFT_JIS", nullptr};
constexpr const char* GbkNames[] = {"GB18030", "GBK", nullptr};
constexpr const char* Big5Names[] = {"BIG5-HKSCS", "BIG5HKSCS", "BIG5", nullptr};
constexpr const char* KoreanNames[] = {"CP949", "UHC", "EUC-KR", nullptr};
constexpr const char* ThaiNames[] = {"CP874", "WINDOWS-874", "TIS-620", nullptr};

// Windows' code page 932 reads 0x80 alone as U+0080.
constexpr CodeOverride ShiftJisOverrides[] = {{{0x80, 0}, 1, 0x0080}};
// 0x80 alone is the euro sign, as in Windows' code page 936.
constexpr CodeOverride GbkOverrides[] = {{{0x80, 0}, 1, 0x20AC}};
// Big5 characters the Hong Kong table leaves out as duplicates, and the
// euro sign Windows' code page 950 added.
constexpr CodeOverride Big5Overrides[] = {
    {{0xA1, 0x5A}, 2, 0x2574}, {{0xA1, 0xC3}, 2, 0xFFE3}, {{0xA1, 0xC5}, 2, 0x02CD}, {{0xA1, 0xFE}, 2, 0xFF0F},
    {{0xA2, 0x40}, 2, 0xFF3C}, {{0xA2, 0xCC}, 2, 0x5341}, {{0xA2, 0xCE}, 2, 0x5345}, {{0xA3, 0xE1}, 2, 0x20AC},
};
// The circled hangul ieung of KS X 1001:2002, which code page 949 predates.
constexpr CodeOverride KoreanOverrides[] = {{{0xA2, 0xE8}, 2, 0x327E, true}};

struct Alias {
    const char* key;
    const char* libraryName;
    const char* const* alternatives = nullptr;
    std::span<const CodeOverride> overrides = {};
    bool relabelled = false;
};

// Labels the converter has no entry for, or only in one spelling, and
// labels browsers read with another table than the converter gives them.
constexpr Alias Aliases[] = {
    {"latin2", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    // ISO-8859-9 as Windows' Turkish code page, of which it is the C1-less part.
    {"iso88599", "CP1254", nullptr, {}, true},
    {"latin5", "CP1254", nullptr, {}, true},
    {"l5", "CP1254", nullptr, {}, true},
    {"isoir148", "CP1254", nullptr, {}, true},
    {"csisolatin5", "CP1254", nullptr, {}, true},
    {"latin6", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin7", "ISO-8859-13"},
    {"l7", "ISO-8859-13"},
    {"latin8", "ISO-8859-14"},
    {"l8", "ISO-8859-14"},
    {"latin9", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"latin10", "ISO-8859-16"},
    {"l10", "ISO-8859-16"},
    {"iso88596i", "ISO-8859-6"},
    {"iso88596e", "ISO-8859-6"},
    {"iso88598i", "ISO-8859-8"},
    {"iso88598e", "ISO-8859-8"},
    // Thai: TIS-620 and ISO-8859-11 as Windows' code page 874.
    {"tis620", "CP874", ThaiNames, {}, true},
    {"iso885911", "CP874", ThaiNames, {}, true},
    {"koi8r", "KOI8-R"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8u", "KOI8-U"},
    {"koi8ru", "KOI8-U", nullptr, {}, true},
    // Shift_JIS as Windows' code page 932: 0x5C is the backslash of a
    // path, 0x7E the tilde, and NEC's and IBM's rows are read.
    {"shiftjis", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"sjis", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"csshiftjis", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"mskanji", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"xsjis", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"windows31j", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"cswindows31j", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"ms932", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"cp932", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"windows932", "CP932", ShiftJisNames, ShiftJisOverrides, true},
    {"eucjp", "EUC-JP"},
    {"xeucjp", "EUC-JP"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"iso2022jp", "ISO-2022-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    // GB2312 and GBK as GB18030, their superset.
    {"gbk", "GB18030", GbkNames, GbkOverrides, true},
    {"xgbk", "GB18030", GbkNames, GbkOverrides, true},
    {"gb2312", "GB18030", GbkNames, GbkOverrides, true},
    {"gb231280", "GB18030", GbkNames, GbkOverrides, true},
    {"csgb2312", "GB18030", GbkNames, GbkOverrides, true},
    {"csiso58gb231280", "GB18030", GbkNames, GbkOverrides, true},
    {"isoir58", "GB18030", GbkNames, GbkOverrides, true},
    {"euccn", "GB18030", GbkNames, GbkOverrides, true},
    {"xeuccn", "GB18030", GbkNames, GbkOverrides, true},
    {"chinese", "GB18030", GbkNames, GbkOverrides, true},
    {"gb18030", "GB18030", GbkNames, GbkOverrides, true},
    // Big5 with the Hong Kong supplement.
    {"big5", "BIG5-HKSCS", Big5Names, Big5Overrides, true},
    {"csbig5", "BIG5-HKSCS", Big5Names, Big5Overrides, true},
    {"cnbig5", "BIG5-HKSCS", Big5Names, Big5Overrides, true},
    {"xxbig5", "BIG5-HKSCS", Big5Names, Big5Overrides, true},
    {"big5hkscs", "BIG5-HKSCS", Big5Names, Big5Overrides, true},
    // EUC-KR and its other labels as Windows' code page 949, its superset.
    {"euckr", "CP949", KoreanNames, KoreanOverrides, true},
    {"cseuckr", "CP949", KoreanNames, KoreanOverrides, true},
    {"ksc56011987", "CP949", KoreanNames, KoreanOverrides, true},
    {"ksc56011989", "CP949", KoreanNames, KoreanOverrides, true},
    {"ksc5601", "CP949", KoreanNames, KoreanOverrides, true},
    {"csksc56011987", "CP949", KoreanNames, KoreanOverrides, true},
    {"isoir149", "CP949", KoreanNames, KoreanOverrides, true},
    {"korean", "CP949", KoreanNames, KoreanOverrides, true},
    {"uhc", "CP949", KoreanNames, KoreanOverrides, true},
    {"windows949", "CP949", KoreanNames, KoreanOverrides, true},
    {"cp949", "CP949", KoreanNames, KoreanOverrides, true},
    {"macintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macroman", "MACINTOSH"},
    {"xmacroman", "MACINTOSH"},
    {"csmacintosh", "MACINTOSH"},
    {"maccyrillic", "MAC-CYRILLIC"},
    {"xmaccyrillic", "MAC-CYRILLIC"},
    {"xmacukrainian", "MAC-CYRILLIC", nullptr, {}, true},
    {"maccentraleurope", "MAC-CENTRALEUROPE"},
    {"xmacce", "MAC-CENTRALEUROPE"},
};

bool AllDigits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

EncodingName LibraryNamed(std::string_view a, std::string_view b = {}) noexcept {
    EncodingName named{NamedEncoding::Library, {}, nullptr, {}, false};
    if (a.size() + b.size() >= LibraryNameBytes) return named;
    // Empty views may carry no pointer at all, which memcpy may not be given.
    if (!a.empty()) std::memcpy(named.libraryName, a.data(), a.size());
    if (!b.empty()) std::memcpy(named.libraryName + a.size(), b.data(), b.size());
    return named;
}

}  // namespace

const CodeOverride* SteppedOver(std::span<const CodeOverride> overrides, const uint8_t* from,
                                const uint8_t* p) noexcept {
    for (const CodeOverride& o : overrides) {
        if (!o.steppedOver || o.byteCount != 2 || p - from < 2) continue;
        if (p[-2] == o.bytes[0] && p[-1] == o.bytes[1]) return &o;
    }
    return nullptr;
}

EncodingName MatchEncodingName(std::string_view declared) noexcept {
    const Key key = LooseKey(declared);
    for (const auto& b : Builtins)
        if (KeyIs(key, b.key)) return EncodingName{b.encoding, {}, nullptr, {}, b.relabelled};
    for (const auto& a : Aliases) {
        if (!KeyIs(key, a.key)) continue;
        EncodingName named = LibraryNamed(a.libraryName);
        named.alternatives = a.alternatives;
        named.overrides = a.overrides;
        named.relabelled = a.relabelled;
        return named;
    }
    if (key.fits) {
        // Numbered families: ISO 8859 parts, and code pages under the
        // prefixes Windows, DOS and IBM tools write.
        const std::string_view k(key.text, key.size);
        if (k.substr(0, 7) == "iso8859" && AllDigits(k.substr(7))) return LibraryNamed("ISO-8859-", k.substr(7));
        if (k.substr(0, 3) == "ibm" && AllDigits(k.substr(3))) return LibraryNamed("IBM", k.substr(3));
        for (std::string_view prefix : {"windows", "cswindows", "xcp", "cp", "ms", "dos"}) {
            if (k.substr(0, prefix.size()) == prefix && AllDigits(k.substr(prefix.size()))) {
                return LibraryNamed("CP", k.substr(prefix.size()));
            }
        }
    }
    return LibraryNamed(declared);
}

}  // namespace sheetstream::xml
