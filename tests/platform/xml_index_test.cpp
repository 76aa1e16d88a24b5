// The structural index on its own: stage one's vector masks against its
// scalar twin, and the walk for the next stop against a byte loop, across
// block and window edges.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "xml/index.h"

namespace sheetstream::xml {
namespace {

// All 256 values at each place against a background of 'a' expose a byte put in the wrong class or
// a mask bit in the wrong place. The random blocks add mixtures of marked bytes, where one lane
// could disturb another.
TEST(StructuralIndex, VectorAndScalarMasksAgreeOnEveryByteAtEveryPlace) {
    std::vector<uint8_t> block(BlockBytes, 'a');
    for (size_t at = 0; at < BlockBytes; ++at) {
        for (int c = 0; c < 256; ++c) {
            block[at] = static_cast<uint8_t>(c);
            ASSERT_EQ(ClassifyBlock(block.data()), ClassifyBlockScalar(block.data())) << "byte " << c << " at " << at;
        }
        // Without this reset the next place would be tried in a block that still holds 0xFF here.
        block[at] = 'a';
    }
    // The seed is fixed, so the round named in a failure gives the same block on the next run.
    std::mt19937 random(17);
    for (int round = 0; round < 20000; ++round) {
        for (auto& b : block) b = static_cast<uint8_t>(random());
        ASSERT_EQ(ClassifyBlock(block.data()), ClassifyBlockScalar(block.data())) << "round " << round;
    }
}

// A reader over bytes of its own, with the sentinel and padding behind them.
struct IndexedBuffer {
    // The zero fill makes the byte at reader.end a NUL, which is the sentinel. The reader holds
    // raw pointers into storage and tables, so it may be used only while this object lives.
    explicit IndexedBuffer(const std::string& bytes)
        : storage(bytes.size() + Padding, 0), tables(std::make_unique<Tables>()) {
        std::memcpy(storage.data(), bytes.data(), bytes.size());
        reader.base = storage.data();
        reader.end = storage.data() + bytes.size();
        reader.tables = tables.get();
        tables->structure.text.count = tables->structure.value.count = 0;
        tables->structure.text.first = tables->structure.value.first = 0;
    }
    std::vector<uint8_t> storage;
    std::unique_ptr<Tables> tables;
    Reader reader{};
};

// CR counts as a stop because it is a control character other than tab and LF. 0xEF leads the
// UTF-8 form of U+F000 to U+FFFF.
bool IsTextStop(uint8_t c) {
    return c == '<' || c == '&' || c == ']' || c == 0xEF || (c < 0x20 && c != '\t' && c != '\n');
}

TEST(StructuralIndex, NextStopIsTheFirstMarkedByteFromAnyPoint) {
    // Stops far apart and close together, over more than one window.
    std::string bytes(BlockBytes * IndexBlocks * 2 + 100, 'x');
    for (size_t i : {size_t{0}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, BlockBytes * IndexBlocks - 1,
                     BlockBytes * IndexBlocks, BlockBytes * IndexBlocks * 2 + 7}) {
        bytes[i] = '<';
    }
    // These four bytes tell the walks apart: 0x01 stops all three, the tab and the quote stop only
    // the value walk, and 0x80 stops only the ASCII walk.
    bytes[5000] = '\x01';
    bytes[5001] = '\t';
    bytes[6000] = '"';
    bytes[6001] = '\x80';
    IndexedBuffer buffer(bytes);
    Reader& r = buffer.reader;
    // Forwards, backwards and jumping: the window is rebuilt wherever asked.
    std::vector<size_t> starts;
    for (size_t p = 0; p <= bytes.size(); ++p) starts.push_back(p);
    // The decrement sits in the condition, so the body sees bytes.size() down to 0 and the
    // unsigned p does not wrap inside it.
    for (size_t p = bytes.size() + 1; p-- > 0;) starts.push_back(p);
    for (size_t p : starts) {
        size_t text = p;
        while (text < bytes.size() && !IsTextStop(static_cast<uint8_t>(bytes[text]))) ++text;
        size_t ascii = p;
        while (ascii < bytes.size() && !IsTextStop(static_cast<uint8_t>(bytes[ascii])) &&
               static_cast<uint8_t>(bytes[ascii]) < 0x80) {
            ++ascii;
        }
        size_t value = p;
        while (value < bytes.size() && bytes[value] != '"' && bytes[value] != '<' &&
               static_cast<uint8_t>(bytes[value]) >= 0x20) {
            ++value;
        }
        // When p is bytes.size() the expected stop is p itself, so a walk begun at the end must
        // not move.
        ASSERT_EQ(NextTextStop(r, r.base + p) - r.base, static_cast<ptrdiff_t>(text)) << "text from " << p;
        ASSERT_EQ(NextAsciiTextStop(r, r.base + p) - r.base, static_cast<ptrdiff_t>(ascii)) << "ascii from " << p;
        ASSERT_EQ(NextValueStop(r, r.base + p, '"') - r.base, static_cast<ptrdiff_t>(value)) << "value from " << p;
    }
}

// No byte of the text is marked, so the NUL behind it has to end each walk, even in an empty
// buffer where it is the first byte looked at.
TEST(StructuralIndex, TheSentinelEndsEveryWalk) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, BlockBytes * IndexBlocks}) {
        SCOPED_TRACE(size);
        IndexedBuffer buffer(std::string(size, 'x'));
        Reader& r = buffer.reader;
        EXPECT_EQ(NextTextStop(r, r.base), r.end);
        EXPECT_EQ(NextValueStop(r, r.base, '\''), r.end);
    }
}

}  // namespace
}  // namespace sheetstream::xml
