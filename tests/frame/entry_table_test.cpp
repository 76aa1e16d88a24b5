// The entry table by interface version, and the filter's facts.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/recording_host.h"

namespace sheetstream::test {
namespace {

using Table = std::array<SsVwSlot, SsVwRoutineSlots>;

// Bits in both halves of the slot, so that a slot written with only its
// pointer, where pointers are 4 bytes, does not pass for a whole one.
constexpr uint64_t SentinelPlace = 0x5E47'0000'0000'5E47ull;
SsVwSlot Sentinel() {
    SsVwSlot slot{};
    slot.place = SentinelPlace;
    return slot;
}

Table TableFor(uint16_t version) {
    Table table;
    table.fill(Sentinel());
    Filter::Get().GetRtns(table.data(), version);
    return table;
}

// What each slot holds after a call: the filter's routine, null, or the
// host's own sentinel left untouched.
enum class Holds { Routine, Null, Untouched };

Holds Expected(uint16_t version, int slot) {
    if (slot >= 34) return Holds::Null;
    if (version == 0) return Holds::Untouched;
    if (slot <= 14 || slot == 17) return Holds::Routine;
    if (slot == 15 || slot == 16) return Holds::Null;
    if (slot == 18) return version >= 19 ? Holds::Routine : Holds::Untouched;
    if (slot <= 22) return version >= 23 ? Holds::Null : Holds::Untouched;
    return version >= 30 ? Holds::Null : Holds::Untouched;
}

TEST(EntryTable, WritesEachSlotAsItsVersionSays) {
    constexpr uint16_t Versions[] = {0, 1, 18, 19, 22, 23, 29, 30, 31, 0x7FFF, 0x8000, 0xFFFF};
    const Table full = TableFor(0xFFFF);
    for (uint16_t version : Versions) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        const Table table = TableFor(version);
        for (int slot = 0; slot < SsVwRoutineSlots; ++slot) {
            SCOPED_TRACE(testing::Message() << "slot " << slot);
            switch (Expected(version, slot)) {
                case Holds::Routine:
                    EXPECT_NE(table[slot].routine, nullptr);
                    EXPECT_NE(table[slot].place, SentinelPlace);
                    EXPECT_EQ(table[slot].place, full[slot].place);
                    // The address and nothing else, on every pointer size.
                    EXPECT_EQ(table[slot].place, reinterpret_cast<uintptr_t>(table[slot].routine));
                    break;
                case Holds::Null: EXPECT_EQ(table[slot].place, 0u); break;
                case Holds::Untouched: EXPECT_EQ(table[slot].place, SentinelPlace); break;
            }
        }
    }
}

TEST(EntryTable, DoSpecialStandsInItsThreeSlotsAndDummyInSlot17) {
    const Table table = TableFor(0xFFFF);
    EXPECT_EQ(table[3].place, table[4].place);
    EXPECT_EQ(table[3].place, table[18].place);
    EXPECT_EQ(reinterpret_cast<void*>(table[17].routine), Filter::Get().Symbol("SODummy"));
    EXPECT_NE(table[3].place, table[17].place);
}

struct FactCase {
    uint16_t item;
    size_t width;
    uint32_t value;  // for widths 2 and 4
};
constexpr FactCase FactCases[] = {
    {1, 2, 56},   {2, 2, 656}, {3, 2, 576}, {4, 2, 400}, {5, 2, 440},       {6, 2, 1},  {7, 2, 1467},
    {8, 12, 0},   {9, 9, 0},   {10, 2, 0},  {11, 2, 0},  {12, 4, 0x12345678}, {13, 4, 0},
};

TEST(FilterFacts, WritesExactlyTheItemWidth) {
    for (const auto& c : FactCases) {
        SCOPED_TRACE(testing::Message() << "item " << c.item);
        std::array<uint8_t, 16> out;
        out.fill(0xEE);
        ASSERT_EQ(Filter::Get().GetInfo(out.data(), c.item), 1u);
        EXPECT_EQ(out[c.width], 0xEE) << "wrote past the item";
        EXPECT_NE(out[c.width - 1], 0xEE) << "did not write the whole item";
        if (c.width == 2) {
            uint16_t value;
            std::memcpy(&value, out.data(), 2);
            EXPECT_EQ(value, c.value);
        } else if (c.width == 4) {
            uint32_t value;
            std::memcpy(&value, out.data(), 4);
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(FilterFacts, ItemTwelveIsWrittenInMachineOrder) {
    uint8_t out[4];
    ASSERT_EQ(Filter::Get().GetInfo(out, 12), 1u);
    const uint8_t littleEndian[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(out, littleEndian, 4), 0);
}

TEST(FilterFacts, BuildStampsHaveTheirFixedShape) {
    char date[16];
    char time[16];
    std::memset(date, 0x7F, sizeof date);
    std::memset(time, 0x7F, sizeof time);
    ASSERT_EQ(Filter::Get().GetInfo(date, 8), 1u);
    ASSERT_EQ(Filter::Get().GetInfo(time, 9), 1u);
    EXPECT_EQ(date[11], '\0');
    EXPECT_EQ(std::strlen(date), 11u);
    constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    bool knownMonth = false;
    for (const char* month : Months) knownMonth = knownMonth || std::strncmp(date, month, 3) == 0;
    EXPECT_TRUE(knownMonth) << date;
    EXPECT_EQ(date[3], ' ');
    EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;
    EXPECT_TRUE(date[5] >= '0' && date[5] <= '9') << date;
    EXPECT_EQ(date[6], ' ');
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    EXPECT_EQ(time[8], '\0');
    EXPECT_EQ(std::strlen(time), 8u);
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    // The stamp is fixed at build time: asking again gives the same text.
    char again[16];
    Filter::Get().GetInfo(again, 8);
    EXPECT_STREQ(again, date);
}

TEST(FilterFacts, ItemsOutsideTheTableAnswerZeroAndWriteNothing) {
    constexpr uint16_t Items[] = {0, 14, 15, 100, 0x7FFF, 0x8000, 0xFFFF};
    for (uint16_t item : Items) {
        SCOPED_TRACE(testing::Message() << "item " << item);
        std::array<uint8_t, 16> out;
        out.fill(0xEE);
        EXPECT_EQ(Filter::Get().GetInfo(out.data(), item), 0u);
        for (uint8_t byte : out) EXPECT_EQ(byte, 0xEE);
    }
}

}  // namespace
}  // namespace sheetstream::test
