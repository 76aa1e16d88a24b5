// Declared encoding names. The C library's converter knows most names as
// their registries spell them; writers spell them in many more ways, and
// some use labels of their own ("ks_c_5601-1987", "x-sjis"). Only what the
// converter would not find is mapped here; a name it knows keeps the meaning
// it gives it, which is the one other readers on this system give it too.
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
};

constexpr Builtin Builtins[] = {
    {"utf8", NamedEncoding::Utf8},          {"usascii", NamedEncoding::Utf8},
    {"ascii", NamedEncoding::Utf8},         {"ansix341968", NamedEncoding::Utf8},
    {"iso646us", NamedEncoding::Utf8},      {"csascii", NamedEncoding::Utf8},
    {"iso88591", NamedEncoding::Latin1},    {"latin1", NamedEncoding::Latin1},
    {"l1", NamedEncoding::Latin1},          {"isoir100", NamedEncoding::Latin1},
    {"cp819", NamedEncoding::Latin1},       {"ibm819", NamedEncoding::Latin1},
    {"csisolatin1", NamedEncoding::Latin1}, {"windows1252", NamedEncoding::Cp1252},
    {"cp1252", NamedEncoding::Cp1252},      {"xcp1252", NamedEncoding::Cp1252},
    {"utf16", NamedEncoding::Utf16},        {"utf16le", NamedEncoding::Utf16},
    {"utf16be", NamedEncoding::Utf16},
};

struct Alias {
    const char* key;
    const char* libraryName;
};

// Labels the converter has no entry for, or only in one spelling, mapped to
// what ICU makes of them: libxml2 as Debian builds it reads such a label
// through ICU, and a workbook should read alike in both.
constexpr Alias Aliases[] = {
    {"latin2", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin3", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin4", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin5", "ISO-8859-9"},
    {"l5", "ISO-8859-9"},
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
    {"koi8r", "KOI8-R"},
    {"cskoi8r", "KOI8-R"},
    {"koi8u", "KOI8-U"},
    {"koi8ru", "KOI8-RU"},
    {"shiftjis", "SHIFT_JIS"},
    {"sjis", "SHIFT_JIS"},
    // ICU's label, which libxml2 reads through ICU: 0x5C is the backslash.
    {"xsjis", "WINDOWS-31J"},
    {"csshiftjis", "SHIFT_JIS"},
    {"mskanji", "SHIFT_JIS"},
    {"windows31j", "WINDOWS-31J"},
    {"cswindows31j", "WINDOWS-31J"},
    {"eucjp", "EUC-JP"},
    {"xeucjp", "EUC-JP"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"iso2022jp", "ISO-2022-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"gbk", "GBK"},
    {"xgbk", "GBK"},
    {"gb2312", "GB2312"},
    {"gb231280", "GB2312"},
    {"csgb2312", "GB2312"},
    {"euccn", "GB2312"},
    {"xeuccn", "GB2312"},
    {"chinese", "GB2312"},
    {"gb18030", "GB18030"},
    {"big5", "BIG5"},
    {"csbig5", "BIG5"},
    {"cnbig5", "BIG5"},
    {"xxbig5", "BIG5"},
    {"big5hkscs", "BIG5-HKSCS"},
    {"euckr", "EUC-KR"},
    {"cseuckr", "EUC-KR"},
    // Microsoft's label for its Korean code page, a superset of EUC-KR.
    {"ksc56011987", "CP949"},
    {"ksc56011989", "CP949"},
    {"ksc5601", "CP949"},
    {"csksc56011987", "CP949"},
    {"isoir149", "CP949"},
    {"korean", "CP949"},
    {"uhc", "CP949"},
    {"tis620", "TIS-620"},
    {"macintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macroman", "MACINTOSH"},
    {"xmacroman", "MACINTOSH"},
    {"csmacintosh", "MACINTOSH"},
    {"maccyrillic", "MAC-CYRILLIC"},
    {"xmaccyrillic", "MAC-CYRILLIC"},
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
    EncodingName named{NamedEncoding::Library, {}};
    if (a.size() + b.size() >= LibraryNameBytes) return named;
    // Empty views may carry no pointer at all, which memcpy may not be given.
    if (!a.empty()) std::memcpy(named.libraryName, a.data(), a.size());
    if (!b.empty()) std::memcpy(named.libraryName + a.size(), b.data(), b.size());
    return named;
}

}  // namespace

EncodingName MatchEncodingName(std::string_view declared) noexcept {
    const Key key = LooseKey(declared);
    for (const auto& b : Builtins)
        if (KeyIs(key, b.key)) return EncodingName{b.encoding, {}};
    for (const auto& a : Aliases)
        if (KeyIs(key, a.key)) return LibraryNamed(a.libraryName);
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
