// What the reader remembers from one tag to the next: names resolved at each
// depth, a book of names, attribute names, declared scopes and whole start
// tags. Every lookup here is in front of the general scan: a miss runs it,
// a hit skips work it would do, and both give the same answers.
#pragma once

#include "xml/scan.h"

namespace sheetstream::xml {

// Option 2 set to 0 is the one switch of what is remembered: every lookup
// misses, so every tag and text takes the general way. The reads test it
// with the other states that close their short routes (outside the root,
// after a failure) as one mask.
inline bool Remembering(const Reader& r) noexcept { return !(r.flags & NoShortcuts); }
inline constexpr uint32_t ShortRoutesClosed = NoShortcuts | GeneralOnly;

// The first sixteen bytes at p (16 readable) as two words, zero from
// length on: how a kept name is stored, compared and hashed.
struct NameWords {
    uint64_t w0;
    uint64_t w1;
};
inline NameWords WordsOf(const uint8_t* p, uint32_t length) noexcept {
    return {LoadWord(p) & LowBytes[length < 8 ? length : 8], LoadWord(p + 8) & LowBytes[length > 8 ? length - 8 : 0]};
}
// A hash of a kept name's words, from its bytes alone: a name can be kept
// in one slot of a table only. Tables take its top bits.
inline uint64_t NameHash(const NameWords& w, uint32_t length) noexcept {
    return (w.w0 ^ (w.w1 * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
}
// Whether k is the name whose words and length these are.
inline bool Holds(const KnownName& k, const NameWords& w, uint32_t length) noexcept {
    return k.length == length && k.words[0] == w.w0 && k.words[1] == w.w1;
}

// Keeps the name of length bytes at p (16 readable), ASCII and at most
// NameCacheBytes long.
inline void Keep(KnownName& k, const uint8_t* p, uint32_t length, uint32_t prefixLength) noexcept {
    const NameWords w = WordsOf(p, length);
    k.masks[0] = LowBytes[length < 8 ? length : 8];
    k.masks[1] = LowBytes[length > 8 ? length - 8 : 0];
    k.words[0] = w.w0;
    k.words[1] = w.w1;
    k.length = length;
    k.prefixLength = prefixLength;
}
[[gnu::always_inline]] inline bool StartsWith(const uint8_t* p, const KnownName& k) noexcept {
    return StartsWithName(p, k.words, k.masks, k.length);
}
inline uint32_t AttributeSlot(const NameWords& w, uint32_t length) noexcept {
    return static_cast<uint32_t>(NameHash(w, length) >> 58);
}
static_assert(AttributeNameSlots == 64, "AttributeSlot keeps six bits");

// The kept attribute name that the bytes at p (17 readable) spell up to the
// '=' behind them, with its slot; null when none does, or when no '='
// stands in the seventeen bytes. A kept name holds no '=', no white space and
// no NUL, so the bytes match only a whole name followed by '=', never one
// cut by the sentinel.
[[gnu::always_inline]] inline const KnownName* KeptAttributeName(const Tables& t, const uint8_t* p,
                                                                 uint32_t& slot) noexcept {
    const auto equals = static_cast<uint32_t>(simd::MaskOf<16, '='>(p)) | (p[16] == '=' ? 0x10000u : 0u);
    // An '=' right at p is no name, and would match an empty slot.
    if ((equals & 1) != 0 || equals == 0) return nullptr;
    const auto length = static_cast<uint32_t>(__builtin_ctz(equals));
    const NameWords w = WordsOf(p, length);
    slot = AttributeSlot(w, length);
    const KnownName& k = t.attributeNames[slot];
    return Holds(k, w, length) ? &k : nullptr;
}

// The namespace scope an element at depth is read in: its parent's.
inline constexpr uint64_t NoScope = UINT64_MAX;
inline uint64_t ScopeAt(const Tables& t, uint32_t depth) noexcept { return depth > 0 ? t.elements[depth - 1].scope : 0; }

// The book of element names: every short ASCII name resolved, under the
// hash of its bytes, so that a name coming back at a depth whose slot holds
// another (the children of a style, Data after a rich text run) is taken
// from it rather than scanned and looked up again.
inline uint32_t BookSlot(const NameWords& w, uint32_t length) noexcept {
    return static_cast<uint32_t>(NameHash(w, length) >> 57);
}
static_assert(NameBookSlots == 128, "BookSlot keeps seven bits");

// The element name at p (17 readable) as far as the white space, '>' or '/'
// behind it, when the book has it: it goes to the slot of depth.
[[gnu::noinline]] inline bool TakeBookName(Tables& t, uint32_t depth, const uint8_t* p) noexcept {
    auto mask = static_cast<uint32_t>(simd::MaskOf<16, ' ', '>', '/', '\n', '\t', '\r'>(p));
    if (mask == 0) mask = IsSpace(p[16]) || p[16] == '>' || p[16] == '/' ? 0x10000u : 0u;
    // No name, or one that would match an empty entry.
    if ((mask & 1) != 0 || mask == 0) return false;
    const auto length = static_cast<uint32_t>(__builtin_ctz(mask));
    const NameWords w = WordsOf(p, length);
    const NameSlot& b = t.book[BookSlot(w, length)];
    if (!Holds(b.name, w, length)) return false;
    t.names[depth] = b;
    return true;
}

// Whether the slot of depth (below NameCacheDepth) holds the name at p, one
// the book had brought to it included.
[[gnu::always_inline]] inline bool SlotHolds(Tables& t, uint32_t depth, const uint8_t* p) noexcept {
    return StartsWith(p, t.names[depth].name) || TakeBookName(t, depth, p);
}

// The slot of depth takes the element just resolved there. A name its slot
// already holds keeps its UTF-16 form; one declared on its own tag keeps the
// name but not the registration.
[[gnu::noinline]] inline void RememberName(Tables& t, uint32_t depth, const uint8_t* name, const uint8_t* local,
                                    uint32_t localLength, OpenElement& e) noexcept {
    NameSlot& s = t.names[depth];
    if (!t.nameAscii || t.nameLength > NameCacheBytes) {
        s = NameSlot{};
        e.nameFlags &= ~uint32_t{NameInSlot};
        return;
    }
    e.nameFlags |= NameInSlot;
    if (!t.nameHit) {
        Keep(s.name, name, t.nameLength, t.prefixLength);
        for (uint32_t i = 0; i < localLength; ++i) s.local[i] = local[i];
        s.local[localLength] = 0;
    }
    s.generation = (e.nameFlags & NameDeclares) ? NoScope : ScopeAt(t, depth);
    s.registration = e.registration;
    s.identifier = e.identifier;
    t.book[BookSlot(NameWords{s.name.words[0], s.name.words[1]}, s.name.length)] = s;
}

// The slot whose resolution the current start tag may take, or null.
[[gnu::always_inline]] inline const NameSlot* ResolvedSlot(const Reader& r) noexcept {
    const Tables& t = *r.tables;
    if (!t.nameHit || t.declarations > 0 || !Remembering(r)) return nullptr;
    const NameSlot& s = t.names[r.depth];
    return s.generation == ScopeAt(t, r.depth) ? &s : nullptr;
}

// The scope the declarations of e, just pushed at depth inside the scope
// parent, open: the one the last declaring element at depth opened, when
// it declared the same prefixes, in the same order, for the same
// registrations and left unprefixed names in the same one; else a new one.
[[gnu::noinline]] inline uint64_t DeclaredScope(Tables& t, uint32_t depth, uint64_t parent, const OpenElement& e) noexcept {
    const uint32_t first = e.bindingMark;
    const uint32_t count = t.bindingCount - first;
    if (depth >= NameCacheDepth || count > ScopeMemoBindings) return ++t.scopeGeneration;
    ScopeMemo& m = t.scopes[depth];
    bool same = m.scope != 0 && m.parent == parent && m.defaultRegistration == e.defaultRegistration &&
                m.bindingCount == count;
    for (uint32_t i = 0; i < count; ++i) {
        const Binding& b = t.bindings[first + i];
        if (b.prefixLength > NameCacheBytes) return ++t.scopeGeneration;
        same = same && m.prefixLengths[i] == b.prefixLength && m.registrations[i] == b.registration &&
               std::memcmp(m.prefixes[i], t.arena + b.prefixOffset, b.prefixLength) == 0;
    }
    if (same) return m.scope;
    m.parent = parent;
    m.scope = ++t.scopeGeneration;
    m.bindingCount = count;
    m.defaultRegistration = e.defaultRegistration;
    for (uint32_t i = 0; i < count; ++i) {
        const Binding& b = t.bindings[first + i];
        m.prefixLengths[i] = b.prefixLength;
        m.registrations[i] = b.registration;
        std::memcpy(m.prefixes[i], t.arena + b.prefixOffset, b.prefixLength);
    }
    return m.scope;
}


// The first 48 bytes of a start tag (readable: it starts before the
// padding), and its length up to the first '>' among them; 0 when none is.
struct TagBytes {
    const uint8_t* bytes;
    uint32_t length;
};
static_assert(TagTemplateBytes == 48 && Padding >= 48, "a tag's template bytes are read in one go");
[[gnu::always_inline]] inline TagBytes LoadTag(const uint8_t* tag) noexcept {
    const uint64_t ends = simd::MaskOf<48, '>'>(tag);
    return {tag, ends != 0 ? static_cast<uint32_t>(__builtin_ctzll(ends)) + 1 : 0};
}

// The template slot of the tag of length bytes (8 at least) at tag: its
// name's bytes, and those before its end, which tell most values apart.
inline uint32_t TemplateSlot(const uint8_t* tag, uint32_t length) noexcept {
    // Byte-swapped, the bytes nearest the end weigh on every bit.
    const uint64_t h = (__builtin_bswap64(LoadWord(tag + length - 8)) ^ LoadWord(tag + 1) ^ length) *
                       0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 56);
}
static_assert(TagTemplateSlots == 256, "TemplateSlot keeps eight bits");

// Whether the tag is the one m keeps: the same bytes up to its first '>'.
// The kept tag ends at its first '>', so it has the same length; an empty
// slot's bytes are zeros, and no tag starts with one.
[[gnu::always_inline]] inline bool Repeats(const TagTemplate& m, const TagBytes& b) noexcept {
    const uint64_t same = simd::SameBytes<48>(b.bytes, m.bytes);
    const uint64_t care = (uint64_t{1} << b.length) - 1;
    return (~same & care) == 0;
}

// What the short start tag scan found, as ScanStartTag sets it: the name
// the slot k holds, no declaration, count attributes in the table.
[[gnu::always_inline]] inline void KnownTag(Tables& t, const KnownName& k, uint32_t count, uint32_t meet,
                                            uint32_t tagLength) noexcept {
    t.nameHit = 1;
    t.attributeCount = count;
    t.declarations = 0;
    t.localsMeet = meet;
    t.nameLength = k.length;
    t.prefixLength = k.prefixLength;
    t.nameAscii = 1;
    t.tagLength = tagLength;
}

// What ScanKnownTag sets, from the template of the tag at r.cur; the
// element name is the one the slot k holds.
[[gnu::always_inline]] inline void TakeTemplate(Tables& t, const TagTemplate& m, const KnownName& k, uint32_t length,
                                                bool& empty) noexcept {
    static_assert(TagTemplateAttributes <= 64, "the attribute table holds a template's attributes");
    Attribute* const attributes = t.attributes;
    for (uint32_t i = 0; i < TagTemplateAttributes; ++i) attributes[i] = m.attributes[i];
    KnownTag(t, k, m.attributeCount, m.localsMeet, length);
    empty = m.empty != 0;
}

// Keeps the tag at tag, just read the short way into attributes, in m.
[[gnu::noinline]] inline void KeepTemplate(TagTemplate& m, const uint8_t* tag, const Attribute* attributes, uint32_t count,
                                    uint32_t meet, bool empty) noexcept {
    std::memcpy(m.bytes, tag, TagTemplateBytes);
    m.attributeCount = count;
    m.localsMeet = meet;
    m.empty = empty ? 1u : 0u;
    for (uint32_t i = 0; i < TagTemplateAttributes; ++i) m.attributes[i] = i < count ? attributes[i] : Attribute{};
}

// The attributes of the start tag at tag, from p behind the name that the
// slot k holds, one by one: what ScanKnownTag does when no template has the
// tag. keep: the template slot the tag goes to, if it may; firstEnd: the
// tag's length up to its first '>' (LoadTag's).
[[gnu::noinline]] inline bool ScanKeptAttributes(Reader& r, const uint8_t* const tag, const KnownName& k, const uint8_t* p,
                                          TagTemplate* keep, uint32_t firstEnd, bool& empty) noexcept {
    Tables& t = *r.tables;
    Attribute* const attributes = t.attributes;
    const uint32_t room = t.attributeCapacity;
    uint32_t count = 0;
    uint64_t seen = 0;
    // Prefixed attributes by their local name's length and first byte: two
    // that share the bit may share the local name, and the namespace with
    // it, for CheckExpandedNames to see to.
    uint64_t locals = 0;
    uint32_t meet = 0;
    for (;;) {
        uint8_t c = *p;
        if (EndsTag(p, empty)) break;
        if (!IsSpace(c)) return false;
        p = SkipSpaces(p + 1);
        c = *p;
        if (c == '>' || c == '/') continue;
        uint32_t slot = 0;
        const KnownName* const kept = KeptAttributeName(t, p, slot);
        if (kept == nullptr || ((seen >> slot) & 1) != 0 || count == room) return false;
        seen |= uint64_t{1} << slot;
        const uint8_t* const name = p;
        p += kept->length;
        const uint8_t quote = p[1];
        if (quote != '"' && quote != '\'') return false;
        const uint8_t* const value = p + 2;
        p = NextValueStop(r, value, quote);
        if (*p != quote) return false;
        attributes[count++] = Attribute{static_cast<uint32_t>(name - tag), kept->length, kept->prefixLength,
                                        static_cast<uint32_t>(value - tag), static_cast<uint32_t>(p - value), 0,
                                        NotDecoded, 0};
        if (kept->prefixLength > 0) {
            const uint32_t localLength = kept->length - kept->prefixLength - 1;
            const uint64_t bit = uint64_t{1} << ((localLength * 7 + name[kept->prefixLength + 1]) & 63);
            meet |= (locals & bit) != 0 ? 1u : 0u;
            locals |= bit;
        }
        ++p;
    }
    if (static_cast<size_t>(p - tag) > MaxTagBytes) return false;
    KnownTag(t, k, count, meet, static_cast<uint32_t>(p - tag));
    // Only a tag that ends at its first '>' is found again by it.
    if (keep != nullptr && count > 0 && count <= TagTemplateAttributes && p - tag <= ptrdiff_t{TagTemplateBytes} &&
        static_cast<uint32_t>(p - tag) == firstEnd) {
        KeepTemplate(*keep, tag, attributes, count, meet, empty);
    }
    return true;
}

// The start tag at r.cur when it is written as most are: its name the one
// its depth's slot holds, each attribute a name kept, then '=' and a value
// with nothing in it to look at. Everything ScanStartTag would find is set
// as it would set it; false: nothing is, and it must run. A name is kept in
// one slot only, so a second match in a slot is the same attribute again,
// for ScanStartTag to refuse.
[[gnu::always_inline]] inline bool ScanKnownTag(Reader& r, bool& empty) noexcept {
    Tables& t = *r.tables;
    const uint32_t depth = r.depth;
    if (depth >= NameCacheDepth || !Remembering(r)) return false;
    const uint8_t* const tag = r.cur;
    const KnownName& k = t.names[depth].name;
    if (!SlotHolds(t, depth, tag + 1)) return false;
    const uint8_t* const p = tag + 1 + k.length;
    TagTemplate* keep = nullptr;
    if (p[0] == '>' || (p[0] == '/' && p[1] == '>')) {
        // No attributes at all.
        empty = p[0] == '/';
        KnownTag(t, k, 0, 0, k.length + (empty ? 3 : 2));
        return true;
    }
    const TagBytes bytes = LoadTag(tag);
    if (bytes.length >= 8) {
        TagTemplate& m = t.templates[TemplateSlot(tag, bytes.length)];
        if (Repeats(m, bytes)) {
            TakeTemplate(t, m, k, bytes.length, empty);
            return true;
        }
        keep = &m;
    }
    return ScanKeptAttributes(r, tag, k, p, keep, bytes.length, empty);
}


}  // namespace sheetstream::xml
