// The byte scans of the reader that vector instructions do: masks of byte
// classes, first-stop searches and ASCII widening, each written twice, once
// through Highway and once a byte at a time. Both give the same answer on
// every input; tests and the differential fuzz target hold them to it.
//
// Three layers, by how often they are called:
//
// - Masks of 16 to 64 bytes (MaskOf, SameBytes, TextStops16, WidenAscii16,
//   WidenText16, ClassifyBlock), ASCII widening (WidenAscii, WidenAsciiOver)
//   and the first-stop searches (FindTextStop and its siblings) are inline
//   and statically dispatched. A mask is a handful of instructions inside
//   the tag and text reads, and a call through a table around each costs
//   a third more than the work (measured, bench/RESULTS.md); the searches
//   go the same way so that one compiler flag decides the instruction set
//   of every scan the reader makes. They use the baseline the library is
//   compiled for: SSSE3 on x86-64 (Highway's lowest x86 target; CMake adds
//   -mssse3), NEON on aarch64.
// - Whole windows (ClassifyBlocks, Widen) go through Kernels, a table picked
//   once per process for the best instruction set the CPU has (SSSE3 up to
//   AVX-512 on x86-64, NEON to SVE2 on aarch64), so a caller pays one
//   indirect call per window. Highway's headers alone are used: simd.cpp
//   asks the CPU itself, since libhwy's start-up code times the clock.
// - namespace scalar: the twin of every routine above, always built. With
//   SHEETSTREAM_SIMD=0 (CMake option SHEETSTREAM_SIMD=OFF) the unqualified
//   names are the scalar ones, Highway is not included, and Dispatched()
//   is Scalar().
//
// Mask bits: bit i stands for byte p[i]. Reads: a routine reads exactly the
// bytes its size names (16, 48 or 64); the first-stop searches read sixteen
// bytes at a time from p until one holds a stop, so the stop must be
// guaranteed within readable memory (the reader's NUL sentinel and the
// padding behind it do that). Writes: WidenAscii16 and WidenText16 write 16
// units whatever stops they find; WidenAscii writes n units, WidenAsciiOver
// n rounded up to a multiple of 16 (both sides need that room).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#ifndef SHEETSTREAM_SIMD
#define SHEETSTREAM_SIMD 1
#endif

// SHEETSTREAM_SIMD_WINDOWS: simd.cpp, which compiles its kernels per target
// and must include Highway its own way, takes the declarations alone.
#if SHEETSTREAM_SIMD && !defined(SHEETSTREAM_SIMD_WINDOWS)
// Where Highway may dispatch at run time on aarch64, its NEON ops ask for
// the crypto extension, and code built for plain armv8-a cannot inline
// them. The inline scans use NEON alone, which every aarch64 CPU has, so
// they take the static target without it; the window kernels (simd.cpp)
// still dispatch.
#if defined(__aarch64__) && !defined(TOOLCHAIN_MISS_SYS_AUXV_H)
#define TOOLCHAIN_MISS_SYS_AUXV_H
#endif
#include <hwy/highway.h>
#if HWY_ARCH_X86 && !defined(__SSSE3__)
#error "the vector scans need -mssse3 on x86-64 (or SHEETSTREAM_SIMD=0)"
#endif
#endif

namespace sheetstream::xml::simd {

inline constexpr size_t BlockBytes = 64;
// The lead byte of U+F000 to U+FFFF, where the noncharacters U+FFFE and
// U+FFFF start: scans stop on it so that they can be refused.
inline constexpr uint8_t Lead = 0xEF;

// One 64-byte block, one mask per class of byte that can end a run.
struct BlockMasks {
    uint64_t lt;       // '<'
    uint64_t gt;       // '>'
    uint64_t amp;      // '&'
    uint64_t quot;     // '"'
    uint64_t apos;     // '\''
    uint64_t bracket;  // ']'
    uint64_t cr;       // '\r'
    uint64_t equals;   // '='
    uint64_t space;    // ' ', '\t', '\n', '\r'
    uint64_t high;     // 0x80 and above
    uint64_t control;  // below 0x20: NUL, the other C0 controls, tab, LF and CR too
    uint64_t lead;     // 0xEF
    friend bool operator==(const BlockMasks&, const BlockMasks&) = default;
};

// The next stop of a mask walk: the lowest set bit, which it clears.
[[gnu::always_inline]] inline size_t NextStop(uint64_t& mask) noexcept {
    const auto at = static_cast<size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    return at;
}
// The lowest set bit's index; 64 when none is.
[[gnu::always_inline]] inline size_t FirstStop(uint64_t mask) noexcept {
    return static_cast<size_t>(std::countr_zero(mask));
}

// Whole windows, through a table chosen once.
struct Kernels {
    // blockCount blocks of 64 bytes from p, into out[0] to out[blockCount - 1].
    void (*classify)(const uint8_t* p, size_t blockCount, BlockMasks* out) noexcept;
    // n bytes below 0x80 from src to n units at dst; reads and writes
    // exactly n.
    void (*widen)(const uint8_t* src, size_t n, char16_t* dst) noexcept;
    const char* name;  // the instruction set, for reports
};
// The best table for this CPU, picked on the first call.
const Kernels& Dispatched() noexcept;
const Kernels& Scalar() noexcept;
// Every table built into the library that this CPU can run, the scalar one
// last: tests hold each to the scalar answers.
std::span<const Kernels* const> Runnable() noexcept;

namespace scalar {

inline uint64_t Bit(bool on, size_t i) noexcept { return uint64_t{on} << i; }

template <size_t Size, uint8_t... Set>
inline uint64_t MaskOf(const uint8_t* p) noexcept {
    static_assert(Size > 0 && Size <= 64);
    uint64_t m = 0;
    for (size_t i = 0; i < Size; ++i) m |= Bit(((p[i] == Set) || ...), i);
    return m;
}
template <size_t Size>
inline uint64_t SameBytes(const uint8_t* a, const uint8_t* b) noexcept {
    static_assert(Size > 0 && Size <= 64);
    uint64_t m = 0;
    for (size_t i = 0; i < Size; ++i) m |= Bit(a[i] == b[i], i);
    return m;
}
inline bool IsTextStop(uint8_t c) noexcept { return c == '<' || c == '&' || c == ']' || c == '\r' || c == 0 || c >= 0x80; }
inline uint32_t TextStops16(const uint8_t* p) noexcept {
    uint32_t m = 0;
    for (size_t i = 0; i < 16; ++i) m |= static_cast<uint32_t>(Bit(IsTextStop(p[i]), i));
    return m;
}
inline uint32_t WidenAscii16(const uint8_t* p, char16_t* o) noexcept {
    uint32_t m = 0;
    for (size_t i = 0; i < 16; ++i) {
        o[i] = p[i];
        m |= static_cast<uint32_t>(Bit(p[i] >= 0x80, i));
    }
    return m;
}
inline uint32_t WidenText16(const uint8_t* p, char16_t* o) noexcept {
    for (size_t i = 0; i < 16; ++i) o[i] = p[i];
    return TextStops16(p);
}
inline void ClassifyBlock(const uint8_t* p, BlockMasks& m) noexcept {
    m = BlockMasks{};
    for (size_t i = 0; i < BlockBytes; ++i) {
        const uint8_t c = p[i];
        m.lt |= Bit(c == '<', i);
        m.gt |= Bit(c == '>', i);
        m.amp |= Bit(c == '&', i);
        m.quot |= Bit(c == '"', i);
        m.apos |= Bit(c == '\'', i);
        m.bracket |= Bit(c == ']', i);
        m.cr |= Bit(c == '\r', i);
        m.equals |= Bit(c == '=', i);
        m.space |= Bit(c == ' ' || c == '\t' || c == '\n' || c == '\r', i);
        m.high |= Bit(c >= 0x80, i);
        m.control |= Bit(c < 0x20, i);
        m.lead |= Bit(c == Lead, i);
    }
}
inline void WidenAscii(const uint8_t* src, size_t n, char16_t* dst) noexcept {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}
inline void WidenAsciiOver(const uint8_t* src, size_t n, char16_t* dst) noexcept {
    WidenAscii(src, (n + 15) & ~size_t{15}, dst);
}

// First stops. Each loop ends at a byte its caller guarantees.
inline const uint8_t* FindTextStop(const uint8_t* p) noexcept {
    while (!(*p == '<' || *p == '&' || *p == ']' || *p == '\r' || *p == Lead || *p == 0)) ++p;
    return p;
}
inline const uint8_t* FindAsciiTextStop(const uint8_t* p) noexcept {
    while (!IsTextStop(*p)) ++p;
    return p;
}
inline const uint8_t* FindByteOrNul(const uint8_t* p, uint8_t a) noexcept {
    while (*p != a && *p != 0) ++p;
    return p;
}
inline const uint8_t* FindCdataStop(const uint8_t* p) noexcept {
    while (!(*p == ']' || *p == '\r' || *p == Lead || *p == 0)) ++p;
    return p;
}
inline const uint8_t* FindMarkupStop(const uint8_t* p, uint8_t a) noexcept {
    while (!(*p == a || *p == Lead || *p < 0x20)) ++p;
    return p;
}
inline const uint8_t* FindValueStop(const uint8_t* p, uint8_t quote) noexcept {
    while (!(*p == quote || *p == '<' || *p == '&' || *p == Lead || *p < 0x20)) ++p;
    return p;
}

}  // namespace scalar

#if SHEETSTREAM_SIMD && !defined(SHEETSTREAM_SIMD_WINDOWS)
namespace vec {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::Full128<uint8_t>;
using V = decltype(hn::Zero(D()));
using M = decltype(hn::Eq(V(), V()));
using DU16 = hn::Full128<uint16_t>;

[[gnu::always_inline]] inline uint32_t Bits(M m) noexcept {
    uint8_t bytes[8] = {};
    hn::StoreMaskBits(D(), m, bytes);
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8);
}
[[gnu::always_inline]] inline V Load(const uint8_t* p) noexcept { return hn::LoadU(D(), p); }
[[gnu::always_inline]] inline M Is(V v, uint8_t c) noexcept { return hn::Eq(v, hn::Set(D(), c)); }
// Below 0x20: the minimum with 0x1F is the byte itself.
[[gnu::always_inline]] inline M IsControl(V v) noexcept { return hn::Eq(hn::Min(v, hn::Set(D(), 0x1F)), v); }
[[gnu::always_inline]] inline M IsHigh(V v) noexcept {
    const hn::Full128<int8_t> di;
    return hn::RebindMask(D(), hn::Lt(hn::BitCast(di, v), hn::Zero(di)));
}
template <uint8_t... Set>
[[gnu::always_inline]] inline M IsAny(V v) noexcept {
    M m = hn::FirstN(D(), 0);
    ((m = hn::Or(m, Is(v, Set))), ...);
    return m;
}
[[gnu::always_inline]] inline void Store16(V v, char16_t* o) noexcept {
    const V zero = hn::Zero(D());
    auto* out = reinterpret_cast<uint16_t*>(o);
    hn::StoreU(hn::ZipLower(v, zero), DU16(), out);
    hn::StoreU(hn::ZipUpper(DU16(), v, zero), DU16(), out + 8);
}

// Unrolled by hand: the compiler keeps a loop of three, with a shift by
// a register, where the tag reads want straight-line code.
template <size_t Size, uint8_t... Set>
[[gnu::always_inline]] inline uint64_t MaskOf(const uint8_t* p) noexcept {
    static_assert(Size % 16 == 0 && Size <= 64);
    return [p]<size_t... I>(std::index_sequence<I...>) {
        return ((uint64_t{Bits(IsAny<Set...>(Load(p + 16 * I)))} << (16 * I)) | ...);
    }(std::make_index_sequence<Size / 16>());
}
template <size_t Size>
[[gnu::always_inline]] inline uint64_t SameBytes(const uint8_t* a, const uint8_t* b) noexcept {
    static_assert(Size % 16 == 0 && Size <= 64);
    return [a, b]<size_t... I>(std::index_sequence<I...>) {
        return ((uint64_t{Bits(hn::Eq(Load(a + 16 * I), Load(b + 16 * I)))} << (16 * I)) | ...);
    }(std::make_index_sequence<Size / 16>());
}
[[gnu::always_inline]] inline M TextStops(V v) noexcept { return hn::Or(IsAny<'<', '&', ']', '\r', 0>(v), IsHigh(v)); }
[[gnu::always_inline]] inline uint32_t TextStops16(const uint8_t* p) noexcept { return Bits(TextStops(Load(p))); }
[[gnu::always_inline]] inline uint32_t WidenAscii16(const uint8_t* p, char16_t* o) noexcept {
    const V v = Load(p);
    Store16(v, o);
    return Bits(IsHigh(v));
}
[[gnu::always_inline]] inline uint32_t WidenText16(const uint8_t* p, char16_t* o) noexcept {
    const V v = Load(p);
    Store16(v, o);
    return Bits(TextStops(v));
}
inline void ClassifyBlock(const uint8_t* p, BlockMasks& m) noexcept {
    m = BlockMasks{};
    for (size_t i = 0; i < BlockBytes; i += 16) {
        const V v = Load(p + i);
        const auto at = [i](M k) { return uint64_t{Bits(k)} << i; };
        m.lt |= at(Is(v, '<'));
        m.gt |= at(Is(v, '>'));
        m.amp |= at(Is(v, '&'));
        m.quot |= at(Is(v, '"'));
        m.apos |= at(Is(v, '\''));
        m.bracket |= at(Is(v, ']'));
        m.cr |= at(Is(v, '\r'));
        m.equals |= at(Is(v, '='));
        m.space |= at(IsAny<' ', '\t', '\n', '\r'>(v));
        m.high |= at(IsHigh(v));
        m.control |= at(IsControl(v));
        m.lead |= at(Is(v, Lead));
    }
}
inline void WidenAscii(const uint8_t* src, size_t n, char16_t* dst) noexcept {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) Store16(Load(src + i), dst + i);
    for (; i < n; ++i) dst[i] = src[i];
}
inline void WidenAsciiOver(const uint8_t* src, size_t n, char16_t* dst) noexcept {
    for (size_t i = 0; i < n; i += 16) Store16(Load(src + i), dst + i);
}

template <class Stops>
[[gnu::always_inline]] inline const uint8_t* FindFirst(const uint8_t* p, Stops stops) noexcept {
    for (;;) {
        const intptr_t at = hn::FindFirstTrue(D(), stops(Load(p)));
        if (at >= 0) return p + at;
        p += 16;
    }
}
inline const uint8_t* FindTextStop(const uint8_t* p) noexcept {
    return FindFirst(p, [](V v) { return IsAny<'<', '&', ']', '\r', Lead, 0>(v); });
}
inline const uint8_t* FindAsciiTextStop(const uint8_t* p) noexcept {
    return FindFirst(p, [](V v) { return TextStops(v); });
}
inline const uint8_t* FindByteOrNul(const uint8_t* p, uint8_t a) noexcept {
    const V va = hn::Set(D(), a);
    return FindFirst(p, [va](V v) { return hn::Or(hn::Eq(v, va), Is(v, 0)); });
}
inline const uint8_t* FindCdataStop(const uint8_t* p) noexcept {
    return FindFirst(p, [](V v) { return IsAny<']', '\r', Lead, 0>(v); });
}
inline const uint8_t* FindMarkupStop(const uint8_t* p, uint8_t a) noexcept {
    const V va = hn::Set(D(), a);
    return FindFirst(p, [va](V v) { return hn::Or(hn::Or(hn::Eq(v, va), Is(v, Lead)), IsControl(v)); });
}
inline const uint8_t* FindValueStop(const uint8_t* p, uint8_t quote) noexcept {
    const V vq = hn::Set(D(), quote);
    return FindFirst(p, [vq](V v) {
        return hn::Or(hn::Or(hn::Eq(v, vq), IsAny<'<', '&', Lead>(v)), IsControl(v));
    });
}

}  // namespace vec
using namespace vec;
#elif !SHEETSTREAM_SIMD
using namespace scalar;
#endif

}  // namespace sheetstream::xml::simd
