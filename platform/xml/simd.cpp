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

const Kernels* Table() noexcept {
    static const Kernels table{&ClassifyBlocks, &Widen, hwy::TargetName(HWY_TARGET)};
    return &table;
}

}  // namespace sheetstream::xml::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // SHEETSTREAM_SIMD

#if !SHEETSTREAM_SIMD || HWY_ONCE
#if SHEETSTREAM_SIMD && HWY_ARCH_ARM_A64
#include <sys/auxv.h>
#elif SHEETSTREAM_SIMD && HWY_ARCH_X86
#include <cpuid.h>
#endif
#include <iterator>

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
namespace {

#if HWY_ARCH_X86
// clang 14's __builtin_cpu_supports knows no "f16c".
bool HasF16c() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

// The targets this CPU runs, as Highway's target bits. Highway's own
// choice lives in libhwy, whose loading times the clock (some milliseconds
// at every process start, measured); the library takes Highway's headers
// alone and asks for the same features each target is compiled for.
int64_t SupportedTargets() noexcept {
    int64_t targets = 0;
#if HWY_ARCH_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) targets |= HWY_SSSE3;
    if ((targets & HWY_SSSE3) && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
        __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes")) {
        targets |= HWY_SSE4;
    }
    if ((targets & HWY_SSE4) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") && HasF16c()) {
        targets |= HWY_AVX2;
    }
    if ((targets & HWY_AVX2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")) {
        targets |= HWY_AVX3;
    }
#elif HWY_ARCH_ARM_A64
    const unsigned long hwcap = getauxval(AT_HWCAP);
    const unsigned long hwcap2 = getauxval(AT_HWCAP2);
    // Highway compiles its NEON target with the crypto extension.
    if ((hwcap & HWCAP_ASIMD) && (hwcap & HWCAP_AES)) targets |= HWY_NEON;
    if ((targets & HWY_NEON) && (hwcap & HWCAP_SVE)) targets |= HWY_SVE;
    if ((targets & HWY_SVE) && (hwcap2 & HWCAP2_SVE2)) targets |= HWY_SVE2;
#elif HWY_ARCH_WASM
    // A module built with -msimd128 does not load where SIMD is missing.
    targets |= HWY_WASM;
#endif
    return targets;
}

// Every table compiled here, best first; a null one was not compiled.
struct Candidate {
    int64_t target;
    const Kernels* (*table)() noexcept;
};
constexpr Candidate Candidates[] = {
    {HWY_AVX3, HWY_CHOOSE_AVX3(Table)}, {HWY_AVX2, HWY_CHOOSE_AVX2(Table)}, {HWY_SSE4, HWY_CHOOSE_SSE4(Table)},
    {HWY_SSSE3, HWY_CHOOSE_SSSE3(Table)}, {HWY_SVE2, HWY_CHOOSE_SVE2(Table)}, {HWY_SVE, HWY_CHOOSE_SVE(Table)},
    {HWY_NEON, HWY_CHOOSE_NEON(Table)}, {HWY_WASM, HWY_CHOOSE_WASM(Table)},
};

// Up to one table per candidate, Highway's scalar one and ours.
struct RunnableTables {
    const Kernels* tables[std::size(Candidates) + 2];
    size_t count;
};
RunnableTables FindRunnable() noexcept {
    RunnableTables r{};
    const int64_t supported = SupportedTargets();
    for (const Candidate& c : Candidates) {
        if (c.table != nullptr && (supported & c.target) != 0) r.tables[r.count++] = c.table();
    }
#if HWY_TARGETS & (HWY_EMU128 | HWY_SCALAR)
    // Highway's own scalar target, when it was compiled: a third opinion.
    r.tables[r.count++] = (HWY_CHOOSE_FALLBACK(Table))();
#endif
    r.tables[r.count++] = &scalar::Table;
    return r;
}

const RunnableTables& Tables() noexcept {
    static const RunnableTables runnable = FindRunnable();
    return runnable;
}

}  // namespace

const Kernels& Dispatched() noexcept { return *Tables().tables[0]; }
std::span<const Kernels* const> Runnable() noexcept { return {Tables().tables, Tables().count}; }
#else
const Kernels& Dispatched() noexcept { return scalar::Table; }
std::span<const Kernels* const> Runnable() noexcept {
    static const Kernels* const tables[] = {&scalar::Table};
    return tables;
}
#endif

}  // namespace sheetstream::xml::simd
#endif
