// The vector scans against their scalar twins: every byte value in every
// lane of a block, on backgrounds that are and are not stops themselves,
// and every start and length at the edges of a vector and a block.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xml/simd.h"

namespace {

namespace simd = sheetstream::xml::simd;
namespace scalar = sheetstream::xml::simd::scalar;

// Bytes around the one under test: plain text, a stop of every search, a
// byte of a non-ASCII character, and NUL.
constexpr uint8_t Backgrounds[] = {'a', ' ', 0x80, 0xEF, 0, '<', 0x1F};

// A buffer of `size` bytes of background with room behind it, as the
// reader's input buffer has: the searches may read sixteen bytes past a stop.
struct Buffer {
    explicit Buffer(size_t size, uint8_t background) : bytes(size + 64, background) {}
    std::vector<uint8_t> bytes;
    uint8_t* data() { return bytes.data(); }
};

std::string Describe(const simd::BlockMasks& m) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "lt %016llx gt %016llx amp %016llx quot %016llx apos %016llx bracket %016llx cr %016llx eq %016llx "
                  "space %016llx high %016llx control %016llx lead %016llx",
                  (unsigned long long)m.lt, (unsigned long long)m.gt, (unsigned long long)m.amp,
                  (unsigned long long)m.quot, (unsigned long long)m.apos, (unsigned long long)m.bracket,
                  (unsigned long long)m.cr, (unsigned long long)m.equals, (unsigned long long)m.space,
                  (unsigned long long)m.high, (unsigned long long)m.control, (unsigned long long)m.lead);
    return text;
}

TEST(SimdScans, ScalarBlockClassesAreTheBytes) {
    // The twin itself, against the classes spelled out once more.
    std::array<uint8_t, 64> block{};
    for (int c = 0; c < 256; ++c) {
        block.fill('x');
        block[63 - (c % 64)] = static_cast<uint8_t>(c);
        simd::BlockMasks m;
        scalar::ClassifyBlock(block.data(), m);
        const uint64_t bit = uint64_t{1} << (63 - (c % 64));
        SCOPED_TRACE(testing::Message() << "byte " << c);
        EXPECT_EQ(m.lt, c == '<' ? bit : 0);
        EXPECT_EQ(m.space, (c == ' ' || c == '\t' || c == '\n' || c == '\r') ? bit : 0);
        EXPECT_EQ(m.high, c >= 0x80 ? bit : 0);
        EXPECT_EQ(m.control, c < 0x20 ? bit : 0);
        EXPECT_EQ(m.lead, c == 0xEF ? bit : 0);
    }
}

TEST(SimdScans, BlockMasksAgreeForEveryByteInEveryLane) {
    const auto kernels = simd::Runnable();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.back()->name, "scalar");
    for (const uint8_t background : Backgrounds) {
        // Four blocks in a row, the byte under test in the second.
        std::vector<uint8_t> window(4 * simd::BlockBytes, background);
        simd::BlockMasks plain;
        scalar::ClassifyBlock(window.data(), plain);
        for (int c = 0; c < 256; ++c) {
            for (size_t lane = 0; lane < simd::BlockBytes; ++lane) {
                std::fill(window.begin(), window.end(), background);
                window[simd::BlockBytes + lane] = static_cast<uint8_t>(c);
                // A second byte at the far edge of the vector the first is in.
                window[simd::BlockBytes + (lane ^ 15)] = static_cast<uint8_t>(255 - c);
                simd::BlockMasks expected[4] = {plain, {}, plain, plain};
                scalar::ClassifyBlock(window.data() + simd::BlockBytes, expected[1]);
                simd::BlockMasks inline_;
                simd::ClassifyBlock(window.data() + simd::BlockBytes, inline_);
                if (inline_ != expected[1]) {
                    ADD_FAILURE() << "inline, background " << int{background} << ", byte " << c << " at " << lane
                                  << "\n  got  " << Describe(inline_) << "\n  want " << Describe(expected[1]);
                    return;
                }
                for (const simd::Kernels* k : kernels) {
                    simd::BlockMasks got[4];
                    k->classify(window.data(), 4, got);
                    for (size_t b = 0; b < 4; ++b) {
                        if (got[b] != expected[b]) {
                            ADD_FAILURE() << k->name << ", background " << int{background} << ", byte " << c
                                          << " at " << lane << ", block " << b << "\n  got  " << Describe(got[b])
                                          << "\n  want " << Describe(expected[b]);
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST(SimdScans, ShortMasksAgreeForEveryByteInEveryLane) {
    for (const uint8_t background : Backgrounds) {
        Buffer a(64, background);
        Buffer b(64, background);
        for (int c = 0; c < 256; ++c) {
            for (size_t lane = 0; lane < 64; ++lane) {
                std::fill(a.bytes.begin(), a.bytes.end(), background);
                a.data()[lane] = static_cast<uint8_t>(c);
                SCOPED_TRACE(testing::Message() << "background " << int{background} << ", byte " << c << " at " << lane);
                const uint8_t* p = a.data();
                ASSERT_EQ((simd::MaskOf<64, '>'>(p)), (scalar::MaskOf<64, '>'>(p)));
                ASSERT_EQ((simd::MaskOf<48, '>'>(p)), (scalar::MaskOf<48, '>'>(p)));
                ASSERT_EQ((simd::MaskOf<16, '='>(p)), (scalar::MaskOf<16, '='>(p)));
                ASSERT_EQ((simd::MaskOf<16, ' ', '>', '/', '\n', '\t', '\r'>(p)),
                          (scalar::MaskOf<16, ' ', '>', '/', '\n', '\t', '\r'>(p)));
                ASSERT_EQ((simd::MaskOf<32, 0>(p)), (scalar::MaskOf<32, 0>(p)));
                ASSERT_EQ(simd::SameBytes<48>(p, b.data()), scalar::SameBytes<48>(p, b.data()));
                ASSERT_EQ(simd::SameBytes<64>(p, b.data()), scalar::SameBytes<64>(p, b.data()));
                if (lane < 16) {
                    ASSERT_EQ(simd::TextStops16(p), scalar::TextStops16(p));
                    char16_t got[16], want[16];
                    ASSERT_EQ(simd::WidenAscii16(p, got), scalar::WidenAscii16(p, want));
                    ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
                    ASSERT_EQ(simd::WidenText16(p, got), scalar::WidenText16(p, want));
                    ASSERT_EQ(0, std::memcmp(got, want, sizeof got));
                }
            }
        }
    }
}

// Each search from every start before a stop at every distance: the stop
// in the first, second or a later vector, and at their edges.
TEST(SimdScans, FirstStopsAgreeFromEveryStartToEveryStop) {
    struct Search {
        const char* name;
        const uint8_t* (*vec)(const uint8_t*);
        const uint8_t* (*twin)(const uint8_t*);
    };
    const Search searches[] = {
        {"text", [](const uint8_t* p) { return simd::FindTextStop(p); }, [](const uint8_t* p) { return scalar::FindTextStop(p); }},
        {"ascii text", [](const uint8_t* p) { return simd::FindAsciiTextStop(p); },
         [](const uint8_t* p) { return scalar::FindAsciiTextStop(p); }},
        {"'>' or NUL", [](const uint8_t* p) { return simd::FindByteOrNul(p, '>'); },
         [](const uint8_t* p) { return scalar::FindByteOrNul(p, '>'); }},
        {"cdata", [](const uint8_t* p) { return simd::FindCdataStop(p); }, [](const uint8_t* p) { return scalar::FindCdataStop(p); }},
        {"markup '-'", [](const uint8_t* p) { return simd::FindMarkupStop(p, '-'); },
         [](const uint8_t* p) { return scalar::FindMarkupStop(p, '-'); }},
        {"value '\"'", [](const uint8_t* p) { return simd::FindValueStop(p, '"'); },
         [](const uint8_t* p) { return scalar::FindValueStop(p, '"'); }},
        {"value '''", [](const uint8_t* p) { return simd::FindValueStop(p, '\''); },
         [](const uint8_t* p) { return scalar::FindValueStop(p, '\''); }},
    };
    constexpr size_t Size = 80;
    for (const auto& s : searches) {
        for (int c = 0; c < 256; ++c) {
            for (size_t at = 0; at < Size; ++at) {
                Buffer b(Size, 'a');
                b.data()[at] = static_cast<uint8_t>(c);
                b.data()[Size] = 0;  // the sentinel: every search stops there
                for (size_t start = at > 40 ? at - 40 : 0; start <= at; ++start) {
                    const uint8_t* p = b.data() + start;
                    if (s.vec(p) != s.twin(p)) {
                        ADD_FAILURE() << s.name << ": byte " << c << " at " << at << ", from " << start << ": "
                                      << (s.vec(p) - b.data()) << " against " << (s.twin(p) - b.data());
                        return;
                    }
                }
            }
        }
    }
}

TEST(SimdScans, WideningAgreesForEveryLengthAndStart) {
    std::vector<uint8_t> src(300 + 64);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(0x20 + (i * 7) % 0x5F);
    for (const simd::Kernels* k : simd::Runnable()) {
        for (size_t start = 0; start < 17; ++start) {
            for (size_t n = 0; n <= 260; ++n) {
                SCOPED_TRACE(testing::Message() << k->name << ", " << n << " from " << start);
                std::vector<char16_t> got(n + 64, u'\xFFFF'), want(n + 64, u'\xFFFF');
                k->widen(src.data() + start, n, got.data());
                scalar::WidenAscii(src.data() + start, n, want.data());
                ASSERT_EQ(got, want) << "the kernel must write exactly n units";
                std::vector<char16_t> inline_(n + 64, u'\xFFFF');
                simd::WidenAscii(src.data() + start, n, inline_.data());
                ASSERT_EQ(inline_, want);
                std::vector<char16_t> over(n + 64, u'\xFFFF'), overTwin(n + 64, u'\xFFFF');
                simd::WidenAsciiOver(src.data() + start, n, over.data());
                scalar::WidenAsciiOver(src.data() + start, n, overTwin.data());
                ASSERT_EQ(over, overTwin);
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<ptrdiff_t>(n), over.begin()));
            }
        }
    }
}

TEST(SimdScans, MaskWalksVisitEveryBitOnce) {
    uint64_t mask = 0x8000000000000001ull | (uint64_t{1} << 17);
    EXPECT_EQ(simd::FirstStop(mask), 0u);
    EXPECT_EQ(simd::NextStop(mask), 0u);
    EXPECT_EQ(simd::NextStop(mask), 17u);
    EXPECT_EQ(simd::NextStop(mask), 63u);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(simd::FirstStop(mask), 64u);
}

}  // namespace
