// Routine identifier to host routine slot. Hosts install by identifier; the
// filter calls by slot, so this map is the contract between the two.
#pragma once

#include <array>
#include <cstdint>

namespace sheetstream::frame {

inline constexpr int NoSlot = -1;
inline constexpr int FirstIdentifier = 1;
inline constexpr int LastIdentifier = 145;

namespace detail {
struct IdentifierRange {
    int first;
    int last;
    int firstSlot;
};
// Every identifier with a slot, in ranges of consecutive slots. 119 and 120
// have no slot; slots 126 and 127 belong to no identifier.
inline constexpr IdentifierRange Ranges[] = {
    {1, 1, 0},       {2, 26, 6},      {27, 30, 33},    {31, 35, 42},    {36, 69, 48},
    {70, 75, 83},    {76, 103, 90},   {104, 104, 47},  {105, 108, 118}, {109, 112, 38},
    {113, 113, 37},  {114, 114, 89},  {115, 117, 122}, {118, 118, 125}, {121, 121, 128},
    {122, 122, 82},  {123, 128, 129}, {129, 129, 3},   {130, 130, 135}, {131, 131, 4},
    {132, 132, 5},   {133, 133, 136}, {134, 134, 137}, {135, 135, 31},  {136, 136, 32},
    {137, 137, 138}, {138, 138, 1},   {139, 139, 2},   {140, 140, 139}, {141, 141, 141},
    {142, 142, 142}, {143, 143, 140}, {144, 144, 143}, {145, 145, 144},
};

constexpr std::array<int16_t, LastIdentifier + 1> BuildSlotOf() {
    std::array<int16_t, LastIdentifier + 1> slotOf{};
    for (auto& slot : slotOf) slot = NoSlot;
    for (const auto& range : Ranges) {
        for (int id = range.first; id <= range.last; ++id) {
            slotOf[id] = static_cast<int16_t>(range.firstSlot + (id - range.first));
        }
    }
    return slotOf;
}
}  // namespace detail

inline constexpr auto SlotOf = detail::BuildSlotOf();

// The map is one to one onto the 143 slots other than 126 and 127.
constexpr bool MapIsOneToOne() {
    std::array<int, 145> uses{};
    int mapped = 0;
    for (int id = FirstIdentifier; id <= LastIdentifier; ++id) {
        if (SlotOf[id] == NoSlot) continue;
        ++mapped;
        if (++uses[SlotOf[id]] > 1) return false;
    }
    return mapped == 143 && uses[126] == 0 && uses[127] == 0;
}
static_assert(MapIsOneToOne(), "identifier map must reach 143 distinct slots");

// Identifiers as the host passes them: signed 16-bit, out-of-range ignored.
constexpr int SlotForIdentifier(int16_t identifier) {
    if (identifier < FirstIdentifier || identifier > LastIdentifier) return NoSlot;
    return SlotOf[identifier];
}

}  // namespace sheetstream::frame
