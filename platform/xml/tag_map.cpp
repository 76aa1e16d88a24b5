// Building the index of registered element names; done once per
// registration, before the first tag is read.
#include "xml/tag_map.h"

#include <cstring>

namespace sheetstream::xml {
namespace {

void Insert(IndexSlot* index, uint32_t mask, const IndexSlot& entry) noexcept {
    for (uint32_t i = entry.hash & mask;; i = (i + 1) & mask) {
        IndexSlot& slot = index[i];
        if (slot.name == nullptr) {
            slot = entry;
            return;
        }
        if (slot.hash == entry.hash && slot.registration == entry.registration &&
            slot.nameLength == entry.nameLength && std::strcmp(slot.name, entry.name) == 0) {
            return;
        }
    }
}

bool Rehash(Tables& t, uint32_t slots) noexcept {
    auto* bigger = static_cast<IndexSlot*>(HeapAlloc(GetProcessHeap(), 0, sizeof(IndexSlot) * slots));
    if (bigger == nullptr) return false;
    std::memset(bigger, 0, sizeof(IndexSlot) * slots);
    for (uint32_t i = 0; i <= t.indexMask; ++i) {
        if (t.index[i].name != nullptr) Insert(bigger, slots - 1, t.index[i]);
    }
    HeapFree(GetProcessHeap(), 0, t.index);
    t.index = bigger;
    t.indexMask = slots - 1;
    return true;
}

}  // namespace

bool IndexTable(Tables& t, uint32_t registration) noexcept {
    const Registration& g = t.registrations[registration];
    uint64_t wanted = uint64_t{t.indexUsed} + g.entryCount;
    uint64_t slots = uint64_t{t.indexMask} + 1;
    while (wanted * 2 > slots) slots *= 2;
    if (slots > (uint64_t{1} << 24)) return false;
    if (slots != uint64_t{t.indexMask} + 1 && !Rehash(t, static_cast<uint32_t>(slots))) return false;
    for (uint32_t i = 0; i < g.entryCount; ++i) {
        const char* name = g.entries[i].name;
        if (name == nullptr) continue;
        const size_t length = std::strlen(name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(name);
        if (length > UINT32_MAX) continue;
        const IndexSlot entry{name, LoadExact(bytes, length), NameHash(registration, HashName<false>(bytes, length)),
                              g.entries[i].identifier, static_cast<uint32_t>(length), registration};
        Insert(t.index, t.indexMask, entry);
    }
    // Counted by entries rather than by slots taken: duplicates only make
    // the index emptier than it believes.
    t.indexUsed += g.entryCount;
    return true;
}

}  // namespace sheetstream::xml
