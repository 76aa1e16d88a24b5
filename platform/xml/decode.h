// UTF-8 runs into UTF-16 and attribute values as XML normalises them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "xml/chars.h"
#include "xml/references.h"

namespace sheetstream::xml {

// UTF-8 [p, q) into UTF-16 at out, up to outEnd. Stops early when out is full
// (a pair is never split), or, when !final, before a sequence q cuts off
// (waiting). ASCII goes sixteen bytes at a time, also from a shorter run:
// the bytes lie in the input buffer or the arena, which have room behind
// them, and units written past the run are written over or never counted.
[[gnu::always_inline]] inline const uint8_t* DecodeRun(const uint8_t* p, const uint8_t* q, char16_t*& out, char16_t* outEnd, bool final,
                         bool& waiting) noexcept {
    waiting = false;
    char16_t* o = out;
    while (p < q) {
        if (*p < 0x80) {
            if (outEnd - o >= 16) {
                const uint32_t mask = simd::WidenAscii16(p, o) | 0x10000u;
                const ptrdiff_t ascii = std::min<ptrdiff_t>(__builtin_ctz(mask), q - p);
                p += ascii;
                o += ascii;
                continue;
            }
            if (o == outEnd) break;
            *o++ = *p++;
            continue;
        }
        if (o == outEnd) break;
        const Decoded d = DecodeUtf8(p, q);
        if (d.incomplete && !final) {
            waiting = true;
            break;
        }
        if (d.code >= 0x10000) {
            if (outEnd - o < 2) break;
            *o++ = static_cast<char16_t>(0xD800 + ((d.code - 0x10000) >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (d.code & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(d.code);
        }
        p += d.length;
    }
    out = o;
    return p;
}

inline char16_t* PutCode(char16_t* out, char32_t code) noexcept {
    if (code >= 0x10000) {
        *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        *out++ = static_cast<char16_t>(code);
    }
    return out;
}

inline char16_t* PutUnits(char16_t* out, char32_t code) noexcept { return PutCode(out, code); }
inline uint8_t* PutUnits(uint8_t* out, char32_t code) noexcept { return EncodeUtf8(out, code); }

// An attribute value as XML 1.0 normalises it: references replaced, each
// literal tab, LF and CR (CR LF as one) becoming a space, NUL becoming
// U+FFFD. The value was checked when its tag was read. As UTF-16 (Unit
// char16_t) out has room for q - p units, since no character takes more
// units than bytes; as UTF-8 (Unit uint8_t, for namespace names) for
// 3 * (q - p) bytes.
template <class Unit>
Unit* Normalise(const uint8_t* p, const uint8_t* q, Unit* out) noexcept {
    while (p < q) {
        const uint8_t c = *p;
        if (c == '&') {
            char32_t code = 0;
            uint32_t length = 1;
            // The value was read with its recoveries: any other answer here,
            // a reference cut by the value's end included, is a bare '&'.
            const Ref ref = ParseReference(p, q, false, true, code, length);
            if (ref != Ref::Ok && ref != Ref::Html) {
                code = '&';
                length = 1;
            }
            out = PutUnits(out, code);
            p += length;
        } else if (c == '\t' || c == '\n') {
            *out++ = Unit{' '};
            ++p;
        } else if (c == '\r') {
            *out++ = Unit{' '};
            ++p;
            if (p < q && *p == '\n') ++p;
        } else if (c == 0) {
            out = PutUnits(out, Replacement);
            ++p;
        } else if (c < 0x80 || sizeof(Unit) == 1) {
            // UTF-8 to UTF-8 passes every other byte through as it stands.
            *out++ = static_cast<Unit>(c);
            ++p;
        } else {
            const Decoded d = DecodeUtf8(p, q);
            out = PutUnits(out, d.code);
            p += d.length;
        }
    }
    return out;
}

inline char16_t* DecodeValue(const uint8_t* p, const uint8_t* q, char16_t* out) noexcept { return Normalise(p, q, out); }
inline uint8_t* DecodeValueUtf8(const uint8_t* p, const uint8_t* q, uint8_t* out) noexcept { return Normalise(p, q, out); }

}  // namespace sheetstream::xml
