// The tag entry points: the next tag, passing over an element, attributes.
#include "xml/tags.h"


namespace sheetstream::xml {

namespace {

// Hands a tag event to the caller: the record as two words, the name in
// UTF-16 (the slot's, or widened into the name buffer).
[[gnu::always_inline]] inline uint16_t Deliver(Reader& r, const TagEvent& event, TagInfo* tag,
                                               const char16_t** localName) noexcept {
    Tables& t = *r.tables;
    r.contentPending = 0;
    const char16_t* name = event.wide;
    if (name == nullptr) {
        if (!Reserve(t.name, t.nameCapacity, 0, static_cast<size_t>(event.localLength) + 17, MaxTagBytes + 17)) {
            return Fail(r, SsReaderLimit);
        }
        if (event.Flags() & EventAscii) {
            WidenAscii(event.localName, event.localLength, t.name);
            t.name[event.localLength] = 0;
        } else {
            char16_t* out = t.name;
            bool waiting = false;
            (void)DecodeRun(event.localName, event.localName + event.localLength, out, t.name + t.nameCapacity, true,
                            waiting);
            *out = 0;
        }
        name = t.name;
    }
    if (localName != nullptr) *localName = name;
    if (tag != nullptr) WriteRecord(tag, event.where, event.facts & ~uint64_t{EventAscii});
    if (!(event.Flags() & EventEnd)) {
        r.flags |= AttrsValid;
        t.valueUsed = 0;
    }
    return SsReaderOk;
}

// Called once per tag, it holds no array: the cursors whose addresses the
// slow paths take are all the stack protector would guard, at the cost of
// a check on every call.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadAnyTag(Reader& r, TagInfo* tag, const char16_t** localName) noexcept {
    if (r.failure) return r.failure;
    r.flags &= ~AttrsValid;
    if ((r.flags & (TextAhead | InContent)) || r.contentPending != 0) {
        if (const uint16_t result = SkipContent(r)) return result;
    }
    TagEvent event{};
    const uint16_t result = NextTag(r, true, event);
    if (result == SsReaderContent) {
        r.flags |= TextAhead;
        r.contentPending = 1;
        return result;
    }
    if (result != SsReaderOk) return result;
    return Deliver(r, event, tag, localName);
}

// The start tag at r.cur the general way, parsed as far as parsed says.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadUnusualStartTag(Reader& r, TagInfo* tag,
                                                                        const char16_t** localName, Parsed parsed,
                                                                        bool empty) noexcept {
    TagEvent event{};
    if (parsed == Parsed::No) {
        r.flags &= ~TagAhead;
        if (const uint16_t result = ParseAnyStartTag(r, empty)) return result;
        parsed = Parsed::Here;
    }
    if (const uint16_t result = OpenStartTag(r, event, parsed, empty)) return result;
    r.contentPending = 0;
    return Deliver(r, event, tag, localName);
}

// The start tag at r.cur, resolved in its depth's slot known in the current
// scope, pushed by PushInSlot and delivered: what Deliver does, less what
// the callers have seen to (contentPending is 0, localsMeet is 0, the arena
// has room).
[[gnu::always_inline]] inline uint16_t StartInSlot(Reader& r, const NameSlot& known, bool empty, TagInfo* tag,
                                                   const char16_t** localName) noexcept {
    if (tag != nullptr) {
        WriteRecord(tag, (r.depth + 1) | (uint64_t{known.identifier} << 32),
                    (empty ? uint64_t{EventEmpty} : 0u) | ((r.events + 1) << 32));
    }
    if (localName != nullptr) *localName = known.local;
    // The attributes can be asked for from here on.
    (void)PushInSlot<true>(r, known, empty, AttrsValid);
    r.tables->valueUsed = 0;
    return SsReaderOk;
}

// Whether the start tag at r.cur, its name in the slot known, can go the
// slot's way: the arena's room is for a name of the slot's 16 bytes at
// most, and the 16 behind it.
[[gnu::always_inline]] inline bool TakesSlotWay(const Tables& t, const NameSlot* known) noexcept {
    return known != nullptr && !t.localsMeet && t.arenaUsed + 2 * NameCacheBytes <= t.arenaCapacity;
}

// The start tag at r.cur, parsed by the content read that stopped at it.
// Its own function, so that it saves none of the registers the scan needs.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadAheadStartTag(Reader& r, TagInfo* tag,
                                                                      const char16_t** localName) noexcept {
    const Tables& t = *r.tables;
    const bool empty = t.aheadEmpty != 0;
    const NameSlot* const known = ResolvedSlot(r);
    if (!TakesSlotWay(t, known)) {
        r.flags &= ~AttrsValid;
        return ReadUnusualStartTag(r, tag, localName, Parsed::Ahead, empty);
    }
    return StartInSlot(r, *known, empty, tag, localName);
}

// The start tag at r.cur, inside the root, unparsed. Its own function:
// inlined, its register saves would fall on every end tag too. Here go the
// tags written as their kind was last time at their depth, in the same
// scope: the slot has the name resolved and in UTF-16.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadStartTag(Reader& r, TagInfo* tag,
                                                                 const char16_t** localName) noexcept {
    Tables& t = *r.tables;
    bool empty = false;
    if (!ScanKnownTag(r, empty)) {
        r.flags &= ~AttrsValid;
        return ReadUnusualStartTag(r, tag, localName, Parsed::No, false);
    }
    // The short scan found the name in its slot, and no declaration.
    const NameSlot& s = t.names[r.depth];
    const NameSlot* const known = s.generation == ScopeAt(t, r.depth) ? &s : nullptr;
    if (!TakesSlotWay(t, known)) {
        r.flags &= ~AttrsValid;
        return ReadUnusualStartTag(r, tag, localName, Parsed::Here, empty);
    }
    return StartInSlot(r, *known, empty, tag, localName);
}

// Closes the innermost open element e, at index depth, whose name the slot
// s holds: PopElement's work, and the end tag's record with the EventFlag
// extra added (the flags mask them off for the record). Each value is
// loaded right before the one store it goes to, so that few are live at
// once and the end tag's way saves no registers. The cursor is the
// caller's, and so is contentPending, which the callers have found 0.
[[gnu::always_inline]] inline void CloseInSlot(Reader& r, uint32_t depth, const OpenElement& e, const NameSlot& s,
                                               uint32_t extra, TagInfo* tag, const char16_t** localName) noexcept {
    Tables& t = *r.tables;
    if (tag != nullptr) {
        WriteRecord(tag, (depth + 1) | (uint64_t{e.identifier} << 32),
                    uint64_t{SsTagEndFlag} | extra | (e.sequence << 32));
    }
    if (localName != nullptr) *localName = s.local;
    t.arenaUsed = e.arenaMark;
    t.bindingCount = e.bindingMark;
    r.flags &= ~uint32_t{AttrsValid | PendingEnd};
    r.depth = depth;
    ++r.events;
    if (r.hashedDepth > depth) r.hashedDepth = depth;
    if (depth == 0) Leave(r);
}

// The end tag at p, written "</name>", closing the innermost element whose
// name its depth's slot holds; false for any other. The name is compared
// before the element is looked at, and the '>' after it, so that what is
// live at once fits the registers a call leaves free. Only depths below
// NameCacheDepth have a slot.
[[gnu::always_inline]] inline bool ReadPlainEndTag(Reader& r, const uint8_t* p, TagInfo* tag,
                                                   const char16_t** localName) noexcept {
    if (p[0] != '<' || p[1] != '/') return false;
    const uint32_t depth = r.depth - 1;
    if (depth >= NameCacheDepth) return false;
    Tables& t = *r.tables;
    const NameSlot& s = t.names[depth];
    if (((LoadWord(p + 2) & s.name.masks[0]) ^ s.name.words[0]) |
        ((LoadWord(p + 10) & s.name.masks[1]) ^ s.name.words[1])) {
        return false;
    }
    // The '>' must be a byte read, not one behind the sentinel; with it
    // right behind the name, the name cannot go on.
    const uint8_t* const close = p + 2 + s.name.length;
    if (close >= r.end || *close != '>') return false;
    const OpenElement& e = t.elements[depth];
    if (!(e.nameFlags & NameInSlot)) return false;
    r.cur = const_cast<uint8_t*>(close + 1);
    CloseInSlot(r, depth, e, s, 0, tag, localName);
    return true;
}

// The end tag an empty-element tag still owes, when its name is in its
// slot; anything else by the general loop.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadPendingEnd(Reader& r, TagInfo* tag,
                                                                   const char16_t** localName) noexcept {
    const uint32_t depth = r.depth - 1;
    const Tables& t = *r.tables;
    const OpenElement& e = t.elements[depth];
    if (!(e.nameFlags & NameInSlot)) return ReadAnyTag(r, tag, localName);
    CloseInSlot(r, depth, e, t.names[depth], EventEmpty, tag, localName);
    return SsReaderOk;
}

// The tag at p (white space passed), when it is no start tag: an end tag
// read the short way when it can be, anything else by the general loop. Its
// own function, so that the start tag's way saves no registers.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadEndTag(Reader& r, const uint8_t* p, TagInfo* tag,
                                                               const char16_t** localName) noexcept {
    if (ReadPlainEndTag(r, p, tag, localName)) return SsReaderOk;
    return ReadAnyTag(r, tag, localName);
}


// Text announced with 101 and not read: when nothing in it needs a look, it
// runs up to an end tag, and the read goes on from there. Its own function:
// the index walk, inlined, would have the tag entry save registers for it.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadPastText(Reader& r, TagInfo* tag,
                                                                 const char16_t** localName) noexcept {
    const uint8_t* const q = NextTextStop(r, r.cur);
    if (q[0] == '<' && q[1] == '/') {
        r.cur = const_cast<uint8_t*>(q);
        r.flags &= ~TextAhead;
        r.contentPending = 0;
        return ReadEndTag(r, q, tag, localName);
    }
    return ReadAnyTag(r, tag, localName);
}

}  // namespace

// Almost every tag stands right after white space inside the root: a start
// tag, or an end tag written "</name>" closing an element whose name its
// depth's slot holds. Those are read here, without the general loop's
// dispatch (and, for end tags, without the register saves that alone cost
// more than such a tag's work); everything else goes to the general loop.
// Like it, it holds no array for the stack protector to guard.
SHEETSTREAM_NO_STACK_CHECK uint16_t ReadNextTag(Reader& r, TagInfo* tag, const char16_t** localName) noexcept {
    const uint32_t flags = r.flags & (PendingEnd | TextAhead | InContent | InCdata | ShortRoutesClosed);
    if ((flags | r.contentPending) == 0) {
        if ((r.flags & TagAhead) && r.tables->aheadAt == CursorOffset(r)) {
            // The start tag a content read stopped at, parsed already.
            return ReadAheadStartTag(r, tag, localName);
        }
        const uint8_t* const p = SkipSpaces(r.cur);
        // A start tag behind white space (which passes silently): straight
        // to the element, without the general loop's dispatch.
        if (p[0] == '<' && (Classes[p[1]] & NameStart)) {
            r.cur = const_cast<uint8_t*>(p);
            return ReadStartTag(r, tag, localName);
        }
        return ReadEndTag(r, p, tag, localName);
    } else if (flags == PendingEnd && r.contentPending == 0) {
        return ReadPendingEnd(r, tag, localName);
    } else if (flags == TextAhead && r.pendingLow == 0) {
        return ReadPastText(r, tag, localName);
    }
    return ReadAnyTag(r, tag, localName);
}

uint16_t SkipTag(Reader& r, const TagInfo& start) noexcept {
    if (r.failure) return r.failure;
    Tables& t = *r.tables;
    const uint32_t level = start.readerWord0;
    if ((start.flags & SsTagEndFlag) || level == 0 || level > r.depth ||
        static_cast<uint32_t>(t.elements[level - 1].sequence) != start.readerWord2) {
        return SsReaderPassedOver;  // names no open element
    }
    r.flags &= ~AttrsValid;
    if (r.flags & InContent) {
        if (const uint16_t result = PassRichContent(r)) return result;
    }
    r.flags &= ~(InContent | TextAhead);
    r.contentPending = 0;
    TagEvent event{};
    while (r.depth >= level) {
        if (const uint16_t result = NextTag(r, false, event)) return result;
    }
    return SsReaderOk;
}

uint16_t GetAttribute(Reader& r, uint32_t attributeNamespaceId, const char* localName, const char16_t** value,
                      uint32_t* unitCount) noexcept {
    static constexpr char16_t NoValue[1] = {0};
    if (value != nullptr) *value = NoValue;
    if (unitCount != nullptr) *unitCount = 0;
    if (r.failure) return r.failure;
    if (!(r.flags & AttrsValid) || localName == nullptr || r.depth == 0) return SsReaderPassedOver;
    Tables& t = *r.tables;
    const uint8_t* const tag = r.cur - t.tagLength;
    const size_t length = std::strlen(localName);
    const int32_t elementRegistration = t.elements[r.depth - 1].registration;
    for (uint32_t i = 0; i < t.attributeCount; ++i) {
        Attribute& a = t.attributes[i];
        if (a.flags & Declaration) continue;
        const uint32_t skip = a.prefixLength > 0 ? a.prefixLength + 1 : 0;
        if (a.nameLength - skip != length || std::memcmp(tag + a.nameOffset + skip, localName, length) != 0) continue;
        // An unprefixed attribute belongs with its element's namespace.
        const int32_t registration =
            a.prefixLength > 0 ? BoundRegistration(r, tag + a.nameOffset, a.prefixLength) : elementRegistration;
        if (registration < 0 || t.registrations[registration].attributeNamespaceId != attributeNamespaceId) continue;
        if (a.decodedOffset == NotDecoded) {
            if (!Reserve(t.values, t.valueCapacity, t.valueUsed, t.valueUsed + a.valueLength + 1, MaxTagBytes + MaxAttributes)) {
                return Fail(r, SsReaderLimit);
            }
            const uint8_t* const v = tag + a.valueOffset;
            char16_t* const start = t.values + t.valueUsed;
            char16_t* out = start;
            if (a.flags & ValueNeedsWork) {
                out = DecodeValue(v, v + a.valueLength, out);
            } else {
                bool waiting = false;
                (void)DecodeRun(v, v + a.valueLength, out, start + a.valueLength, true, waiting);
            }
            *out = 0;
            a.decodedOffset = static_cast<uint32_t>(t.valueUsed);
            a.decodedLength = static_cast<uint32_t>(out - start);
            t.valueUsed += a.decodedLength + 1;
        }
        if (value != nullptr) *value = t.values + a.decodedOffset;
        if (unitCount != nullptr) *unitCount = a.decodedLength;
        return SsReaderOk;
    }
    return SsReaderPassedOver;
}

}  // namespace sheetstream::xml
