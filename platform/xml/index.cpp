// Stage one of the structural index: blocks of the input into masks, as
// wide as the CPU goes (Highway's targets, chosen once per process), with a
// scalar twin that is always built.
#include "xml/index.h"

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

// blockCount blocks from p into the window's masks from slot at on. Only
// the five masks the index keeps are worked out: fewer compares than the
// twelve classes of the library's block kernel, of which the index needs a
// few combinations.
void IndexBlocksAt(const uint8_t* p, size_t blockCount, StructuralIndex* x, size_t at) {
    const hn::ScalableTag<uint8_t> d;
    const hn::ScalableTag<int8_t> di;
    const size_t lanes = hn::Lanes(d);
    const auto lt = hn::Set(d, '<'), amp = hn::Set(d, '&'), lead = hn::Set(d, Lead),
               bracket = hn::Set(d, ']'), tab = hn::Set(d, '\t'), lf = hn::Set(d, '\n'), low = hn::Set(d, 0x1F),
               quot = hn::Set(d, '"'), apos = hn::Set(d, '\'');
    for (size_t b = 0; b < blockCount; ++b, p += BlockBytes) {
        uint64_t text = 0, high = 0, value = 0, quots = 0, aposes = 0;
        for (size_t i = 0; i < BlockBytes; i += lanes) {
            const auto v = hn::LoadU(d, p + i);
            const auto bits = [d, i](auto k) {
                uint64_t word = 0;
                hn::StoreMaskBits(d, k, reinterpret_cast<uint8_t*>(&word));
                return word << i;
            };
            const auto control = hn::Eq(hn::Min(v, low), v);
            const auto common = hn::Or(hn::Or(hn::Eq(v, lt), hn::Eq(v, amp)), hn::Eq(v, lead));
            const auto layout = hn::Or(hn::Eq(v, tab), hn::Eq(v, lf));
            text |= bits(hn::Or(hn::Or(common, hn::Eq(v, bracket)), hn::AndNot(layout, control)));
            high |= bits(hn::RebindMask(d, hn::Lt(hn::BitCast(di, v), hn::Zero(di))));
            value |= bits(hn::Or(common, control));
            quots |= bits(hn::Eq(v, quot));
            aposes |= bits(hn::Eq(v, apos));
        }
        x->text[at + b] = text;
        x->high[at + b] = high;
        x->value[at + b] = value;
        x->quot[at + b] = quots;
        x->apos[at + b] = aposes;
    }
}

}  // namespace

// Highway's dispatch table holds plain function pointers, of one signature.
void IndexBlocksVector(const uint8_t* p, size_t blockCount, StructuralIndex* x, size_t at) {
    IndexBlocksAt(p, blockCount, x, at);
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

#if SHEETSTREAM_SIMD
HWY_EXPORT(IndexBlocksVector);
#endif

namespace {
void Classify(const uint8_t* p, size_t blockCount, StructuralIndex& x, size_t at) noexcept {
#if SHEETSTREAM_SIMD
    HWY_DYNAMIC_DISPATCH(IndexBlocksVector)(p, blockCount, &x, at);
#else
    for (size_t b = 0; b < blockCount; ++b) {
        const BlockStops s = ClassifyBlockScalar(p + b * BlockBytes);
        x.text[at + b] = s.text;
        x.high[at + b] = s.high;
        x.value[at + b] = s.value;
        x.quot[at + b] = s.quot;
        x.apos[at + b] = s.apos;
    }
#endif
}
}  // namespace

BlockStops ClassifyBlock(const uint8_t* p) noexcept {
    // A window of its own on the stack, for the one block: only the tests
    // and the fuzz targets ask for a block alone.
    StructuralIndex scratch;
    scratch.count = 0;
    Classify(p, 1, scratch, 0);
    return BlockStops{scratch.text[0], scratch.high[0], scratch.value[0], scratch.quot[0], scratch.apos[0]};
}

size_t IndexFrom(Reader& r, size_t block) noexcept {
    StructuralIndex& x = r.tables->structure;
    // The block that holds the sentinel is the last: its bytes behind the
    // sentinel lie in the padding, which is readable and zero.
    const size_t last = static_cast<size_t>(r.end - r.base) / BlockBytes;
    if (block > last) {
        // No scan starts past the sentinel; were one to, it stops at once.
        x.text[0] = x.high[0] = x.value[0] = x.quot[0] = x.apos[0] = ~uint64_t{0};
        x.first = block;
        x.count = 1;
        return 0;
    }
    const size_t count = std::min(IndexBlocks, last - block + 1);
    Classify(r.base + block * BlockBytes, count, x, 0);
    x.first = block;
    x.count = count;
    return 0;
}

}  // namespace sheetstream::xml
#endif
