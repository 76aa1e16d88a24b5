// The structural index: stage one classifies each 64-byte block of the input
// buffer once into masks of the bytes that can end a run; the scans (text,
// attribute values, the text ahead of a tag) ask it for the next such byte
// at or after a point instead of testing bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "xml/context.h"

namespace sheetstream::xml {

inline constexpr size_t BlockBytes = 64;

// The masks of one block, as the index keeps them.
struct BlockStops {
    uint64_t text;
    uint64_t high;
    uint64_t value;
    uint64_t quot;
    uint64_t apos;
    friend bool operator==(const BlockStops&, const BlockStops&) = default;
};

// Stage one for one block of 64 readable bytes at p: the vector way, and its
// scalar twin, which gives the same masks a byte at a time. Tests hold the
// two to each other.
BlockStops ClassifyBlock(const uint8_t* p) noexcept;
BlockStops ClassifyBlockScalar(const uint8_t* p) noexcept;

// One target's stage-one kernels: blockCount blocks from p into a window's
// masks from slot 0 on.
struct IndexKernels {
    void (*text)(const uint8_t* p, size_t blockCount, TextWindow* w) noexcept;
    void (*values)(const uint8_t* p, size_t blockCount, ValueWindow* w) noexcept;
    const char* name;  // the target's, as the library's scan tables name theirs
};

// Builds the window of a kind of scan from the block holding the point
// asked about, up to the block holding the sentinel; answers the point's
// place in the window (0).
size_t IndexTextFrom(Reader& r, size_t block) noexcept;
size_t IndexValuesFrom(Reader& r, size_t block) noexcept;

// After any refill: the buffer's bytes moved. first too: the walk's test of
// a point against a window reads it.
inline void ForgetIndex(Reader& r) noexcept {
    StructuralIndex& x = r.tables->structure;
    x.text.count = x.value.count = 0;
    x.text.first = x.value.first = 0;
}

enum class Stops : uint8_t { Text, AsciiText, ValueQuot, ValueApos };

template <Stops S>
[[gnu::always_inline]] inline auto& WindowOf(StructuralIndex& x) noexcept {
    if constexpr (S == Stops::Text || S == Stops::AsciiText) {
        return x.text;
    } else {
        return x.value;
    }
}
template <Stops S>
[[gnu::always_inline]] inline uint64_t StopsOf(const StructuralIndex& x, size_t i) noexcept {
    if constexpr (S == Stops::Text) return x.text.text[i];
    if constexpr (S == Stops::AsciiText) return x.text.text[i] | x.text.high[i];
    if constexpr (S == Stops::ValueQuot) return x.value.value[i] | x.value.quot[i];
    if constexpr (S == Stops::ValueApos) return x.value.value[i] | x.value.apos[i];
}
template <Stops S>
[[gnu::always_inline]] inline size_t IndexFrom(Reader& r, size_t block) noexcept {
    if constexpr (S == Stops::Text || S == Stops::AsciiText) {
        return IndexTextFrom(r, block);
    } else {
        return IndexValuesFrom(r, block);
    }
}

// The first byte at or after p (p at most r.end) that the masks of S mark.
// The sentinel at r.end is a control character, marked by every kind, so
// the walk ends there at the latest.
template <Stops S>
[[gnu::always_inline]] inline const uint8_t* NextStop(Reader& r, const uint8_t* p) noexcept {
    StructuralIndex& x = r.tables->structure;
    const auto& w = WindowOf<S>(x);
    const auto at = static_cast<size_t>(p - r.base);
    size_t block = at / BlockBytes;
    // Unsigned: a block before the window wraps to a large number too.
    size_t i = block - w.first;
    if (i >= w.count) i = IndexFrom<S>(r, block);
    const uint64_t m = StopsOf<S>(x, i) >> (at % BlockBytes);
    if (m != 0) return p + std::countr_zero(m);
    for (;;) {
        ++block;
        if (++i >= w.count) i = IndexFrom<S>(r, block);
        const uint64_t n = StopsOf<S>(x, i);
        if (n != 0) return r.base + block * BlockBytes + std::countr_zero(n);
    }
}

inline const uint8_t* NextTextStop(Reader& r, const uint8_t* p) noexcept { return NextStop<Stops::Text>(r, p); }
inline const uint8_t* NextAsciiTextStop(Reader& r, const uint8_t* p) noexcept {
    return NextStop<Stops::AsciiText>(r, p);
}
inline const uint8_t* NextValueStop(Reader& r, const uint8_t* p, uint8_t quote) noexcept {
    return quote == '"' ? NextStop<Stops::ValueQuot>(r, p) : NextStop<Stops::ValueApos>(r, p);
}

}  // namespace sheetstream::xml
