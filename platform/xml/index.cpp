// Stage one of the structural index: blocks of the input into masks.
#include "xml/index.h"

#include <emmintrin.h>

#include <algorithm>

#include "xml/chars.h"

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

BlockStops ClassifyBlock(const uint8_t* p) noexcept {
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i bracket = _mm_set1_epi8(']');
    const __m128i lead = _mm_set1_epi8(static_cast<char>(HighPlaneLead));
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i quot = _mm_set1_epi8('"');
    const __m128i apos = _mm_set1_epi8('\'');
    BlockStops s{};
    for (size_t i = 0; i < BlockBytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, low), v);
        const __m128i common = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                            _mm_cmpeq_epi8(v, lead));
        const __m128i layout = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf));
        const __m128i text =
            _mm_or_si128(_mm_or_si128(common, _mm_cmpeq_epi8(v, bracket)), _mm_andnot_si128(layout, control));
        const auto at = [i](__m128i m) {
            return uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(m))} << i;
        };
        s.text |= at(text);
        s.high |= at(v);
        s.value |= at(_mm_or_si128(common, control));
        s.quot |= at(_mm_cmpeq_epi8(v, quot));
        s.apos |= at(_mm_cmpeq_epi8(v, apos));
    }
    return s;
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
    for (size_t i = 0; i < count; ++i, p += BlockBytes) {
        const BlockStops s = ClassifyBlock(p);
        x.text[i] = s.text;
        x.high[i] = s.high;
        x.value[i] = s.value;
        x.quot[i] = s.quot;
        x.apos[i] = s.apos;
    }
    x.first = block;
    x.count = count;
    return 0;
}

}  // namespace sheetstream::xml
