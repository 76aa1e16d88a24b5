// The element stack: tag events, pushing a start tag's element with its
// declarations, popping it at its end tag.
#pragma once

#include <bit>

#include "xml/memo.h"
#include "xml/namespaces.h"
#include "xml/tag_map.h"

namespace sheetstream::xml {

// Its facts are whole words: bytes written one by one and read back as a
// word stall the load that reads them. The end and empty bits sit where
// TagInfo's flags and readerHalf take them, so the caller's record is two
// word stores.
enum EventFlag : uint32_t { EventAscii = 1, EventEnd = SsTagEndFlag, EventEmpty = 1u << 16 };
static_assert(offsetof(TagInfo, readerHalf) == offsetof(TagInfo, flags) + 2 && offsetof(TagInfo, readerWord2) == 12,
              "TagInfo's second word is flags, readerHalf, then readerWord2");
static_assert(std::endian::native == std::endian::little, "TagInfo is written as little-endian words");
// The record's two words are built as whole words here too: kept as 32-bit
// fields, they went through the stack as halves and came back as one 64-bit
// load, which cannot be forwarded from the two stores and stalled every tag.
struct TagEvent {
    const uint8_t* localName;  // valid until the next tag is read
    const char16_t* wide;      // the same in UTF-16 when a name slot has it, else null
    uint64_t localLength;
    uint64_t where;  // level, identifier in the high half
    uint64_t facts;  // EventFlag, sequence in the high half

    TagEvent() = default;
    TagEvent(const uint8_t* name, uint32_t length, uint32_t identifier, uint32_t level, uint32_t sequence,
             uint32_t flags) noexcept
        : localName(name),
          wide(nullptr),
          localLength(length),
          where(level | (uint64_t{identifier} << 32)),
          facts(flags | (uint64_t{sequence} << 32)) {}
    uint32_t Flags() const noexcept { return static_cast<uint32_t>(facts); }
};
// nameAscii and NameIsAscii are EventAscii's value.
static_assert(uint32_t{EventAscii} == uint32_t{NameIsAscii}, "the name flag is the event flag");
inline uint32_t AsciiFlag(uint32_t nameFlags) noexcept { return nameFlags & NameIsAscii; }

// The UTF-16 name of the open element at index depth, whose NameFlag bits
// are nameFlags, when its slot has it.
inline const char16_t* SlotName(const Tables& t, uint32_t nameFlags, uint32_t depth) noexcept {
    return (nameFlags & NameInSlot) ? t.names[depth].local : nullptr;
}

// The caller's record, as two word stores: a local array here would also
// bring in the stack protector's check on every call.
inline void WriteRecord(TagInfo* tag, uint64_t where, uint64_t facts) noexcept {
    std::memcpy(reinterpret_cast<uint8_t*>(tag), &where, sizeof where);
    std::memcpy(reinterpret_cast<uint8_t*>(tag) + 8, &facts, sizeof facts);
}


// The root opens and closes: inside it, and with no failure, the tag and
// content reads take their own ways.
inline void Enter(Reader& r) noexcept {
    r.docState = DocState::Root;
    if (r.failure == 0) r.flags &= ~GeneralOnly;
}
inline void Leave(Reader& r) noexcept {
    r.docState = DocState::Epilog;
    r.flags |= GeneralOnly;
}

// Makes the current start tag the innermost open element: its name and its
// declarations go to the arena, its identifier is looked up once.
// With event, also builds the start tag's event (EventFlag extra added)
// from what it has at hand rather than from the record just written.
[[gnu::always_inline]] inline uint16_t PushElement(Reader& r, const uint8_t* tag, int32_t registration,
                                                   TagEvent* event = nullptr, uint32_t extra = 0) noexcept {
    Tables& t = *r.tables;
    const uint32_t depth = r.depth;
    if (registration == -2) return Fail(r, SsReaderLimit);
    if (depth >= MaxDepth) return Fail(r, SsReaderLimit);
    // Everything the record takes from the tables is read before the first
    // store into it: each store may change the tables as far as the
    // compiler knows, and would have them read again.
    const uint32_t nameLength = t.nameLength;
    const uint32_t prefixLength = t.prefixLength;
    const uint32_t declarations = t.declarations;
    const uint32_t localsMeet = t.localsMeet;
    const uint32_t nameFlags = t.nameAscii | (declarations > 0 ? uint32_t{NameDeclares} : 0u) |
                               (t.nameHit ? uint32_t{NameInSlot} : 0u);
    const size_t arenaUsed = t.arenaUsed;
    const uint32_t bindingCount = t.bindingCount;
    const int16_t defaultRegistration = depth > 0 ? t.elements[depth - 1].defaultRegistration : int16_t{-1};
    const uint64_t scope = ScopeAt(t, depth);
    // The arena keeps 16 bytes of room behind every name: names are copied
    // and compared a word at a time.
    if (!Reserve(t.arena, t.arenaCapacity, arenaUsed, arenaUsed + nameLength + 16, MaxArenaBytes)) {
        return Fail(r, SsReaderLimit);
    }
    uint8_t* const arena = t.arena;
    const uint32_t localSkip = prefixLength > 0 ? prefixLength + 1 : 0;
    OpenElement& e = t.elements[depth];
    e.arenaMark = static_cast<uint32_t>(arenaUsed);
    e.bindingMark = bindingCount;
    e.nameLength = nameLength;
    e.localSkip = localSkip;
    e.nameFlags = nameFlags;
    e.declarationHash = 0;
    e.defaultRegistration = defaultRegistration;
    t.arenaUsed = arenaUsed + nameLength;
    CopyPadded(arena + arenaUsed, tag + 1, nameLength);
    const uint8_t* const local = tag + 1 + localSkip;
    const uint32_t localLength = nameLength - localSkip;
    e.scope = scope;
    if (declarations > 0) {
        e.scope = NoScope;
        if (const uint16_t result = PushDeclarations(r, tag, e)) return result;
        e.scope = DeclaredScope(t, depth, scope, e);
    }
    e.registration = static_cast<int16_t>(registration);
    if (localsMeet) {
        if (const uint16_t result = CheckExpandedNames(r, tag)) return result;
    }
    uint32_t flags = nameFlags;
    const uint32_t identifier = registration >= 0 ? LookupIdentifier(t, static_cast<uint32_t>(registration), local,
                                                                     localLength, HashName<true>(local, localLength))
                                                  : static_cast<uint32_t>(SsUnknownElement);
    e.identifier = identifier;
    if (depth < NameCacheDepth) {
        RememberName(t, depth, tag + 1, local, localLength, e);
        flags = e.nameFlags;
    }
    r.depth = depth + 1;
    const uint64_t sequence = ++r.events;
    e.sequence = sequence;
    if (depth == 0) Enter(r);
    if (event != nullptr) {
        *event = TagEvent{local, localLength, identifier, depth + 1, static_cast<uint32_t>(sequence),
                          extra | AsciiFlag(flags)};
        event->wide = SlotName(t, flags, depth);
    }
    return SsReaderOk;
}

// The start tag at r.cur, whose name its depth's slot `known` holds,
// resolved in the current scope (ResolvedSlot found it), becomes the
// innermost open element: its tag declares nothing, its name is ASCII, its
// depth below NameCacheDepth, and the arena has room for it. Only what differs from the
// slot is worked out, each value loaded right before the one store it goes
// to, so that few are live at once and the tag reads' way saves few
// registers. Moves r.cur behind the tag; flags go to r.flags with
// PendingEnd for an empty element. Answers the element's event number.
// InRoot: the caller reads inside the root. The root's slot is emptied with
// each document, so the root never comes here; the state is kept right for
// it all the same.
template <bool InRoot>
[[gnu::always_inline]] inline uint64_t PushInSlot(Reader& r, const NameSlot& known, bool empty,
                                                  uint32_t flags) noexcept {
    Tables& t = *r.tables;
    const uint32_t depth = r.depth;
    OpenElement& e = t.elements[depth];
    if (InRoot || depth > 0) {
        const OpenElement& parent = t.elements[depth - 1];
        e.defaultRegistration = parent.defaultRegistration;
        e.scope = parent.scope;
    } else {
        e.defaultRegistration = -1;
        e.scope = 0;
    }
    e.identifier = known.identifier;
    e.registration = static_cast<int16_t>(known.registration);
    e.nameFlags = NameIsAscii | NameInSlot;
    e.localSkip = t.prefixLength > 0 ? t.prefixLength + 1 : 0;
    e.bindingMark = t.bindingCount;
    const uint64_t sequence = r.events + 1;
    e.sequence = sequence;
    r.events = sequence;
    r.depth = depth + 1;
    const uint32_t nameLength = t.nameLength;
    e.nameLength = nameLength;
    const size_t arenaUsed = t.arenaUsed;
    e.arenaMark = static_cast<uint32_t>(arenaUsed);
    t.arenaUsed = arenaUsed + nameLength;
    const uint8_t* const bytes = r.cur;
    r.cur = const_cast<uint8_t*>(bytes + t.tagLength);
    r.flags = (r.flags & ~uint32_t{TagAhead}) | (empty ? uint32_t{PendingEnd} : 0u) | flags;
    if (!InRoot && depth == 0) Enter(r);
    // A byte store: last, as it may alias everything above.
    CopyPadded(t.arena + arenaUsed, bytes + 1, nameLength);
    return sequence;
}

// The same, for the general loop: two prefixed attributes may share a local
// name, and the arena may need to grow. With the start tag's event.
[[gnu::always_inline]] inline uint16_t PushKnown(Reader& r, const NameSlot& known, bool empty,
                                                 TagEvent& event) noexcept {
    Tables& t = *r.tables;
    const uint8_t* const tag = r.cur;
    if (t.localsMeet) {
        if (const uint16_t result = CheckExpandedNames(r, tag)) return result;
    }
    if (!Reserve(t.arena, t.arenaCapacity, t.arenaUsed, t.arenaUsed + t.nameLength + 16, MaxArenaBytes)) {
        return Fail(r, SsReaderLimit);
    }
    const uint32_t level = r.depth + 1;
    const uint32_t nameLength = t.nameLength;
    const uint32_t localSkip = t.prefixLength > 0 ? t.prefixLength + 1 : 0;
    const uint64_t sequence = PushInSlot<false>(r, known, empty, 0);
    event = TagEvent{tag + 1 + localSkip, nameLength - localSkip, known.identifier, level,
                     static_cast<uint32_t>(sequence), (empty ? uint32_t{EventEmpty} : 0u) | EventAscii};
    event.wide = known.local;
    return SsReaderOk;
}

// The element's bytes stay in the arena until the next push: a caller may
// still decode the name of the element it just closed.
[[gnu::always_inline]] inline void PopElement(Reader& r) noexcept {
    Tables& t = *r.tables;
    const OpenElement& e = t.elements[--r.depth];
    t.arenaUsed = e.arenaMark;
    t.bindingCount = e.bindingMark;
    ++r.events;
    if (r.hashedDepth > r.depth) r.hashedDepth = r.depth;
    if (r.depth == 0) Leave(r);
}


// The event of the open element e at index depth, its name in the arena
// (which keeps a closed element's bytes until the next push).
inline TagEvent EventOf(const Tables& t, const OpenElement& e, uint32_t depth, uint32_t flags) noexcept {
    TagEvent event{t.arena + e.arenaMark + e.localSkip, e.nameLength - e.localSkip, e.identifier, depth + 1,
                   static_cast<uint32_t>(e.sequence), flags | AsciiFlag(e.nameFlags)};
    event.wide = SlotName(t, e.nameFlags, depth);
    return event;
}

// How much of the start tag at r.cur has been read: nothing, by a scan

}  // namespace sheetstream::xml
