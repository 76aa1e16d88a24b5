/* Text as the hosts write it: UTF-16 from the filter to UTF-8, the escaping
 * that keeps one item on one line, and JSON string literals. Each routine
 * converts a whole run into room it makes once at the end of `out`, plain
 * ASCII a unit per step with no per-character append, so output keeps up
 * with the filter. Header-only, C++17; part of the host core (see host.hpp). */
#ifndef SHEETSTREAM_TEXT_HPP
#define SHEETSTREAM_TEXT_HPP

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheetstream/host.h"

/* SHEETSTREAM_HOST_SIMD=1 converts plain ASCII eight units a step through
 * Highway (statically dispatched: the build names the instruction set, on
 * x86-64 at least SSSE3, Highway's lowest vector target there); without it,
 * four units a step in a 64-bit word. Both give the same bytes as the unit
 * loop, which every other unit takes. */
#ifndef SHEETSTREAM_HOST_SIMD
#define SHEETSTREAM_HOST_SIMD 0
#endif
#if SHEETSTREAM_HOST_SIMD
#include <hwy/highway.h>
#if HWY_ARCH_X86 && defined(__GNUC__)
#include <immintrin.h>  // the AVX2 step for long plain text, chosen at run time
#endif
#endif

namespace sheetstream {

// What a lone surrogate becomes: the filter never pairs surrogates, and a
// half pair has no UTF-8 form.
inline constexpr char32_t ReplacementCharacter = U'\uFFFD';

// The placeholder for a header or footer field code; the filter sends the
// same code for all ten, so which field it was is not known here.
inline constexpr std::string_view FieldPlaceholder = "[field]";

// UTF-16 text that keeps Slack initialized units after its end, so that a
// conversion may read whole blocks past the last unit of a short text and
// give every length under a few blocks the same steps. The members are those
// of std::u16string that the recognizer uses, so a sink may name it as its
// Text; it reads as a std::u16string_view.
class PaddedUnits {
public:
    static constexpr size_t Slack = 32;

    PaddedUnits() = default;
    explicit PaddedUnits(std::u16string_view text) { append(text); }

    void append(std::u16string_view text) {
        if (text.empty()) return;
        Grow(text.size());
        std::memcpy(storage_.data() + size_, text.data(), text.size() * sizeof(char16_t));
        size_ += text.size();
    }
    void push_back(char16_t unit) {
        Grow(1);
        storage_[size_++] = unit;
    }
    void clear() { size_ = 0; }
    void swap(PaddedUnits& other) noexcept {
        storage_.swap(other.storage_);
        std::swap(size_, other.size_);
    }

    // At least size() + Slack units from here are readable.
    const char16_t* data() const { return storage_.empty() ? Empty : storage_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    operator std::u16string_view() const { return {data(), size_}; }

private:
    // New room is zeroed, and what a longer text left stays, so the slack
    // never holds unset memory.
    void Grow(size_t more) {
        if (size_ + more + Slack <= storage_.size()) return;
        storage_.resize(std::max(storage_.size() * 2, size_ + more + Slack));
    }

    static constexpr char16_t Empty[Slack] = {};
    std::vector<char16_t> storage_;
    size_t size_ = 0;
};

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

// A unit from 0x80 up that is no surrogate, as its two or three bytes with
// no branch on which: in mixed text the two lengths come in no order a
// predictor could learn. Three bytes are stored either way; every routine
// makes at least three bytes of room a unit.
inline void PutBmpUnit(char*& p, char16_t unit) {
    const uint32_t u = unit;
    const uint32_t two = u < 0x800;
    const uint32_t keep = 0u - two;  // all ones for two bytes: masks, not a branch
    p[0] = static_cast<char>(((0xC0 | u >> 6) & keep) | ((0xE0 | u >> 12) & ~keep));
    p[1] = static_cast<char>(0x80 | (((u & keep) | (u >> 6 & ~keep)) & 0x3F));
    p[2] = static_cast<char>(0x80 | (u & 0x3F));
    p += 3 - two;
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
#if defined(__cpp_lib_string_resize_and_overwrite)
    // No zeroing of room that is written over at once.
    const size_t start = out.size();
    out.resize_and_overwrite(start + room, [&](char* base, size_t) { return static_cast<size_t>(write(base + start) - base); });
#else
    const size_t start = out.size();
    out.resize(start + room);
    char* const base = out.data();
    char* const end = write(base + start);
    out.resize(static_cast<size_t>(end - base));
#endif
}

// Which escaping a routine writes, so that one loop serves all three.
enum class Escape : uint8_t { None, Line, Json };

// Four units in one 64-bit word, a lane each: a lane holds `value` when the
// word with that value in every lane has a zero lane there.
constexpr uint64_t Lanes(uint64_t value) { return value * 0x0001'0001'0001'0001ull; }
constexpr uint64_t LaneHighBits = Lanes(0x8000);

// The top bit of each lane below `limit` (at most 0x8000): the subtraction
// borrows into a lane's top bit when the lane is smaller. A borrow can
// carry on into the lanes above one that is smaller, so only the lowest
// lane marked is sure; which is all the steps ask.
constexpr uint64_t LanesBelow(uint64_t word, uint64_t limit) { return (word - Lanes(limit)) & ~word & LaneHighBits; }
constexpr uint64_t LanesEqual(uint64_t word, uint64_t value) { return LanesBelow(word ^ Lanes(value), 1); }

// The top bit of each lane whose unit does not go out as the ASCII byte it
// is, unescaped; the lowest lane marked is the first such unit. A unit from
// 0x80 up has a bit of 0xFF80: adding 0x7F80 to its bits of 0x7F80 reaches
// the top bit without carrying out of the lane.
template <Escape Kind>
constexpr uint64_t NonPlainLanes(uint64_t word) {
    uint64_t marked = (((word & Lanes(0x7F80)) + Lanes(0x7F80)) | word) & LaneHighBits;
    if (Kind == Escape::None) return marked;
    marked |= LanesBelow(word, 0x20) | LanesEqual(word, '\\');
    marked |= Kind == Escape::Line ? LanesEqual(word, 0x7F) : LanesEqual(word, '"');
    return marked;
}

template <Escape Kind>
constexpr bool PlainAscii(uint64_t word) {
    return NonPlainLanes<Kind>(word) == 0;
}

// How many of a word's lanes come before its first marked one.
inline size_t LanesBefore(uint64_t marked) { return static_cast<size_t>(__builtin_ctzll(marked)) / 16; }

// The low bytes of four ASCII lanes, in order, as four bytes.
inline void PutAsciiLanes(char* p, uint64_t word) {
    const auto packed = static_cast<uint32_t>((word & 0xFF) | ((word >> 8) & 0xFF00) | ((word >> 16) & 0xFF0000) |
                                              ((word >> 24) & 0xFF000000));
    std::memcpy(p, &packed, sizeof packed);
}

#if SHEETSTREAM_HOST_SIMD
// Eight units at once: their bytes are stored at `p`, and the answer is how
// many of them, from the first, are ASCII that goes out as itself; the
// bytes from there on are for the caller to write over. Lanes are compared
// as signed, so a unit from 0x8000 up reads as negative and fails the
// lower bound.
template <Escape Kind, class D, class V>
inline auto PlainLanes(D d16, V v) {
    namespace hn = hwy::HWY_NAMESPACE;
    auto plain = hn::Lt(v, hn::Set(d16, Kind == Escape::Line ? 0x7F : 0x80));
    if (Kind == Escape::None) {
        plain = hn::And(plain, hn::Gt(v, hn::Set(d16, -1)));
    } else {
        plain = hn::And(plain, hn::Gt(v, hn::Set(d16, 0x1F)));
        plain = hn::AndNot(hn::Eq(v, hn::Set(d16, '\\')), plain);
        if (Kind == Escape::Json) plain = hn::AndNot(hn::Eq(v, hn::Set(d16, '"')), plain);
    }
    return plain;
}

// The same test on units already narrowed to bytes with unsigned
// saturation, for the escaping kinds: a unit from 0x80 to 0xFF keeps its
// byte and one from 0x100 up becomes 0xFF, both negative as signed bytes,
// and one from 0x8000 up (negative) becomes 0, a control; so a byte passes
// exactly when its unit goes out as itself, and the test reads one vector
// of bytes where the units take two. Escape::None, which passes a unit 0
// but not 0x8000, cannot tell them apart here and tests the units.
template <Escape Kind, class D, class V>
inline auto PlainBytes(D d8, V bytes) {
    namespace hn = hwy::HWY_NAMESPACE;
    static_assert(Kind != Escape::None);
    const hn::Rebind<int8_t, D> di8;
    const auto s = hn::BitCast(di8, bytes);
    auto plain = hn::Gt(s, hn::Set(di8, 0x1F));
    plain = hn::AndNot(hn::Eq(s, hn::Set(di8, '\\')), plain);
    plain = hn::AndNot(hn::Eq(s, hn::Set(di8, Kind == Escape::Line ? 0x7F : '"')), plain);
    (void)d8;
    return plain;
}

// Sixteen units narrowed to sixteen bytes with unsigned saturation, the
// first eight first. x86 does it in one instruction, which the portable
// spelling (two halves, then combined) does not become.
template <class V>
inline auto NarrowPair(V a, V b) {
    namespace hn = hwy::HWY_NAMESPACE;
#if HWY_ARCH_X86
    return hn::Vec128<uint8_t>{_mm_packus_epi16(a.raw, b.raw)};
#else
    const hn::Simd<uint8_t, 8, 0> d8;
    return hn::Combine(hn::Full128<uint8_t>(), hn::DemoteTo(d8, b), hn::DemoteTo(d8, a));
#endif
}

template <Escape Kind>
inline size_t PutPlainVector(char* p, const char16_t* units) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::Full128<int16_t> d16;
    const hn::Simd<uint8_t, 8, 0> d8;
    const auto v = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units));
    const auto bytes = hn::DemoteTo(d8, v);
    hn::StoreU(bytes, d8, reinterpret_cast<uint8_t*>(p));
    if constexpr (Kind == Escape::None) {
        const auto plain = PlainLanes<Kind>(d16, v);
        if (hn::AllTrue(d16, plain)) return 8;
        return static_cast<size_t>(hn::FindFirstTrue(d16, hn::Not(plain)));
    } else {
        const hn::Simd<int8_t, 8, 0> di8;
        const auto plain = PlainBytes<Kind>(d8, bytes);
        if (hn::AllTrue(di8, plain)) return 8;
        return static_cast<size_t>(hn::FindFirstTrue(di8, hn::Not(plain)));
    }
}

// Sixteen units at once, as PutPlainVector does eight: one test for two
// blocks halves the tests and the loop's steps through long plain text.
// Narrowed first, the sixteen bytes are one vector: one store, and for the
// escaping kinds one test of bytes.
template <Escape Kind>
inline size_t PutPlainPair(char* p, const char16_t* units) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::Full128<int16_t> d16;
    const hn::Simd<uint8_t, 8, 0> d8;
    const hn::Full128<uint8_t> d8x16;
    const auto a = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units));
    const auto b = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units + 8));
    const auto bytes = NarrowPair(a, b);
    hn::StoreU(bytes, d8x16, reinterpret_cast<uint8_t*>(p));
    if constexpr (Kind == Escape::None) {
        (void)d8;
        const auto plainA = PlainLanes<Kind>(d16, a);
        const auto plainB = PlainLanes<Kind>(d16, b);
        if (hn::AllTrue(d16, hn::And(plainA, plainB))) return 16;
        if (!hn::AllTrue(d16, plainA)) return static_cast<size_t>(hn::FindFirstTrue(d16, hn::Not(plainA)));
        return 8 + static_cast<size_t>(hn::FindFirstTrue(d16, hn::Not(plainB)));
    } else {
        const hn::Full128<int8_t> di8;
        const auto plain = PlainBytes<Kind>(d8x16, bytes);
        if (hn::AllTrue(di8, plain)) return 16;
        return static_cast<size_t>(hn::FindFirstTrue(di8, hn::Not(plain)));
    }
}

// Thirty-two units at once, for long plain text: one test and one step of
// the loop for four blocks.
template <Escape Kind>
inline size_t PutPlainQuad(char* p, const char16_t* units) {
    namespace hn = hwy::HWY_NAMESPACE;
    if constexpr (Kind == Escape::None) {
        const size_t plain = PutPlainPair<Kind>(p, units);
        return plain != 16 ? plain : 16 + PutPlainPair<Kind>(p + 16, units + 16);
    } else {
        const hn::Full128<int16_t> d16;
        const hn::Full128<uint8_t> d8x16;
        const hn::Full128<int8_t> di8;
        const auto* in = reinterpret_cast<const int16_t*>(units);
        const auto first = NarrowPair(hn::LoadU(d16, in), hn::LoadU(d16, in + 8));
        const auto second = NarrowPair(hn::LoadU(d16, in + 16), hn::LoadU(d16, in + 24));
        hn::StoreU(first, d8x16, reinterpret_cast<uint8_t*>(p));
        hn::StoreU(second, d8x16, reinterpret_cast<uint8_t*>(p + 16));
        const auto plainFirst = PlainBytes<Kind>(d8x16, first);
        const auto plainSecond = PlainBytes<Kind>(d8x16, second);
        if (hn::AllTrue(di8, hn::And(plainFirst, plainSecond))) return 32;
#if HWY_ARCH_X86
        // Which half holds the first stray unit is a coin toss in mixed
        // text: one mask of both halves finds it with no branch.
        const auto strayBits = static_cast<uint32_t>(~_mm_movemask_epi8(hn::VecFromMask(di8, plainFirst).raw) & 0xFFFF) |
                               static_cast<uint32_t>(~_mm_movemask_epi8(hn::VecFromMask(di8, plainSecond).raw)) << 16;
        return static_cast<size_t>(__builtin_ctz(strayBits));
#else
        if (!hn::AllTrue(di8, plainFirst)) return static_cast<size_t>(hn::FindFirstTrue(di8, hn::Not(plainFirst)));
        return 16 + static_cast<size_t>(hn::FindFirstTrue(di8, hn::Not(plainSecond)));
#endif
    }
}

#if HWY_ARCH_X86 && defined(__GNUC__)
#define SHEETSTREAM_HOST_WIDE 1
// Whether this processor has AVX2, asked once. The build names SSSE3 for
// the rest of the core, so that the program runs on any x86-64 with it;
// long plain text alone takes the wider step where the processor has one.
inline const bool HostHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);

// 32 units to 32 bytes: packus narrows within each 128-bit lane, and the
// permute puts the four quarters back in the units' order.
[[gnu::target("avx2")]] inline __m256i NarrowWide(const char16_t* in) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// A bit for each byte that does not go out as itself, as PlainBytes tests.
[[gnu::target("avx2")]] inline uint32_t WideStrayBits(__m256i bytes, __m256i controls, __m256i backslash,
                                                      __m256i other) {
    const __m256i escaped = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, backslash), _mm256_cmpeq_epi8(bytes, other));
    const __m256i plain = _mm256_andnot_si256(escaped, _mm256_cmpgt_epi8(bytes, controls));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(plain));
}

// PutPlainQuad's work 32 units a vector: the plain units from the start of
// at least 32, 64 a step while 64 are left and then 32, up to the first
// unit that is not plain; the bytes past it are for the caller to write
// over. Only the escaping kinds, tested as bytes. `Padded`: the text has
// PaddedUnits::Slack units after it and room for 32 bytes past its last
// unit's, so the last block is read whole and its lanes past the end stop
// it as a stray unit would: a text's length decides no branch but the
// loop's.
template <Escape Kind, bool Padded = false>
[[gnu::target("avx2")]] inline size_t PutPlainRunWide(char* p, const char16_t* units, size_t count) {
    static_assert(Kind != Escape::None);
    const __m256i controls = _mm256_set1_epi8(0x1F);
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i other = _mm256_set1_epi8(Kind == Escape::Line ? 0x7F : '"');
    size_t i = 0;
    for (; count - i >= 64; i += 64) {
        const __m256i first = NarrowWide(units + i);
        const __m256i second = NarrowWide(units + i + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i + 32), second);
        const uint64_t bits = WideStrayBits(first, controls, backslash, other) |
                              uint64_t{WideStrayBits(second, controls, backslash, other)} << 32;
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctzll(bits));
    }
    for (; Padded ? i < count : count - i >= 32; i += 32) {
        const __m256i bytes = NarrowWide(units + i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), bytes);
        uint32_t bits = WideStrayBits(bytes, controls, backslash, other);
        if (Padded) bits |= count - i < 32 ? 1u << (count - i) : 0;
        if (bits != 0) return i + static_cast<size_t>(__builtin_ctz(bits));
    }
    return i;
}
#endif
#endif

// Texts up to this long, padded, take the short step.
inline constexpr size_t ShortUnits = 24;

// The bytes of a padded text of at most ShortUnits units, when every unit
// goes out as the ASCII byte it is: three blocks read and written whole
// whatever the length, the lanes past the end left out of the one test, so
// that cells of mixed lengths do not each cost the loop's mispredicted
// exits. False when some unit is not plain; then the ShortUnits bytes
// written at `p` are for the caller to write over.
template <Escape Kind>
inline bool PutShortPlain(char*& p, const char16_t* units, size_t count) {
#if SHEETSTREAM_HOST_SIMD
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::Full128<int16_t> d16;
    const hn::Simd<uint8_t, 8, 0> d8;
    const auto a = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units));
    const auto b = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units + 8));
    const auto c = hn::LoadU(d16, reinterpret_cast<const int16_t*>(units + 16));
    auto* out = reinterpret_cast<uint8_t*>(p);
    if constexpr (Kind == Escape::None) {
        const auto length = hn::Set(d16, static_cast<int16_t>(count));
        const auto lane = hn::Iota(d16, 0);
        auto stray = hn::AndNot(PlainLanes<Kind>(d16, a), hn::Lt(lane, length));
        stray = hn::Or(stray, hn::AndNot(PlainLanes<Kind>(d16, b), hn::Lt(hn::Add(lane, hn::Set(d16, 8)), length)));
        stray = hn::Or(stray, hn::AndNot(PlainLanes<Kind>(d16, c), hn::Lt(hn::Add(lane, hn::Set(d16, 16)), length)));
        hn::StoreU(hn::DemoteTo(d8, a), d8, out);
        hn::StoreU(hn::DemoteTo(d8, b), d8, out + 8);
        hn::StoreU(hn::DemoteTo(d8, c), d8, out + 16);
        if (!hn::AllFalse(d16, stray)) return false;
    } else {
        // Bytes, as PutPlainPair tests them: sixteen in one vector and the
        // last eight in another, the lanes past the end left out.
        const hn::Full128<uint8_t> d8x16;
        const hn::Full128<int8_t> di8;
        const hn::Simd<int8_t, 8, 0> di8x8;
        const auto head = NarrowPair(a, b);
        const auto tail = hn::DemoteTo(d8, c);
        const auto length = hn::Set(di8, static_cast<int8_t>(count));
        const auto lane = hn::Iota(di8, 0);
        const auto strayHead = hn::AndNot(PlainBytes<Kind>(d8x16, head), hn::Lt(lane, length));
        const auto strayTail = hn::AndNot(PlainBytes<Kind>(d8, tail),
                                          hn::Lt(hn::Add(hn::LowerHalf(di8x8, lane), hn::Set(di8x8, 16)),
                                                 hn::LowerHalf(di8x8, length)));
        hn::StoreU(head, d8x16, out);
        hn::StoreU(tail, d8, out + 16);
        if (!hn::AllFalse(di8, strayHead) || !hn::AllFalse(di8x8, strayTail)) return false;
    }
    p += count;
    return true;
#else
    (void)p, (void)units, (void)count;
    return false;
#endif
}

// `Padded`: the text is a PaddedUnits', so what is left after the long
// steps, or after a unit that is not plain, may take the short step.
// `Wide`: long plain text may take the AVX2 step where the processor has
// it; the tests turn it off to hold the SSSE3 steps to the same bytes.
template <Escape Kind, bool Vector = SHEETSTREAM_HOST_SIMD != 0, bool Padded = false, bool Wide = true>
inline char* PutUtf16(char* p, std::u16string_view text) {
    static constexpr char Upper[] = "0123456789ABCDEF";
    static constexpr char Lower[] = "0123456789abcdef";
    const char16_t* const units = text.data();
    const size_t count = text.size();
    for (size_t i = 0; i < count;) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Most text is plain ASCII, and goes out a block at a time: eight
        // units a step while eight are left, and the last two to seven as
        // two overlapping halves, whose common units get the same bytes
        // twice. The lanes of a word are in memory order, which on a
        // little-endian machine is the order of its bytes; elsewhere every
        // unit takes the loop below. Where a block meets a unit that is not
        // plain, that unit goes the slow way and the next block starts
        // after it.
        bool unitNext = false;  // the unit at i is not plain: it goes the unit way
#if SHEETSTREAM_HOST_SIMD
        if constexpr (Vector) {
#if defined(SHEETSTREAM_HOST_WIDE)
            if constexpr (Wide && Kind != Escape::None) {
                if ((Padded || count - i >= 32) && HostHasAvx2) {
                    const size_t plain = PutPlainRunWide<Kind, Padded>(p, units + i, count - i);
                    p += plain;
                    i += plain;
                    if (i == count) break;
                    // Stopped at a unit that is not plain (padded, always),
                    // or fewer than 32 are left.
                    unitNext = Padded || count - i >= 32;
                }
            }
#endif
            while (!unitNext && count - i >= 32) {
                const size_t plain = PutPlainQuad<Kind>(p, units + i);
                p += plain;
                i += plain;
                if (plain != 32) {
                    unitNext = true;
                    break;
                }
            }
            if (!unitNext && count - i >= 16) {
                const size_t plain = PutPlainPair<Kind>(p, units + i);
                p += plain;
                i += plain;
                unitNext = plain != 16;
            }
            if (i == count) break;
            if constexpr (Padded) {
                if (!unitNext && count - i <= ShortUnits && PutShortPlain<Kind>(p, units + i, count - i)) break;
            }
        }
#endif
        const size_t left = count - i;
        if (unitNext) {
            // straight to the unit way below
        } else if (left >= 8) {
            // A block that is not all plain still gives its plain units at
            // once; its other bytes are written over from there.
#if SHEETSTREAM_HOST_SIMD
            if constexpr (Vector) {
                const size_t plain = PutPlainVector<Kind>(p, units + i);
                p += plain;
                i += plain;
                if (plain == 8) {
                    const size_t rest = count - i;
                    if (rest > 0 && rest < 8 && PutPlainVector<Kind>(p - (8 - rest), units + count - 8) == 8) {
                        p += rest;
                        i = count;
                    }
                    continue;
                }
            } else
#endif
            {
                uint64_t first, second;
                std::memcpy(&first, units + i, sizeof first);
                std::memcpy(&second, units + i + 4, sizeof second);
                const uint64_t firstMarked = NonPlainLanes<Kind>(first);
                const uint64_t secondMarked = NonPlainLanes<Kind>(second);
                PutAsciiLanes(p, first);
                PutAsciiLanes(p + 4, second);
                const size_t plain = firstMarked != 0    ? LanesBefore(firstMarked)
                                     : secondMarked != 0 ? 4 + LanesBefore(secondMarked)
                                                         : 8;
                p += plain;
                i += plain;
                if (plain == 8) continue;
            }
        } else if (left >= 4) {
            uint64_t head, tail;
            std::memcpy(&head, units + i, sizeof head);
            std::memcpy(&tail, units + count - 4, sizeof tail);
            if (PlainAscii<Kind>(head) && PlainAscii<Kind>(tail)) {
                PutAsciiLanes(p, head);
                PutAsciiLanes(p + left - 4, tail);
                p += left;
                i = count;
                continue;
            }
        } else if (left >= 2) {
            uint32_t head, tail;
            std::memcpy(&head, units + i, sizeof head);
            std::memcpy(&tail, units + count - 2, sizeof tail);
            if (PlainAscii<Kind>(head | uint64_t{tail} << 32)) {
                p[0] = static_cast<char>(head), p[1] = static_cast<char>(head >> 16);
                p[left - 2] = static_cast<char>(tail), p[left - 1] = static_cast<char>(tail >> 16);
                p += left;
                i = count;
                continue;
            }
        }
#endif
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
        // Text in another script runs on in units of the same kind: they
        // stay here until a unit below 0x80 (or one JSON escapes) comes.
        do {
            if ((units[i] & 0xF800) != 0xD800) {
                PutBmpUnit(p, units[i]);
                ++i;
            } else {
                i += PutNonAscii(p, text, i);
            }
        } while (i < count && units[i] >= 0x80 && (Kind != Escape::Json || (units[i] | 1) != 0x2029));
    }
    return p;
}

// The most bytes one unit can become: a BMP character is three, a pair four
// for its two units; "\xHH" four, "\u00HH" and "\u2028" six.
template <Escape Kind>
inline constexpr size_t RoomPerUnit = Kind == Escape::Json ? 6 : Kind == Escape::Line ? 4 : 3;

// Units with at least PaddedUnits::Slack initialized units after them (a
// padded text's): the short step when they are few, else the blocks above.
// The room it needs is PaddedRoom's.
template <Escape Kind>
inline char* PutPadded(char* p, std::u16string_view padded) {
    if (padded.size() <= ShortUnits && PutShortPlain<Kind>(p, padded.data(), padded.size())) return p;
    return PutUtf16<Kind, SHEETSTREAM_HOST_SIMD != 0, true>(p, padded);
}
template <Escape Kind>
inline char* PutPadded(char* p, const PaddedUnits& text) {
    return PutPadded<Kind>(p, std::u16string_view(text));
}

// The short step may write its ShortUnits bytes, and the AVX2 step a whole
// block of 32, from wherever the text has got to, however few units are
// left: after units that each took their most bytes, so the room has none
// to spare.
template <Escape Kind>
constexpr size_t PaddedRoom(size_t units) {
    return units * RoomPerUnit<Kind> + 32;
}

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

// The same bytes, from a padded text by the short step where it can.
inline void AppendLineEscaped(std::string& out, const PaddedUnits& text) {
    using namespace textdetail;
    AppendInPlace(out, PaddedRoom<Escape::Line>(text.size()), [&](char* p) { return PutPadded<Escape::Line>(p, text); });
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

// The same literal, from a padded text by the short step where it can.
inline void AppendJsonString(std::string& out, const PaddedUnits& text) {
    using namespace textdetail;
    AppendInPlace(out, PaddedRoom<Escape::Json>(text.size()) + 2, [&](char* p) {
        *p++ = '"';
        p = PutPadded<Escape::Json>(p, text);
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
