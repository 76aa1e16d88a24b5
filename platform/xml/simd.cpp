// The window kernels of simd.h, compiled once per instruction set Highway
// targets, and the scalar table beside them.
#define SHEETSTREAM_SIMD_WINDOWS
#include "xml/simd.h"

#if SHEETSTREAM_SIMD

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "xml/simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace sheetstream::xml::simd::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// As wide as the target goes: one to four vectors per 64-byte block.
void ClassifyBlocks(const uint8_t* p, size_t blockCount, BlockMasks* out) noexcept {
    const hn::ScalableTag<uint8_t> d;
    const hn::ScalableTag<int8_t> di;
    const size_t lanes = hn::Lanes(d);
    const auto lt = hn::Set(d, '<'), gt = hn::Set(d, '>'), amp = hn::Set(d, '&'), quot = hn::Set(d, '"'),
               apos = hn::Set(d, '\''), bracket = hn::Set(d, ']'), cr = hn::Set(d, '\r'), equals = hn::Set(d, '='),
               space = hn::Set(d, ' '), tab = hn::Set(d, '\t'), lf = hn::Set(d, '\n'), low = hn::Set(d, 0x1F),
               lead = hn::Set(d, Lead);
    for (size_t b = 0; b < blockCount; ++b, p += BlockBytes) {
        BlockMasks m{};
        for (size_t i = 0; i < BlockBytes; i += lanes) {
            const auto v = hn::LoadU(d, p + i);
            const auto at = [d, i, lanes](auto k) {
                uint8_t bytes[8] = {};
                hn::StoreMaskBits(d, k, bytes);
                uint64_t bits = 0;
                for (size_t j = 0; j < (lanes + 7) / 8 && j < 8; ++j) bits |= uint64_t{bytes[j]} << (8 * j);
                return bits << i;
            };
            const auto isCr = hn::Eq(v, cr);
            m.lt |= at(hn::Eq(v, lt));
            m.gt |= at(hn::Eq(v, gt));
            m.amp |= at(hn::Eq(v, amp));
            m.quot |= at(hn::Eq(v, quot));
            m.apos |= at(hn::Eq(v, apos));
            m.bracket |= at(hn::Eq(v, bracket));
            m.cr |= at(isCr);
            m.equals |= at(hn::Eq(v, equals));
            m.space |= at(hn::Or(hn::Or(hn::Eq(v, space), hn::Eq(v, tab)), hn::Or(hn::Eq(v, lf), isCr)));
            m.high |= at(hn::RebindMask(d, hn::Lt(hn::BitCast(di, v), hn::Zero(di))));
            m.control |= at(hn::Eq(hn::Min(v, low), v));
            m.lead |= at(hn::Eq(v, lead));
        }
        out[b] = m;
    }
}

void Widen(const uint8_t* src, size_t n, char16_t* dst) noexcept {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const size_t lanes = hn::Lanes(d16);
    auto* out = reinterpret_cast<uint16_t*>(dst);
    size_t i = 0;
    for (; i + lanes <= n; i += lanes) hn::StoreU(hn::PromoteTo(d16, hn::LoadU(d8, src + i)), d16, out + i);
    for (; i < n; ++i) out[i] = src[i];
}

}  // namespace

// Not noexcept: Highway's dispatch table holds plain function pointers.
const Kernels* Table() {
    static const Kernels table{&ClassifyBlocks, &Widen, hwy::TargetName(HWY_TARGET)};
    return &table;
}

}  // namespace sheetstream::xml::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // SHEETSTREAM_SIMD

#if !SHEETSTREAM_SIMD || HWY_ONCE
namespace sheetstream::xml::simd::scalar {
namespace {

void ClassifyBlocks(const uint8_t* p, size_t blockCount, BlockMasks* out) noexcept {
    for (size_t b = 0; b < blockCount; ++b) ClassifyBlock(p + b * BlockBytes, out[b]);
}
void Widen(const uint8_t* src, size_t n, char16_t* dst) noexcept { WidenAscii(src, n, dst); }

constexpr Kernels Table{&ClassifyBlocks, &Widen, "scalar"};

}  // namespace
}  // namespace sheetstream::xml::simd::scalar

namespace sheetstream::xml::simd {

const Kernels& Scalar() noexcept { return scalar::Table; }

#if SHEETSTREAM_SIMD
HWY_EXPORT(Table);

namespace {
// Up to one table per target Highway may have compiled, and the scalar one.
struct RunnableTables {
    const Kernels* tables[64];
    size_t count;
};
RunnableTables FindRunnable() noexcept {
    // The chosen table is kept before the choice is mocked.
    (void)Dispatched();
    RunnableTables r{};
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        r.tables[r.count++] = HWY_DYNAMIC_DISPATCH(Table)();
    }
    hwy::SetSupportedTargetsForTest(0);
    r.tables[r.count++] = &scalar::Table;
    return r;
}
}  // namespace

const Kernels& Dispatched() noexcept {
    static const Kernels* const chosen = HWY_DYNAMIC_DISPATCH(Table)();
    return *chosen;
}
std::span<const Kernels* const> Runnable() noexcept {
    static const RunnableTables runnable = FindRunnable();
    return {runnable.tables, runnable.count};
}
#else
const Kernels& Dispatched() noexcept { return scalar::Table; }
std::span<const Kernels* const> Runnable() noexcept {
    static const Kernels* const tables[] = {&scalar::Table};
    return tables;
}
#endif

}  // namespace sheetstream::xml::simd
#endif
