// The per-document block: allocation, the routine table by identifier, user
// words and the position record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "sheetstream/hostutil.h"
#include "support/recording_host.h"

namespace sheetstream::test {
namespace {

const Filter& F() { return Filter::Get(); }

// The identifier map written out by range, independently of the filter's.
int ExpectedSlot(int id) {
    if (id == 1) return 0;
    if (id >= 2 && id <= 26) return id + 4;
    if (id >= 27 && id <= 30) return id + 6;
    if (id >= 31 && id <= 35) return id + 11;
    if (id >= 36 && id <= 69) return id + 12;
    if (id >= 70 && id <= 75) return id + 13;
    if (id >= 76 && id <= 103) return id + 14;
    if (id == 104) return 47;
    if (id >= 105 && id <= 108) return id + 13;
    if (id >= 109 && id <= 112) return id - 71;
    if (id == 113) return 37;
    if (id == 114) return 89;
    if (id >= 115 && id <= 117) return id + 7;
    if (id == 118) return 125;
    if (id == 121) return 128;
    if (id == 122) return 82;
    if (id >= 123 && id <= 128) return id + 6;
    const std::map<int, int> singles = {{129, 3},   {130, 135}, {131, 4},   {132, 5},   {133, 136},
                                        {134, 137}, {135, 31},  {136, 32},  {137, 138}, {138, 1},
                                        {139, 2},   {140, 139}, {141, 141}, {142, 142}, {143, 140},
                                        {144, 143}, {145, 144}};
    const auto found = singles.find(id);
    return found == singles.end() ? -1 : found->second;
}

struct Block {
    Block() : proc(F().AllocProc()) {}
    ~Block() { F().FreeProc(proc); }
    ProcBlock* proc;
};

SoRoutine Fake(uintptr_t n) { return reinterpret_cast<SoRoutine>(0x1000 + n * 16); }

// A slot as the host reads it: all eight bytes, so that a 32-bit build
// sees a slot whose other half is not zero.
uint64_t Place(SoRoutine routine) { return reinterpret_cast<uintptr_t>(routine); }

// The routines the filter calls, by identifier and slot, with the calls a
// do-nothing of each shape must take.
struct CalledSlot {
    int16_t id;
    int slot;
};
constexpr CalledSlot CalledSlots[] = {{SsIdEmitChar, 0},        {SsIdEmitText, 3},     {SsIdEmitFormatCode, 6},
                                      {SsIdEmitBreak, 9},       {SsIdDeclareSection, 22}, {SsIdReportError, 24},
                                      {SsIdOpenTag, 61},        {SsIdCloseTag, 62},    {SsIdApplyFormat, 73},
                                      {SsIdEmitValue, 74},      {SsIdSetCharSet, 104}, {SsIdEmitSpecialCode, 111},
                                      {SsIdDateSetup, 113}};

bool Called(int slot) {
    for (const auto& c : CalledSlots) {
        if (c.slot == slot) return true;
    }
    return false;
}

// Calls the routine in a slot the filter calls with that slot's shape;
// answers what an answering one answered.
uint16_t CallAsTheFilterDoes(const ProcBlock* proc, int16_t id) {
    const SoRoutine routine = proc->SoRtns[ExpectedSlot(id)].routine;
    const uint64_t u1 = 1, u2 = 2;
    switch (id) {
        case SsIdEmitText: reinterpret_cast<SOEmitTextFn>(routine)(u"x", 1, SsFilterCharSet, u1, u2); return 0;
        case SsIdEmitBreak: return reinterpret_cast<SOEmitBreakFn>(routine)(SsBreakCell, 0, u1, u2);
        case SsIdDeclareSection:
        case SsIdApplyFormat: reinterpret_cast<SOApplyFormatFn>(routine)(1, 2, 3, u1, u2); return 0;
        case SsIdOpenTag:
        case SsIdEmitValue: reinterpret_cast<SOOpenTagFn>(routine)(1, 2, nullptr, u1, u2); return 0;
        case SsIdCloseTag: reinterpret_cast<SOCloseTagFn>(routine)(1, 2, u1, u2); return 0;
        case SsIdDateSetup: reinterpret_cast<SODateSetupFn>(routine)(1, 2, 3, nullptr, u1, u2); return 0;
        default: reinterpret_cast<SOEmitCharFn>(routine)(65, u1, u2); return 0;
    }
}

std::vector<uint8_t> Bytes(const ProcBlock* proc) {
    const auto* first = reinterpret_cast<const uint8_t*>(proc);
    return {first, first + sizeof(ProcBlock)};
}

TEST(ProcBlock, FreshBlockIsZeroButItsOwnAddress) {
    Block block;
    ASSERT_NE(block.proc, nullptr);
    EXPECT_EQ(block.proc->selfRef, block.proc);
    ProcBlock copy;
    std::memcpy(&copy, block.proc, sizeof copy);
    copy.selfRef = nullptr;
    const auto bytes = Bytes(&copy);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(ProcBlock, AllocationFailureGivesNull) {
    SsHeapFailAfter(0, 1);
    EXPECT_EQ(F().AllocProc(), nullptr);
    Block block;  // the next one succeeds again
    EXPECT_NE(block.proc, nullptr);
}

TEST(ProcBlock, EveryAllocationIsFreed) {
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    for (int i = 0; i < 10; ++i) F().FreeProc(F().AllocProc());
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations - before.allocations, 10u);
    EXPECT_EQ(after.frees - before.frees, 10u);
}

TEST(ProcBlock, FreeingWithoutSelfReferenceReleasesNothing) {
    ProcBlock* proc = F().AllocProc();
    ProcBlock* self = proc->selfRef;
    proc->selfRef = nullptr;
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    F().FreeProc(proc);
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.frees, before.frees);
    proc->selfRef = self;
    F().FreeProc(proc);
}

TEST(RoutineTable, EachIdentifierWritesItsOneSlot) {
    Block block;
    std::vector<int> order;
    for (int id = 145; id >= 1; --id) order.push_back(id);  // any order will do
    for (int id : order) F().SetSoRtn(static_cast<int16_t>(id), Fake(id), block.proc);
    std::array<int, 145> seen{};
    for (int id = 1; id <= 145; ++id) {
        SCOPED_TRACE(::testing::Message() << "identifier " << id);
        const int slot = ExpectedSlot(id);
        if (slot < 0) continue;
        EXPECT_EQ(block.proc->SoRtns[slot].place, Place(Fake(id)));
        ++seen[slot];
    }
    int filled = 0;
    for (int slot = 0; slot < 145; ++slot) {
        if (slot == 126 || slot == 127) {
            EXPECT_EQ(block.proc->SoRtns[slot].place, 0u) << "slot " << slot;
            continue;
        }
        EXPECT_EQ(seen[slot], 1) << "slot " << slot;
        filled += seen[slot];
    }
    EXPECT_EQ(filled, 143);
}

TEST(RoutineTable, KnownSlots) {
    struct SlotCase {
        int16_t id;
        int slot;
    };
    constexpr SlotCase Cases[] = {{1, 0}, {129, 3}, {145, 144}, {5, 9}, {49, 61}, {99, 113}, {90, 104}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(::testing::Message() << "identifier " << c.id);
        Block block;
        F().SetSoRtn(c.id, Fake(7), block.proc);
        EXPECT_EQ(block.proc->SoRtns[c.slot].place, Place(Fake(7)));
    }
}

TEST(RoutineTable, IgnoredIdentifiersChangeNoByte) {
    constexpr int16_t Ignored[] = {0, -1, 146, 0x7FFF, -0x8000, 119, 120};
    for (int16_t id : Ignored) {
        SCOPED_TRACE(::testing::Message() << "identifier " << id);
        Block block;
        const auto before = Bytes(block.proc);
        F().SetSoRtn(id, Fake(1), block.proc);
        EXPECT_EQ(Bytes(block.proc), before);
    }
}

// A null routine puts back the do-nothing: in a slot the filter calls, one
// of that slot's own shape (a call through another shape traps where calls
// are checked against the callee's type); SODummy in the others.
TEST(RoutineTable, NullRoutineInstallsTheDoNothingOfItsSlot) {
    Block block;
    F().SetSoRtn(5, Fake(3), block.proc);
    F().SetSoRtn(5, nullptr, block.proc);
    EXPECT_NE(block.proc->SoRtns[9].place, Place(Fake(3)));
    EXPECT_NE(block.proc->SoRtns[9].routine, nullptr);
    EXPECT_NE(block.proc->SoRtns[9].routine, F().Dummy);
    EXPECT_EQ(CallAsTheFilterDoes(block.proc, SsIdEmitBreak), 0);
    F().SetSoRtn(7, Fake(3), block.proc);
    F().SetSoRtn(7, nullptr, block.proc);
    EXPECT_EQ(block.proc->SoRtns[ExpectedSlot(7)].place, Place(F().Dummy));
}

TEST(RoutineTable, EachCalledSlotGetsADoNothingOfItsShape) {
    Block block;
    uint64_t location = 0;
    F().LocalUp(0, &location, block.proc);
    for (const auto& c : CalledSlots) {
        SCOPED_TRACE(::testing::Message() << "identifier " << c.id);
        ASSERT_EQ(ExpectedSlot(c.id), c.slot);
        EXPECT_NE(block.proc->SoRtns[c.slot].routine, nullptr);
        EXPECT_NE(block.proc->SoRtns[c.slot].routine, F().Dummy);
        EXPECT_EQ(block.proc->SoRtns[c.slot].place, Place(block.proc->SoRtns[c.slot].routine));
        EXPECT_EQ(CallAsTheFilterDoes(block.proc, c.id), 0);
    }
}

TEST(RoutineTable, LocalUpResetsEveryReachableSlot) {
    Block block;
    for (int id = 1; id <= 145; ++id) F().SetSoRtn(static_cast<int16_t>(id), Fake(id), block.proc);
    block.proc->SoRtns[126].routine = Fake(500);
    uint64_t location = 0xABCDEF;
    F().LocalUp(0, &location, block.proc);
    EXPECT_EQ(location, 0u);
    for (int slot = 0; slot < 145; ++slot) {
        SCOPED_TRACE(::testing::Message() << "slot " << slot);
        if (slot == 126) {
            EXPECT_EQ(block.proc->SoRtns[slot].place, Place(Fake(500)));
        } else if (slot == 127) {
            EXPECT_EQ(block.proc->SoRtns[slot].place, 0u);
        } else if (Called(slot)) {
            EXPECT_NE(block.proc->SoRtns[slot].place, Place(Fake(500)));
            EXPECT_NE(block.proc->SoRtns[slot].routine, nullptr);
            EXPECT_NE(block.proc->SoRtns[slot].routine, F().Dummy);
        } else {
            EXPECT_EQ(block.proc->SoRtns[slot].place, Place(F().Dummy));
        }
    }
}

TEST(RoutineTable, LocalUpAndDownCopyTheirValueBitForBit) {
    constexpr uint64_t Values[] = {0, 1, 0x8000000000000000ull, ~0ull, 0x0123456789ABCDEFull};
    for (uint64_t value : Values) {
        Block block;
        uint64_t up = ~value;
        uint64_t down = ~value;
        F().LocalUp(value, &up, block.proc);
        F().LocalDown(value, &down);
        EXPECT_EQ(up, value);
        EXPECT_EQ(down, value);
    }
}

TEST(UserWords, StoredAsGiven) {
    Block block;
    EXPECT_EQ(block.proc->userWord1, 0u);
    EXPECT_EQ(block.proc->userWord2, 0u);
    F().SetUser(0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull, block.proc);
    EXPECT_EQ(block.proc->userWord1, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(block.proc->userWord2, 0x8000000000000001ull);
}

TEST(PositionRecord, CopiesExactlyTheFirst56Bytes) {
    Block from;
    Block to;
    auto* source = reinterpret_cast<uint8_t*>(from.proc);
    for (size_t i = 0; i < offsetof(ProcBlock, selfRef); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
    auto* target = reinterpret_cast<uint8_t*>(to.proc);
    std::memset(target, 0x33, offsetof(ProcBlock, selfRef));

    std::array<uint8_t, 64> record;
    record.fill(0xEE);
    F().GetData(record.data(), from.proc);
    EXPECT_EQ(std::memcmp(record.data(), source, 56), 0);
    EXPECT_EQ(record[56], 0xEE) << "copied past the record";

    F().SetData(record.data(), to.proc);
    EXPECT_EQ(std::memcmp(target, source, 56), 0);
    for (size_t i = 56; i < offsetof(ProcBlock, selfRef); ++i) ASSERT_EQ(target[i], 0x33) << "byte " << i;
}

}  // namespace
}  // namespace sheetstream::test
