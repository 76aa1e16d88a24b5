// The filter's instance-free entry routines: the entry table, the facts the
// host asks for, and the do-nothing routines that fill unused slots.
#include <array>
#include <cstring>

#include "frame/export.h"
#include "sheetstream/filter.h"

// One routine under several names: the host may look up any of them and
// compares addresses, so the extra names are aliases, not wrappers.
SHEETSTREAM_EXPORT uint32_t VwDoSpecial(void) noexcept { return 0; }
SHEETSTREAM_EXPORT uint32_t VwStreamSeek(void) noexcept __attribute__((alias("VwDoSpecial")));
SHEETSTREAM_EXPORT uint32_t VwStreamTell(void) noexcept __attribute__((alias("VwDoSpecial")));

// Stands in the host routine slots the filter never calls, and is what a
// host calls through entry-table slot 17, with any argument list (up to six,
// all in registers). The slots the filter calls get a do-nothing routine of
// their own shape instead (see proc_block.cpp): where calls are checked
// against the callee's type, as in WebAssembly, this one would trap there.
SHEETSTREAM_EXPORT void SODummy(void) noexcept {}
SHEETSTREAM_EXPORT void VwStreamReadRecord(void) noexcept __attribute__((alias("SODummy")));
SHEETSTREAM_EXPORT void VwGetSectionDataFunc(void) noexcept __attribute__((alias("SODummy")));
SHEETSTREAM_EXPORT void VwSetSectionDataFunc(void) noexcept __attribute__((alias("SODummy")));

namespace {

// A whole slot: where pointers are 4 bytes, the slot's other half is zeroed
// rather than left as the host's.
template <class F>
SsVwSlot AsEntry(F* routine) noexcept {
    SsVwSlot slot{};
    slot.routine = reinterpret_cast<VwRoutine>(routine);
    return slot;
}

constexpr SsVwSlot EmptySlot{};

// Item 8 and 9 texts are fixed when the filter is built; __DATE__ already pads
// the day with a blank, as hosts expect.
constexpr char BuildDate[12] = __DATE__;
constexpr char BuildTime[9] = __TIME__;
static_assert(sizeof(__DATE__) == 12 && sizeof(__TIME__) == 9, "build stamp widths");

// Item values of width 2 or 4; items 8 and 9 are texts.
struct Fact {
    uint8_t width;
    uint32_t value;
};
constexpr std::array<Fact, 14> Facts{{
    {0, 0},
    {2, SsPositionDataBytes},
    {2, 656},  // offsetof(ProcBlock, SoRtns)
    {2, 576},
    {2, 400},
    {2, 440},
    {2, 1},
    {2, 1467},
    {12, 0},
    {9, 0},
    {2, 0},
    {2, 0},
    {4, 0x12345678},
    {4, 0},
}};
static_assert(Facts[SsInfoSoRtnsOffset].value == offsetof(ProcBlock, SoRtns));

}  // namespace

SHEETSTREAM_EXPORT void VwGetRtns(SsVwSlot* rtns, uint16_t version) noexcept {
    rtns[34] = EmptySlot;
    rtns[35] = EmptySlot;
    if (version == 0) return;
    rtns[SsVwSlotStreamOpen] = AsEntry(&VwStreamOpen);
    rtns[SsVwSlotStreamSection] = AsEntry(&VwStreamSection);
    rtns[SsVwSlotStreamRead] = AsEntry(&VwStreamRead);
    rtns[SsVwSlotDoSpecial3] = AsEntry(&VwDoSpecial);
    rtns[SsVwSlotDoSpecial4] = AsEntry(&VwDoSpecial);
    rtns[SsVwSlotGetInfo] = AsEntry(&VwGetInfo);
    rtns[SsVwSlotGetData] = AsEntry(&VwGetData);
    rtns[SsVwSlotSetData] = AsEntry(&VwSetData);
    rtns[SsVwSlotLocalUp] = AsEntry(&VwLocalUp);
    rtns[SsVwSlotLocalDown] = AsEntry(&VwLocalDown);
    rtns[SsVwSlotAllocProc] = AsEntry(&VwAllocProc);
    rtns[SsVwSlotFreeProc] = AsEntry(&VwFreeProc);
    rtns[SsVwSlotSetUser] = AsEntry(&VwSetUser);
    rtns[SsVwSlotSetSoRtn] = AsEntry(&VwSetSoRtn);
    rtns[SsVwSlotStreamClose] = AsEntry(&VwStreamClose);
    rtns[15] = EmptySlot;
    rtns[16] = EmptySlot;
    rtns[SsVwSlotDummy] = AsEntry(&SODummy);
    if (version >= 19) rtns[SsVwSlotDoSpecial18] = AsEntry(&VwDoSpecial);
    if (version >= 23) {
        for (int slot = 19; slot <= 22; ++slot) rtns[slot] = EmptySlot;
    }
    if (version >= 30) {
        for (int slot = 23; slot <= 33; ++slot) rtns[slot] = EmptySlot;
    }
}

SHEETSTREAM_EXPORT uint32_t VwGetInfo(void* buffer, uint16_t item) noexcept {
    if (item == 0 || item > SsInfoLastItem) return 0;
    const Fact fact = Facts[item];
    if (item == SsInfoBuildDate) {
        std::memcpy(buffer, BuildDate, sizeof BuildDate);
    } else if (item == SsInfoBuildTime) {
        std::memcpy(buffer, BuildTime, sizeof BuildTime);
    } else if (fact.width == 2) {
        const uint16_t value = static_cast<uint16_t>(fact.value);
        std::memcpy(buffer, &value, sizeof value);
    } else {
        std::memcpy(buffer, &fact.value, sizeof fact.value);
    }
    return 1;
}
