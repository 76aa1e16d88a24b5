// Byte classes, UTF-8 decoding, XML character tests and the hashes of the
// scanner: everything below the markup level that the hot loops inline.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xml/simd.h"

namespace sheetstream::xml {

enum ByteClass : uint8_t {
    PlainName = 1,  // an ASCII name character other than ':
    Space = 2,      // the four white-space characters of XML
    NameStart = 4,  // may begin a name; bytes >= 0x80 are let through and checked afterwards
    NameChar = 8,   // may continue a name
    NonAscii = 16,
    Digit = 32,
    HexDigit = 64,
    Colon = 128,
};

constexpr std::array<uint8_t, 256> MakeClassTable() {
    std::array<uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= PlainName;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= PlainName;
    for (int c = '0'; c <= '9'; ++c) t[c] |= PlainName;
    for (int c : {'_', '-', '.'}) t[c] |= PlainName;
    for (int c : {' ', '\t', '\n', '\r'}) t[c] |= Space;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= NameStart | NameChar;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= NameStart | NameChar;
    for (int c : {'_', ':'}) t[c] |= NameStart | NameChar;
    t[':'] |= Colon;
    for (int c = '0'; c <= '9'; ++c) t[c] |= NameChar | Digit | HexDigit;
    for (int c : {'-', '.'}) t[c] |= NameChar;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= HexDigit;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= HexDigit;
    for (int c = 0x80; c < 0x100; ++c) t[c] |= NameStart | NameChar | NonAscii;
    return t;
}
inline constexpr auto Classes = MakeClassTable();

inline bool IsSpace(uint8_t c) noexcept { return (Classes[c] & Space) != 0; }

// The lead byte of U+F000 to U+FFFF, among them the noncharacters U+FFFE
// and U+FFFF that no XML document may hold: every scan stops on it.
inline constexpr uint8_t HighPlaneLead = 0xEF;
// At a HighPlaneLead byte with two more bytes after it.
inline bool IsNoncharacterAt(const uint8_t* p) noexcept { return p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF); }

// First byte at or after p that is '<', '&', ']', CR, 0xEF or NUL: where a
// text run needs a closer look. The NUL sentinel behind the data guarantees
// a stop, and the padding behind it makes the 16-byte loads safe.
using simd::FindTextStop;
// The same stops, and any byte of a non-ASCII character: where a run of text
// stops being units that are its bytes.
using simd::FindAsciiTextStop;
// First byte at or after p that is a or NUL (a != 0).
using simd::FindByteOrNul;
// First byte at or after p that is ']', CR, 0xEF or NUL: inside CDATA.
using simd::FindCdataStop;
// First byte at or after p that is a, 0xEF or below 0x20: inside comments
// and processing instructions, where control characters are refused.
using simd::FindMarkupStop;
static_assert(simd::Lead == HighPlaneLead);

// White space between tags and names are a few bytes long: a table loop
// beats a vector search on them (measured), unlike text and values. The
// usual run, a line feed and the next line's indent, has its spaces taken
// eight at a time first; the eight bytes lie before the sentinel or in the
// padding, since a line feed is never the sentinel.
[[gnu::always_inline]] inline const uint8_t* SkipSpaces(const uint8_t* p) noexcept {
    if (*p == '\n') {
        uint64_t w;
        std::memcpy(&w, p + 1, sizeof w);
        const uint64_t notSpace = w ^ 0x2020202020202020ull;
        p += 1 + (notSpace != 0 ? __builtin_ctzll(notSpace) / 8 : 8);
    }
    while (Classes[*p] & Space) ++p;
    return p;
}

// The end of the name starting at p: the first byte that cannot continue a
// name, the sentinel included. Bytes >= 0x80 are let through (nonAscii
// says the caller must check them); colon is the offset of the first ':'
// or -1.
struct NameScan {
    const uint8_t* end;
    ptrdiff_t colon;
    bool nonAscii;
    bool colons;  // more than one ':'
};
[[gnu::always_inline]] inline NameScan ScanName(const uint8_t* p) noexcept {
    const uint8_t* s = p;
    NameScan scan{nullptr, -1, false, false};
    for (;;) {
        while (Classes[*s] & PlainName) ++s;
        if (*s == ':') {
            if (scan.colon < 0) {
                scan.colon = s - p;
            } else {
                scan.colons = true;
            }
        } else if (*s >= 0x80) {
            scan.nonAscii = true;
        } else {
            scan.end = s;
            return scan;
        }
        ++s;
    }
}

// The first byte at or after p that ends or needs a look in an attribute
// value: its quote, '<', '&', 0xEF or anything below 0x20 (the sentinel too).
using simd::FindValueStop;

inline constexpr char32_t Replacement = 0xFFFD;

// One UTF-8 sequence at p, with q the end of the bytes to look at (p < q).
// A malformed sequence gives U+FFFD and consumes its maximal valid prefix (at
// least one byte), so decoding always advances and never reads past q. The
// noncharacters U+FFFE and U+FFFF, which no XML document may hold, count as
// malformed. incomplete: the sequence is a valid prefix cut off by q.
struct Decoded {
    char32_t code;
    uint32_t length;
    bool incomplete;
    bool malformed;  // code is U+FFFD for a sequence that is none
};
inline Decoded DecodeUtf8(const uint8_t* p, const uint8_t* q) noexcept {
    const uint8_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, false, false};
    uint32_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t code;
    if (b0 < 0xC2) return {Replacement, 1, false, true};
    if (b0 < 0xE0) {
        need = 1;
        code = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        need = 2;
        code = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 < 0xF5) {
        need = 3;
        code = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return {Replacement, 1, false, true};
    }
    uint32_t i = 1;
    for (; i <= need; ++i) {
        if (p + i >= q) return {Replacement, i, true, true};
        const uint8_t b = p[i];
        if (b < lo || b > hi) return {Replacement, i, false, true};
        lo = 0x80;
        hi = 0xBF;
        code = (code << 6) | (b & 0x3F);
    }
    if (code == 0xFFFE || code == 0xFFFF) return {Replacement, i, false, true};
    return {code, i, false, false};
}

inline uint8_t* EncodeUtf8(uint8_t* out, char32_t c) noexcept {
    if (c < 0x80) {
        *out++ = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
        *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
        *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
        *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    return out;
}

// The Char production of XML 1.0, without the C0 controls that the lenient
// reader lets through (they are judged separately).
inline bool IsXmlChar(char32_t c) noexcept {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0xFFFE) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

// Name characters outside ASCII, as XML 1.0 (fifth edition) lists them.
inline bool IsNameStartCode(char32_t c) noexcept {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
inline bool IsNameCode(char32_t c) noexcept {
    return IsNameStartCode(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Checks a name whose bytes include some at or above 0x80: every character
// must decode and be a name character, the first a name-start character.
inline bool IsValidNonAsciiName(const uint8_t* p, const uint8_t* q) noexcept {
    bool first = true;
    while (p < q) {
        if (*p < 0x80) {
            const uint8_t cls = Classes[*p];
            if (!(cls & (first ? NameStart : NameChar))) return false;
            ++p;
        } else {
            const Decoded d = DecodeUtf8(p, q);
            if (d.malformed) return false;
            if (!(first ? IsNameStartCode(d.code) : IsNameCode(d.code))) return false;
            p += d.length;
        }
        first = false;
    }
    return true;
}

// A fast hash of short byte strings (names, URIs); not for adversaries.
inline uint64_t Mix(uint64_t h) noexcept {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}
inline uint64_t HashBytes(const uint8_t* p, size_t n, uint64_t seed = 0x9E3779B97F4A7C15ull) noexcept {
    uint64_t h = seed ^ (n * 0xFF51AFD7ED558CCDull);
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    }
    return Mix(h);
}

// Up to eight bytes at p as one word, the bytes from n on zero. The padded
// form loads eight bytes whatever n is: only for bytes with slack behind
// them (the input buffer's padding, the arena's reserve).
inline constexpr uint64_t LowBytes[9] = {0,
                                         0xFF,
                                         0xFFFF,
                                         0xFFFFFF,
                                         0xFFFFFFFF,
                                         0xFFFFFFFFFFull,
                                         0xFFFFFFFFFFFFull,
                                         0xFFFFFFFFFFFFFFull,
                                         0xFFFFFFFFFFFFFFFFull};
inline uint64_t LoadWord(const uint8_t* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline uint64_t LoadPadded(const uint8_t* p, size_t n) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w & LowBytes[n < 8 ? n : 8];
}
inline uint64_t LoadExact(const uint8_t* p, size_t n) noexcept {
    uint64_t w = 0;
    std::memcpy(&w, p, n < 8 ? n : 8);
    return w;
}

// Whether the bytes at p (with 16 readable behind them) start with the kept
// name and go on with a byte no name continues with.
[[gnu::always_inline]] inline bool StartsWithName(const uint8_t* p, const uint64_t (&words)[2], const uint64_t (&masks)[2],
                                                  uint32_t length) noexcept {
    return (((LoadWord(p) & masks[0]) ^ words[0]) | ((LoadWord(p + 8) & masks[1]) ^ words[1])) == 0 &&
           !(Classes[p[length]] & NameChar);
}

// The hash of a name; the padded form gives the same value for the same
// bytes, without a call for the short tail.
template <bool Padded>
[[gnu::always_inline]] inline uint64_t HashName(const uint8_t* p, size_t n) noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
    while (n > 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    h = (h ^ (Padded ? LoadPadded(p, n) : LoadExact(p, n))) * 0xC4CEB9FE1A85EC53ull;
    return Mix(h);
}

// Byte equality that reads whole words past n on both sides (both padded).
[[gnu::always_inline]] inline bool EqualPadded(const uint8_t* a, const uint8_t* b, size_t n) noexcept {
    while (n > 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
        a += 8;
        b += 8;
        n -= 8;
    }
    return n == 0 || LoadPadded(a, n) == LoadPadded(b, n);
}

// Copies n bytes; short names go as two words, so dst needs 16 bytes of
// room and src 16 readable bytes.
inline void CopyPadded(uint8_t* dst, const uint8_t* src, size_t n) noexcept {
    if (n <= 16) {
        const uint64_t a = LoadWord(src);
        const uint64_t b = LoadWord(src + 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        return;
    }
    std::memcpy(dst, src, n);
}

// ASCII bytes to UTF-16 units, sixteen at a time; reads and writes up to 15
// past n, so both sides need that room.
inline void WidenAscii(const uint8_t* src, size_t n, char16_t* dst) noexcept { simd::WidenAsciiOver(src, n, dst); }

}  // namespace sheetstream::xml
