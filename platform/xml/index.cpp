// Stage one of the structural index: blocks of the input into masks, as
// wide as the CPU goes (Highway's targets, chosen once per process), with a
// scalar twin that is always built.
#include "xml/index.h"

// The scan tables' declarations alone: their inline scans would take
// Highway in before the per-target passes of this file.
#define SHEETSTREAM_SIMD_WINDOWS
#include "xml/simd.h"

#include <algorithm>
#include <cstring>

#if SHEETSTREAM_SIMD
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "xml/index.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace sheetstream::xml::HWY_NAMESPACE {
namespace {

// The lead byte of U+F000 to U+FFFF (chars.h's HighPlaneLead), where the
// noncharacters start. chars.h is not included: its inline scans would
// take Highway in before the per-target passes of this file.
constexpr uint8_t Lead = 0xEF;

namespace hn = hwy::HWY_NAMESPACE;

template <class D>
[[gnu::always_inline]] inline uint64_t Bits(D d, decltype(hn::FirstN(D(), 0)) k, size_t at) {
    uint64_t word = 0;
    hn::StoreMaskBits(d, k, reinterpret_cast<uint8_t*>(&word));
    return word << at;
}

// blockCount blocks from p into a window's masks from slot 0 on, as wide
// as the target goes up to a block (a scalable vector may be wider). Each kind works out only the masks its window keeps.
void IndexText(const uint8_t* p, size_t blockCount, TextWindow* w) noexcept {
    const hn::CappedTag<uint8_t, BlockBytes> d;
    const hn::CappedTag<int8_t, BlockBytes> di;
    const size_t lanes = hn::Lanes(d);
    const auto lt = hn::Set(d, '<'), amp = hn::Set(d, '&'), lead = hn::Set(d, Lead), bracket = hn::Set(d, ']'),
               tab = hn::Set(d, '\t'), lf = hn::Set(d, '\n'), low = hn::Set(d, 0x1F);
    for (size_t b = 0; b < blockCount; ++b, p += BlockBytes) {
        uint64_t text = 0, high = 0;
        for (size_t i = 0; i < BlockBytes; i += lanes) {
            const auto v = hn::LoadU(d, p + i);
            const auto control = hn::Eq(hn::Min(v, low), v);
            const auto layout = hn::Or(hn::Eq(v, tab), hn::Eq(v, lf));
            const auto stops = hn::Or(hn::Or(hn::Eq(v, lt), hn::Eq(v, amp)), hn::Or(hn::Eq(v, lead), hn::Eq(v, bracket)));
            text |= Bits(d, hn::Or(stops, hn::AndNot(layout, control)), i);
            high |= Bits(d, hn::RebindMask(d, hn::Lt(hn::BitCast(di, v), hn::Zero(di))), i);
        }
        w->text[b] = text;
        w->high[b] = high;
    }
}

void IndexValues(const uint8_t* p, size_t blockCount, ValueWindow* w) noexcept {
    const hn::CappedTag<uint8_t, BlockBytes> d;
    const size_t lanes = hn::Lanes(d);
    const auto lt = hn::Set(d, '<'), amp = hn::Set(d, '&'), lead = hn::Set(d, Lead), low = hn::Set(d, 0x1F),
               quot = hn::Set(d, '"'), apos = hn::Set(d, '\'');
    for (size_t b = 0; b < blockCount; ++b, p += BlockBytes) {
        uint64_t value = 0, quots = 0, aposes = 0;
        for (size_t i = 0; i < BlockBytes; i += lanes) {
            const auto v = hn::LoadU(d, p + i);
            const auto stops = hn::Or(hn::Or(hn::Eq(v, lt), hn::Eq(v, amp)), hn::Eq(v, lead));
            value |= Bits(d, hn::Or(stops, hn::Eq(hn::Min(v, low), v)), i);
            quots |= Bits(d, hn::Eq(v, quot), i);
            aposes |= Bits(d, hn::Eq(v, apos), i);
        }
        w->value[b] = value;
        w->quot[b] = quots;
        w->apos[b] = aposes;
    }
}

}  // namespace

// The kernels of this target, named as the library's scan tables are.
const IndexKernels* IndexTable() noexcept {
    static const IndexKernels table{&IndexText, &IndexValues, hwy::TargetName(HWY_TARGET)};
    return &table;
}

}  // namespace sheetstream::xml::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();
#endif  // SHEETSTREAM_SIMD

#if !SHEETSTREAM_SIMD || HWY_ONCE
namespace sheetstream::xml {

namespace {
inline uint64_t Bit(bool on, size_t i) noexcept { return uint64_t{on} << i; }
constexpr uint8_t HighPlaneLead = 0xEF;
}  // namespace

BlockStops ClassifyBlockScalar(const uint8_t* p) noexcept {
    BlockStops s{};
    for (size_t i = 0; i < BlockBytes; ++i) {
        const uint8_t c = p[i];
        const bool control = c < 0x20;
        s.text |= Bit(c == '<' || c == '&' || c == ']' || c == HighPlaneLead || (control && c != '\t' && c != '\n'), i);
        s.high |= Bit(c >= 0x80, i);
        s.value |= Bit(c == '<' || c == '&' || c == HighPlaneLead || control, i);
        s.quot |= Bit(c == '"', i);
        s.apos |= Bit(c == '\'', i);
    }
    return s;
}

namespace {
#if SHEETSTREAM_SIMD
// The index's kernels of the target the library's scans run on: the scan
// tables choose it once per process, from what the CPU says it has, and
// the index follows by name. Every target compiled here, best first.
constexpr const IndexKernels* (*Compiled[])() noexcept = {
    HWY_CHOOSE_AVX3(IndexTable),  HWY_CHOOSE_AVX2(IndexTable), HWY_CHOOSE_SSE4(IndexTable),
    HWY_CHOOSE_SSSE3(IndexTable), HWY_CHOOSE_SVE2(IndexTable), HWY_CHOOSE_SVE(IndexTable),
    HWY_CHOOSE_NEON(IndexTable),  HWY_CHOOSE_WASM(IndexTable),
};
const IndexKernels* Chosen() noexcept {
    static const IndexKernels* const chosen = [] {
        const char* const name = simd::Dispatched().name;
        for (const auto table : Compiled) {
            if (table != nullptr && std::strcmp(table()->name, name) == 0) return table();
        }
        return static_cast<const IndexKernels*>(nullptr);
    }();
    return chosen;
}
#endif

void ClassifyText(const uint8_t* p, size_t blockCount, TextWindow& w) noexcept {
#if SHEETSTREAM_SIMD
    if (const IndexKernels* k = Chosen()) {
        k->text(p, blockCount, &w);
        return;
    }
#endif
    for (size_t b = 0; b < blockCount; ++b) {
        const BlockStops s = ClassifyBlockScalar(p + b * BlockBytes);
        w.text[b] = s.text;
        w.high[b] = s.high;
    }
}
void ClassifyValues(const uint8_t* p, size_t blockCount, ValueWindow& w) noexcept {
#if SHEETSTREAM_SIMD
    if (const IndexKernels* k = Chosen()) {
        k->values(p, blockCount, &w);
        return;
    }
#endif
    for (size_t b = 0; b < blockCount; ++b) {
        const BlockStops s = ClassifyBlockScalar(p + b * BlockBytes);
        w.value[b] = s.value;
        w.quot[b] = s.quot;
        w.apos[b] = s.apos;
    }
}

void StopAtOnce(TextWindow& w) noexcept { w.text[0] = w.high[0] = ~uint64_t{0}; }
void StopAtOnce(ValueWindow& w) noexcept { w.value[0] = w.quot[0] = w.apos[0] = ~uint64_t{0}; }

// The window of one kind from block on: up to the block that holds the
// sentinel, whose bytes behind the sentinel lie in the padding, readable
// and zero.
template <class Window, class Classify>
size_t Build(Reader& r, size_t block, Window& w, Classify classify) noexcept {
    const size_t last = static_cast<size_t>(r.end - r.base) / BlockBytes;
    w.first = block;
    if (block > last) {
        // No scan starts past the sentinel; were one to, it stops at once.
        StopAtOnce(w);
        w.count = 1;
        return 0;
    }
    w.count = std::min(IndexBlocks, last - block + 1);
    classify(r.base + block * BlockBytes, w.count, w);
    return 0;
}
}  // namespace

BlockStops ClassifyBlock(const uint8_t* p) noexcept {
    // Windows of their own on the stack, for the one block: only the tests
    // and the fuzz targets ask for a block alone.
    TextWindow text;
    ValueWindow values;
    ClassifyText(p, 1, text);
    ClassifyValues(p, 1, values);
    return BlockStops{text.text[0], text.high[0], values.value[0], values.quot[0], values.apos[0]};
}

size_t IndexTextFrom(Reader& r, size_t block) noexcept {
    return Build(r, block, r.tables->structure.text, ClassifyText);
}
size_t IndexValuesFrom(Reader& r, size_t block) noexcept {
    return Build(r, block, r.tables->structure.value, ClassifyValues);
}

}  // namespace sheetstream::xml
#endif
