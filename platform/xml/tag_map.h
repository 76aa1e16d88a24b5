// The registered element names: one open-addressed hash index over every
// table, keyed by (registration, local name). The names stay in the
// caller's tables; the index keeps their addresses and lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xml/chars.h"
#include "xml/context.h"

namespace sheetstream::xml {

// The index key of a local name whose HashName is nameHash. HashName ends
// in a mix already, so the registration only needs folding in.
inline uint32_t NameHash(uint32_t registration, uint64_t nameHash) noexcept {
    return static_cast<uint32_t>(nameHash) ^ ((registration + 1) * 0x9E3779B9u);
}

// The identifier of a local name in a registration's table, or
// SsUnknownElement. name lies in the input buffer (padded); nameHash is its
// HashName. A name of up to eight bytes is compared as one word.
[[gnu::always_inline]] inline uint32_t LookupIdentifier(const Tables& t, uint32_t registration, const uint8_t* name, size_t length,
                                 uint64_t nameHash) noexcept {
    if (t.indexUsed == 0) return SsUnknownElement;
    const uint32_t hash = NameHash(registration, nameHash);
    const uint64_t head = LoadPadded(name, length);
    for (uint32_t i = hash & t.indexMask;; i = (i + 1) & t.indexMask) {
        const IndexSlot& slot = t.index[i];
        if (slot.name == nullptr) return SsUnknownElement;
        if (slot.hash == hash && slot.registration == registration && slot.nameLength == length && slot.head == head &&
            (length <= 8 || std::memcmp(slot.name + 8, name + 8, length - 8) == 0)) {
            return slot.identifier;
        }
    }
}

// Adds one table's names to the index, growing it when it would be more
// than half full. A name a table lists twice keeps its first identifier.
[[nodiscard]] bool IndexTable(Tables& t, uint32_t registration) noexcept;

}  // namespace sheetstream::xml
