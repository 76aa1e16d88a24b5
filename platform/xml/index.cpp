// Stage one of the structural index: blocks of the input into masks.
#include "xml/index.h"

#include <algorithm>

#include "xml/chars.h"
#include "xml/simd.h"

namespace sheetstream::xml {

namespace {

inline uint64_t Bit(bool on, size_t i) noexcept { return uint64_t{on} << i; }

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

// The reader's masks from the library's twelve classes of a block.
inline BlockStops Reduce(const simd::BlockMasks& m) noexcept {
    const uint64_t common = m.lt | m.amp | m.lead;
    return BlockStops{common | m.bracket | m.cr | (m.control & ~m.space), m.high, common | m.control, m.quot, m.apos};
}

BlockStops ClassifyBlock(const uint8_t* p) noexcept {
    simd::BlockMasks m;
    simd::ClassifyBlock(p, m);
    return Reduce(m);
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
    const uint8_t* p = r.base + block * BlockBytes;
    // A few blocks at a time through the widest kernel the CPU has, then
    // folded into the reader's masks while they are in cache.
    const simd::Kernels& kernels = simd::Dispatched();
    constexpr size_t Batch = 16;
    simd::BlockMasks masks[Batch];
    for (size_t i = 0; i < count; i += Batch, p += Batch * BlockBytes) {
        const size_t n = std::min(Batch, count - i);
        kernels.classify(p, n, masks);
        for (size_t k = 0; k < n; ++k) {
            const BlockStops s = Reduce(masks[k]);
            x.text[i + k] = s.text;
            x.high[i + k] = s.high;
            x.value[i + k] = s.value;
            x.quot[i + k] = s.quot;
            x.apos[i + k] = s.apos;
        }
    }
    x.first = block;
    x.count = count;
    return 0;
}

}  // namespace sheetstream::xml
