// Tags, namespaces and character content: the reader's scanner. It works on
// the UTF-8 input buffer with the NUL sentinel behind the data, keeps every
// open element's name and declarations in its own tables, and takes memory
// only when a pathological document outgrows one of them.
#include "xml/scanner.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "xml/chars.h"
#include "xml/input.h"
#include "xml/tag_map.h"

namespace sheetstream::xml {
namespace {

constexpr char XmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr uint64_t RootHash = 0x6A09E667F3BCC908ull;

// ---- tables ----------------------------------------------------------------

template <typename T, typename C>
bool Reserve(T*& items, C& capacity, size_t used, size_t needed, size_t limit) noexcept {
    if (needed <= capacity) return true;
    if (needed > limit) return false;
    const size_t grown = std::min(std::max(needed, size_t{capacity} * 2), limit);
    auto* bigger = static_cast<T*>(HeapAlloc(GetProcessHeap(), 0, grown * sizeof(T)));
    if (bigger == nullptr) return false;
    if (used > 0) std::memcpy(bigger, items, used * sizeof(T));
    HeapFree(GetProcessHeap(), 0, items);
    items = bigger;
    capacity = static_cast<C>(grown);
    return true;
}

// ---- input -----------------------------------------------------------------

// More bytes behind the buffer offset keep. On 0 every byte moved down by
// dropped (r.cur with them). SsReaderEnd: the document has no more bytes.
[[gnu::noinline, gnu::cold]] uint16_t More(Reader& r, size_t keep, size_t& dropped, bool mayGrow) noexcept {
    dropped = 0;
    for (;;) {
        ptrdiff_t shift = 0;
        switch (Refill(r, r.base + keep, shift)) {
            case Fill::Ok:
                dropped = static_cast<size_t>(shift);
                return SsReaderOk;
            case Fill::Ended:
                return SsReaderEnd;
            case Fill::Failed:
                return SsReaderIoError;
            case Fill::Invalid:
                return SsReaderMalformed;
            case Fill::NoRoom:
                break;
        }
        if (!mayGrow) return SsReaderLimit;
        if (r.end - r.base - static_cast<ptrdiff_t>(keep) > static_cast<ptrdiff_t>(MaxTagBytes)) return SsReaderLimit;
        if (const uint16_t grown = GrowInput(r)) return grown;
    }
}

// More input, keeping the bytes from keep on; p (at or after keep) follows.
[[gnu::noinline, gnu::cold]] uint16_t MoreFrom(Reader& r, const uint8_t* keep, const uint8_t*& p, bool mayGrow = false) noexcept {
    const size_t keepAt = static_cast<size_t>(keep - r.base);
    const size_t at = static_cast<size_t>(p - r.base);
    size_t dropped = 0;
    const uint16_t result = More(r, keepAt, dropped, mayGrow);
    p = r.base + (at - dropped);
    return result;
}

// At least n bytes from p, when the document has them; p follows the buffer.
[[gnu::noinline, gnu::cold]] uint16_t EnsureSlow(Reader& r, const uint8_t*& p, size_t n) noexcept {
    while (static_cast<size_t>(r.end - p) < n) {
        const uint16_t result = MoreFrom(r, p, p);
        if (result == SsReaderEnd) return SsReaderOk;
        if (result != SsReaderOk) return result;
    }
    return SsReaderOk;
}
inline uint16_t Ensure(Reader& r, const uint8_t*& p, size_t n) noexcept {
    if (static_cast<size_t>(r.end - p) >= n) return SsReaderOk;
    return EnsureSlow(r, p, n);
}

// Whether the document ends at p within the n bytes of the terminator t (n
// of them were ensured), after bytes that begin it. Those bytes stay unsent:
// the byte that would decide whether they are text or the terminator never
// comes, and sending them would give text no complete document holds.
inline bool EndsInTerminator(const Reader& r, const uint8_t* p, const char* t, size_t n) noexcept {
    const auto left = static_cast<size_t>(r.end - p);
    return left < n && std::memcmp(p, t, left) == 0;
}

// A failure of the input while a construct is unfinished: the document
// ended inside it, or the input itself failed.
uint16_t EndIsMalformed(uint16_t result) noexcept {
    return result == SsReaderEnd ? static_cast<uint16_t>(SsReaderMalformed) : result;
}
[[gnu::noinline, gnu::cold]] uint16_t Unfinished(Reader& r, uint16_t result) noexcept { return Fail(r, EndIsMalformed(result)); }

// The tag entry points hold no array; see ReadAnyTag. The GNU spelling of
// the attribute is one clang does not know.
#define SHEETSTREAM_NO_STACK_CHECK __attribute__((no_stack_protector))

// Where the cursor stands in the decoded document, whatever the buffer did.
inline uint64_t CursorOffset(const Reader& r) noexcept { return r.baseOffset + static_cast<uint64_t>(r.cur - r.base); }

// A content read stopping at the start tag at offset `at` leaves its parse
// to the next tag read.
inline void KeepParse(Reader& r, uint64_t at, int32_t registration, bool empty) noexcept {
    Tables& t = *r.tables;
    t.aheadAt = at;
    t.aheadRegistration = registration;
    t.aheadEmpty = empty;
    r.flags |= TagAhead;
}

// ---- references ------------------------------------------------------------

enum class Ref : uint8_t { Ok, Incomplete, Bad };

// The reference at p ('&'), looking at bytes before limit only. Character
// references to C0 controls are the units themselves and &#0; is U+FFFD (the
// documents that need this exist); strict mode refuses both. Entities other
// than the five predefined ones are never expanded: they are malformed.
Ref ParseReference(const uint8_t* p, const uint8_t* limit, bool strict, char32_t& code, uint32_t& length) noexcept {
    const uint8_t* s = p + 1;
    if (s >= limit) return Ref::Incomplete;
    if (*s == '#') {
        if (++s >= limit) return Ref::Incomplete;
        uint32_t value = 0;
        bool digits = false;
        if (*s == 'x') {
            for (++s; s < limit && (Classes[*s] & HexDigit); ++s) {
                const uint32_t d = *s <= '9' ? *s - '0' : (*s | 0x20) - 'a' + 10;
                value = std::min<uint32_t>(value * 16 + d, 0x110000);
                digits = true;
            }
        } else {
            for (; s < limit && (Classes[*s] & Digit); ++s) {
                value = std::min<uint32_t>(value * 10 + (*s - '0'), 0x110000);
                digits = true;
            }
        }
        if (s >= limit) return Ref::Incomplete;
        if (!digits || *s != ';') return Ref::Bad;
        if (value == 0) {
            if (strict) return Ref::Bad;
            code = Replacement;
        } else if (value < 0x20 && value != 0x9 && value != 0xA && value != 0xD) {
            if (strict) return Ref::Bad;
            code = value;
        } else if (!IsXmlChar(value)) {
            return Ref::Bad;
        } else {
            code = value;
        }
        length = static_cast<uint32_t>(s + 1 - p);
        return Ref::Ok;
    }
    const uint8_t* const name = s;
    while (s < limit && (Classes[*s] & NameChar)) ++s;
    if (s >= limit) return Ref::Incomplete;
    if (*s != ';') return Ref::Bad;
    const size_t n = static_cast<size_t>(s - name);
    auto is = [&](const char* word, size_t size) { return n == size && std::memcmp(name, word, size) == 0; };
    if (is("lt", 2)) {
        code = '<';
    } else if (is("gt", 2)) {
        code = '>';
    } else if (is("amp", 3)) {
        code = '&';
    } else if (is("apos", 4)) {
        code = '\'';
    } else if (is("quot", 4)) {
        code = '"';
    } else {
        return Ref::Bad;
    }
    length = static_cast<uint32_t>(s + 1 - p);
    return Ref::Ok;
}

// ---- decoding --------------------------------------------------------------

// UTF-8 [p, q) into UTF-16 at out, up to outEnd. Stops early when out is full
// (a pair is never split), or, when !final, before a sequence q cuts off
// (waiting). ASCII goes sixteen bytes at a time, also from a shorter run:
// the bytes lie in the input buffer or the arena, which have room behind
// them, and units written past the run are written over or never counted.
[[gnu::always_inline]] inline const uint8_t* DecodeRun(const uint8_t* p, const uint8_t* q, char16_t*& out, char16_t* outEnd, bool final,
                         bool& waiting) noexcept {
    waiting = false;
    char16_t* o = out;
    while (p < q) {
        if (*p < 0x80) {
            if (outEnd - o >= 16) {
                const uint32_t mask = simd::WidenAscii16(p, o) | 0x10000u;
                const ptrdiff_t ascii = std::min<ptrdiff_t>(__builtin_ctz(mask), q - p);
                p += ascii;
                o += ascii;
                continue;
            }
            if (o == outEnd) break;
            *o++ = *p++;
            continue;
        }
        if (o == outEnd) break;
        const Decoded d = DecodeUtf8(p, q);
        if (d.incomplete && !final) {
            waiting = true;
            break;
        }
        if (d.code >= 0x10000) {
            if (outEnd - o < 2) break;
            *o++ = static_cast<char16_t>(0xD800 + ((d.code - 0x10000) >> 10));
            *o++ = static_cast<char16_t>(0xDC00 + (d.code & 0x3FF));
        } else {
            *o++ = static_cast<char16_t>(d.code);
        }
        p += d.length;
    }
    out = o;
    return p;
}

char16_t* PutCode(char16_t* out, char32_t code) noexcept {
    if (code >= 0x10000) {
        *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
        *out++ = static_cast<char16_t>(code);
    }
    return out;
}

inline char16_t* PutUnits(char16_t* out, char32_t code) noexcept { return PutCode(out, code); }
inline uint8_t* PutUnits(uint8_t* out, char32_t code) noexcept { return EncodeUtf8(out, code); }

// An attribute value as XML 1.0 normalises it: references replaced, each
// literal tab, LF and CR (CR LF as one) becoming a space, NUL becoming
// U+FFFD. The value was checked when its tag was read. As UTF-16 (Unit
// char16_t) out has room for q - p units, since no character takes more
// units than bytes; as UTF-8 (Unit uint8_t, for namespace names) for
// 3 * (q - p) bytes.
template <class Unit>
Unit* Normalise(const uint8_t* p, const uint8_t* q, Unit* out) noexcept {
    while (p < q) {
        const uint8_t c = *p;
        if (c == '&') {
            char32_t code = 0;
            uint32_t length = 1;
            (void)ParseReference(p, q, false, code, length);
            out = PutUnits(out, code);
            p += length;
        } else if (c == '\t' || c == '\n') {
            *out++ = Unit{' '};
            ++p;
        } else if (c == '\r') {
            *out++ = Unit{' '};
            ++p;
            if (p < q && *p == '\n') ++p;
        } else if (c == 0) {
            out = PutUnits(out, Replacement);
            ++p;
        } else if (c < 0x80 || sizeof(Unit) == 1) {
            // UTF-8 to UTF-8 passes every other byte through as it stands.
            *out++ = static_cast<Unit>(c);
            ++p;
        } else {
            const Decoded d = DecodeUtf8(p, q);
            out = PutUnits(out, d.code);
            p += d.length;
        }
    }
    return out;
}

char16_t* DecodeValue(const uint8_t* p, const uint8_t* q, char16_t* out) noexcept { return Normalise(p, q, out); }
uint8_t* DecodeValueUtf8(const uint8_t* p, const uint8_t* q, uint8_t* out) noexcept { return Normalise(p, q, out); }

// ---- namespaces ------------------------------------------------------------

int32_t BoundRegistration(const Tables& t, const uint8_t* prefix, size_t length) noexcept {
    for (uint32_t i = t.bindingCount; i-- > 0;) {
        const Binding& b = t.bindings[i];
        if (b.prefixLength == length && std::memcmp(t.arena + b.prefixOffset, prefix, length) == 0) {
            return b.registration;
        }
    }
    if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) {
        return RegistrationOf(t, reinterpret_cast<const uint8_t*>(XmlNamespace), sizeof XmlNamespace - 1);
    }
    return -1;  // unbound: no registered namespace
}

// The prefix a declaration attribute declares ("" for xmlns itself).
inline const uint8_t* DeclaredPrefix(const uint8_t* tag, const Attribute& a, uint32_t& length) noexcept {
    length = a.nameLength == 5 ? 0 : a.nameLength - 6;
    return tag + a.nameOffset + 6;
}

// The registration a declaration's value names; the arena above arenaUsed
// serves as scratch for a value that needs decoding. -2: no memory.
[[gnu::noinline, gnu::cold]] int32_t DeclaredRegistration(Tables& t, const uint8_t* tag, const Attribute& a) noexcept {
    const uint8_t* value = tag + a.valueOffset;
    if (!(a.flags & ValueNeedsWork)) return a.valueLength == 0 ? -1 : RegistrationOf(t, value, a.valueLength);
    if (!Reserve(t.arena, t.arenaCapacity, t.arenaUsed, t.arenaUsed + 3 * size_t{a.valueLength}, MaxArenaBytes)) {
        return -2;
    }
    uint8_t* const scratch = t.arena + t.arenaUsed;
    const size_t length = static_cast<size_t>(DecodeValueUtf8(value, value + a.valueLength, scratch) - scratch);
    return length == 0 ? -1 : RegistrationOf(t, scratch, length);
}

// The registration of the current start tag's element, its own
// declarations in force. -2: no memory.
[[gnu::always_inline]] inline int32_t ElementRegistration(Reader& r, const uint8_t* tag) noexcept {
    Tables& t = *r.tables;
    const uint8_t* const prefix = tag + 1;
    if (t.declarations > 0) {
        for (uint32_t i = 0; i < t.attributeCount; ++i) {
            const Attribute& a = t.attributes[i];
            if (!(a.flags & Declaration)) continue;
            uint32_t length = 0;
            const uint8_t* declared = DeclaredPrefix(tag, a, length);
            if (length == t.prefixLength && std::memcmp(declared, prefix, length) == 0) {
                return DeclaredRegistration(t, tag, a);
            }
        }
    }
    if (t.prefixLength == 0) return r.depth > 0 ? t.elements[r.depth - 1].defaultRegistration : -1;
    return BoundRegistration(t, prefix, t.prefixLength);
}

constexpr char XmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

bool Names(const uint8_t* bytes, size_t length, const char* name, size_t nameLength) noexcept {
    return length == nameLength && std::memcmp(bytes, name, length) == 0;
}

// The namespace declarations of the current start tag, whose element is e:
// they go to the arena as bindings (or set the default), after the checks
// of XML namespaces: no prefix undeclared, the xml and xmlns prefixes and
// their namespaces bound only as reserved.
[[gnu::noinline]] uint16_t PushDeclarations(Reader& r, const uint8_t* tag, OpenElement& e) noexcept {
    Tables& t = *r.tables;
    uint64_t declarationHash = 0;
    for (uint32_t i = 0; i < t.attributeCount; ++i) {
        const Attribute& a = t.attributes[i];
        if (!(a.flags & Declaration)) continue;
        uint32_t prefixLength = 0;
        const uint8_t* prefix = DeclaredPrefix(tag, a, prefixLength);
        if (!Reserve(t.arena, t.arenaCapacity, t.arenaUsed,
                     t.arenaUsed + prefixLength + 3 * size_t{a.valueLength} + 16, MaxArenaBytes)) {
            return Fail(r, SsReaderLimit);
        }
        const uint8_t* value = tag + a.valueOffset;
        uint8_t* const uri = t.arena + t.arenaUsed;
        size_t uriLength = a.valueLength;
        if (a.flags & ValueNeedsWork) {
            uriLength = static_cast<size_t>(DecodeValueUtf8(value, value + a.valueLength, uri) - uri);
        } else {
            std::memcpy(uri, value, a.valueLength);
        }
        const bool xmlUri = Names(uri, uriLength, XmlNamespace, sizeof XmlNamespace - 1);
        const bool xmlnsUri = Names(uri, uriLength, XmlnsNamespace, sizeof XmlnsNamespace - 1);
        const bool xmlPrefix = Names(prefix, prefixLength, "xml", 3);
        if (Names(prefix, prefixLength, "xmlns", 5) || xmlnsUri || xmlPrefix != xmlUri ||
            (prefixLength > 0 && uriLength == 0)) {
            return Fail(r, SsReaderMalformed);
        }
        const int32_t named = uriLength == 0 ? -1 : RegistrationOf(t, uri, uriLength);
        declarationHash = HashBytes(uri, uriLength, HashBytes(prefix, prefixLength, declarationHash + 1));
        if (prefixLength == 0) {
            // xmlns="" leaves unprefixed names in no namespace.
            e.defaultRegistration = static_cast<int16_t>(named);
            continue;
        }
        const uint32_t uriOffset = static_cast<uint32_t>(t.arenaUsed);
        t.arenaUsed += uriLength;
        std::memcpy(t.arena + t.arenaUsed, prefix, prefixLength);
        if (!Reserve(t.bindings, t.bindingCapacity, t.bindingCount, size_t{t.bindingCount} + 1, MaxBindings)) {
            return Fail(r, SsReaderLimit);
        }
        t.bindings[t.bindingCount++] = Binding{static_cast<uint32_t>(t.arenaUsed), prefixLength, uriOffset,
                                               static_cast<uint32_t>(uriLength), named, 0};
        t.arenaUsed += prefixLength;
    }
    e.declarationHash = declarationHash;
    return SsReaderOk;
}

// The namespace name a prefix is bound to, or false for an unbound one.
bool BoundUri(const Tables& t, const uint8_t* prefix, size_t length, const uint8_t*& uri, size_t& uriLength) noexcept {
    for (uint32_t i = t.bindingCount; i-- > 0;) {
        const Binding& b = t.bindings[i];
        if (b.prefixLength == length && std::memcmp(t.arena + b.prefixOffset, prefix, length) == 0) {
            uri = t.arena + b.uriOffset;
            uriLength = b.uriLength;
            return true;
        }
    }
    if (Names(prefix, length, "xml", 3)) {
        uri = reinterpret_cast<const uint8_t*>(XmlNamespace);
        uriLength = sizeof XmlNamespace - 1;
        return true;
    }
    return false;
}

// Two prefixed attributes may not share a local name and a namespace, also
// under different prefixes; checked once the tag's declarations are in.
[[gnu::noinline]] uint16_t CheckExpandedNames(Reader& r, const uint8_t* tag) noexcept {
    Tables& t = *r.tables;
    struct Expanded {
        const uint8_t* local;
        size_t localLength;
        const uint8_t* uri;
        size_t uriLength;
    };
    auto expand = [&](const Attribute& a, Expanded& x) {
        if (a.prefixLength == 0 || (a.flags & Declaration)) return false;
        x.local = tag + a.nameOffset + a.prefixLength + 1;
        x.localLength = a.nameLength - a.prefixLength - 1;
        return BoundUri(t, tag + a.nameOffset, a.prefixLength, x.uri, x.uriLength);
    };
    auto same = [](const Expanded& x, const Expanded& y) {
        return x.localLength == y.localLength && x.uriLength == y.uriLength &&
               std::memcmp(x.local, y.local, x.localLength) == 0 && std::memcmp(x.uri, y.uri, x.uriLength) == 0;
    };
    const uint32_t n = t.attributeCount;
    if (n <= 16) {
        // Local names first: they rarely agree, and only then do the
        // namespace names need looking up.
        for (uint32_t i = 1; i < n; ++i) {
            const Attribute& a = t.attributes[i];
            if (a.prefixLength == 0 || (a.flags & Declaration)) continue;
            const uint32_t localLength = a.nameLength - a.prefixLength - 1;
            for (uint32_t j = 0; j < i; ++j) {
                const Attribute& b = t.attributes[j];
                if (b.prefixLength == 0 || (b.flags & Declaration) || b.nameLength - b.prefixLength - 1 != localLength ||
                    std::memcmp(tag + a.nameOffset + a.prefixLength + 1, tag + b.nameOffset + b.prefixLength + 1,
                                localLength) != 0) {
                    continue;
                }
                Expanded x{}, y{};
                if (expand(a, x) && expand(b, y) && same(x, y)) return Fail(r, SsReaderMalformed);
            }
        }
        return SsReaderOk;
    }
    // Many attributes: the duplicate check's table, sized for them already.
    const uint32_t slots = t.hashCapacity;
    std::memset(t.attributeHashes, 0, sizeof(uint32_t) * slots);
    for (uint32_t i = 0; i < n; ++i) {
        Expanded x{};
        if (!expand(t.attributes[i], x)) continue;
        uint32_t s = static_cast<uint32_t>(HashBytes(x.uri, x.uriLength, HashBytes(x.local, x.localLength))) & (slots - 1);
        for (; t.attributeHashes[s] != 0; s = (s + 1) & (slots - 1)) {
            Expanded y{};
            (void)expand(t.attributes[t.attributeHashes[s] - 1], y);
            if (same(x, y)) return Fail(r, SsReaderMalformed);
        }
        t.attributeHashes[s] = i + 1;
    }
    return SsReaderOk;
}

// ---- tag events --------------------------------------------------------------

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
[[gnu::noinline]] bool TakeBookName(Tables& t, uint32_t depth, const uint8_t* p) noexcept {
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
[[gnu::noinline]] void RememberName(Tables& t, uint32_t depth, const uint8_t* name, const uint8_t* local,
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
    if (!t.nameHit || t.declarations > 0) return nullptr;
    const NameSlot& s = t.names[r.depth];
    return s.generation == ScopeAt(t, r.depth) ? &s : nullptr;
}

// The scope the declarations of e, just pushed at depth inside the scope
// parent, open: the one the last declaring element at depth opened, when
// it declared the same prefixes, in the same order, for the same
// registrations and left unprefixed names in the same one; else a new one.
[[gnu::noinline]] uint64_t DeclaredScope(Tables& t, uint32_t depth, uint64_t parent, const OpenElement& e) noexcept {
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

// ---- tags ------------------------------------------------------------------

enum class Scan : uint8_t { Ok, More, Bad, Limit };

// A name with a colon has a prefix and a local part, both non-empty.
inline bool IsQualifiedName(const NameScan& name, uint32_t length) noexcept {
    return name.colon < 0 || (name.colon > 0 && static_cast<uint32_t>(name.colon) + 1 < length && !name.colons);
}

bool SameName(const uint8_t* tag, const Attribute& a, const Attribute& b) noexcept {
    return a.nameLength == b.nameLength && std::memcmp(tag + a.nameOffset, tag + b.nameOffset, a.nameLength) == 0;
}

[[gnu::noinline, gnu::cold]] bool HasDuplicate(Tables& t, const uint8_t* tag, bool& memoryFailed) noexcept {
    const uint32_t n = t.attributeCount;
    if (n <= 16) {
        for (uint32_t i = 1; i < n; ++i)
            for (uint32_t j = 0; j < i; ++j)
                if (SameName(tag, t.attributes[i], t.attributes[j])) return true;
        return false;
    }
    // Many attributes: an open-addressed set of indexes, so a tag with
    // thousands of them costs linear time, not quadratic.
    uint32_t slots = 64;
    while (slots < 2 * n) slots *= 2;
    if (slots > t.hashCapacity) {
        auto* bigger = static_cast<uint32_t*>(HeapAlloc(GetProcessHeap(), 0, sizeof(uint32_t) * slots));
        if (bigger == nullptr) {
            memoryFailed = true;
            return true;
        }
        HeapFree(GetProcessHeap(), 0, t.attributeHashes);
        t.attributeHashes = bigger;
        t.hashCapacity = slots;
    }
    std::memset(t.attributeHashes, 0, sizeof(uint32_t) * slots);
    for (uint32_t i = 0; i < n; ++i) {
        const Attribute& a = t.attributes[i];
        uint32_t s = static_cast<uint32_t>(HashBytes(tag + a.nameOffset, a.nameLength)) & (slots - 1);
        for (; t.attributeHashes[s] != 0; s = (s + 1) & (slots - 1)) {
            if (SameName(tag, a, t.attributes[t.attributeHashes[s] - 1])) return true;
        }
        t.attributeHashes[s] = i + 1;
    }
    return false;
}

// Whether the start tag ends at p, with '>' or "/>" (empty); p moves
// behind it when it does.
[[gnu::always_inline]] inline bool EndsTag(const uint8_t*& p, bool& empty) noexcept {
    if (p[0] == '>') {
        empty = false;
        ++p;
        return true;
    }
    if (p[0] == '/' && p[1] == '>') {
        empty = true;
        p += 2;
        return true;
    }
    return false;
}

// One pass over the start tag at r.cur. More: it runs into the end of the
// buffered bytes.
[[gnu::always_inline]] inline Scan ScanStartTag(Reader& r, bool& empty) noexcept {
    Tables& t = *r.tables;
    const bool strict = (r.flags & Strict) != 0;
    const uint8_t* const tag = r.cur;
    const uint8_t* const end = r.end;
    NameScan elementName{nullptr, -1, false, false};
    t.nameHit = 0;
    const bool shortcuts = !(r.flags & NoShortcuts);
    if (r.depth < NameCacheDepth && shortcuts) {
        // The name its slot holds, followed by a byte no name continues with.
        const KnownName& k = t.names[r.depth].name;
        if (SlotHolds(t, r.depth, tag + 1)) {
            t.nameHit = 1;
            elementName.end = tag + 1 + k.length;
            elementName.colon = k.prefixLength > 0 ? static_cast<ptrdiff_t>(k.prefixLength) : -1;
        }
    }
    if (!t.nameHit) elementName = ScanName(tag + 1);
    const uint8_t* p = elementName.end;
    const uint8_t* const nameEnd = p;
    t.attributeCount = 0;
    t.declarations = 0;
    t.localsMeet = 0;
    uint32_t prefixed = 0;
    auto stopped = [end](const uint8_t* at) { return *at == 0 && at == end ? Scan::More : Scan::Bad; };
    for (;;) {
        uint8_t c = *p;
        if (EndsTag(p, empty)) break;
        if (c == '/') return stopped(p + 1);
        if (!IsSpace(c)) return stopped(p);
        p = SkipSpaces(p + 1);
        c = *p;
        if (c == '>' || c == '/') continue;
        if (!(Classes[c] & NameStart)) return stopped(p);
        const uint8_t* const name = p;
        uint32_t slot = 0;
        const KnownName* const kept = shortcuts ? KeptAttributeName(t, p, slot) : nullptr;
        const bool known = kept != nullptr;
        const NameScan attributeName =
            known ? NameScan{p + kept->length,
                             kept->prefixLength > 0 ? static_cast<ptrdiff_t>(kept->prefixLength) : -1, false, false}
                  : ScanName(p);
        p = attributeName.end;
        const uint8_t* const attributeNameEnd = p;
        while (IsSpace(*p)) ++p;
        if (*p != '=') return stopped(p);
        ++p;
        while (IsSpace(*p)) ++p;
        const uint8_t quote = *p;
        if (quote != '"' && quote != '\'') return stopped(p);
        const uint8_t* const value = ++p;
        uint32_t flags = 0;
        for (;;) {
            p = FindValueStop(p, quote);
            c = *p;
            if (c == quote) break;
            if (c == '<') return Scan::Bad;
            if (c == '&') {
                char32_t code = 0;
                uint32_t length = 0;
                const Ref ref = ParseReference(p, end, strict, code, length);
                if (ref == Ref::Incomplete) return Scan::More;
                if (ref == Ref::Bad) return Scan::Bad;
                flags |= ValueNeedsWork;
                p += length;
                continue;
            }
            if (c == HighPlaneLead) {
                if (end - p < 3) return Scan::More;
                if (IsNoncharacterAt(p)) return Scan::Bad;
                ++p;
                continue;
            }
            if (c == 0) {
                if (p == end) return Scan::More;
                if (strict) return Scan::Bad;
            }
            // Tab, LF, CR and NUL are normalised; other controls stay as they are.
            if (c == 0 || c == '\t' || c == '\n' || c == '\r') flags |= ValueNeedsWork;
            ++p;
        }
        const uint8_t* const valueEnd = p++;
        if (!Reserve(t.attributes, t.attributeCapacity, t.attributeCount, size_t{t.attributeCount} + 1, MaxAttributes)) {
            return Scan::Limit;
        }
        const auto nameLength = static_cast<uint32_t>(attributeNameEnd - name);
        const uint32_t prefixLength = attributeName.colon > 0 ? static_cast<uint32_t>(attributeName.colon) : 0;
        // A kept name passed the checks when it was first read, and is no
        // declaration.
        if (!known) {
            if (attributeName.nonAscii && !IsValidNonAsciiName(name, attributeNameEnd)) return Scan::Bad;
            if (!IsQualifiedName(attributeName, nameLength)) return Scan::Bad;
            if (name[0] == 'x' && nameLength >= 5 && std::memcmp(name, "xmlns", 5) == 0 &&
                (nameLength == 5 || (name[5] == ':' && nameLength > 6))) {
                flags |= Declaration;
                ++t.declarations;
            } else if (!attributeName.nonAscii && nameLength <= NameCacheBytes) {
                Keep(t.attributeNames[AttributeSlot(WordsOf(name, nameLength), nameLength)], name, nameLength,
                     prefixLength);
            }
        }
        if (prefixLength > 0 && !(flags & Declaration)) ++prefixed;
        t.attributes[t.attributeCount++] =
            Attribute{static_cast<uint32_t>(name - tag), nameLength, prefixLength, static_cast<uint32_t>(value - tag),
                      static_cast<uint32_t>(valueEnd - value), flags, NotDecoded, 0};
        if (static_cast<size_t>(p - tag) > MaxTagBytes) return Scan::Limit;
    }
    if (static_cast<size_t>(p - tag) > MaxTagBytes) return Scan::Limit;
    const auto nameLength = static_cast<uint32_t>(nameEnd - (tag + 1));
    const uint32_t prefixLength = elementName.colon > 0 ? static_cast<uint32_t>(elementName.colon) : 0;
    // A name its slot held passed these checks when it was first read.
    if (!t.nameHit) {
        if (elementName.nonAscii && !IsValidNonAsciiName(tag + 1, nameEnd)) return Scan::Bad;
        if (!IsQualifiedName(elementName, nameLength)) return Scan::Bad;
        // The xmlns prefix is reserved for declarations.
        if (prefixLength == 5 && std::memcmp(tag + 1, "xmlns", 5) == 0) return Scan::Bad;
    }
    t.localsMeet = prefixed > 1 ? 1u : 0u;
    t.nameLength = nameLength;
    t.prefixLength = prefixLength;
    t.nameAscii = !elementName.nonAscii;
    t.tagLength = static_cast<uint32_t>(p - tag);
    if (t.attributeCount > 1) {
        bool memoryFailed = false;
        if (HasDuplicate(t, tag, memoryFailed)) return memoryFailed ? Scan::Limit : Scan::Bad;
    }
    return Scan::Ok;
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
[[gnu::noinline]] void KeepTemplate(TagTemplate& m, const uint8_t* tag, const Attribute* attributes, uint32_t count,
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
[[gnu::noinline]] bool ScanKeptAttributes(Tables& t, const uint8_t* const tag, const KnownName& k, const uint8_t* p,
                                          TagTemplate* keep, uint32_t firstEnd, bool& empty) noexcept {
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
        p = FindValueStop(value, quote);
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
    if (depth >= NameCacheDepth) return false;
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
    return ScanKeptAttributes(t, tag, k, p, keep, bytes.length, empty);
}

// Parses the start tag at r.cur into the attribute table, reading on until
// the whole tag is buffered. The element stack is not touched.
[[gnu::noinline]] uint16_t ParseAnyStartTag(Reader& r, bool& empty) noexcept {
    for (;;) {
        switch (ScanStartTag(r, empty)) {
            case Scan::Ok:
                return SsReaderOk;
            case Scan::Bad:
                return Fail(r, SsReaderMalformed);
            case Scan::Limit:
                return Fail(r, SsReaderLimit);
            case Scan::More:
                break;
        }
        if (static_cast<size_t>(r.end - r.cur) > MaxTagBytes) return Fail(r, SsReaderLimit);
        const uint8_t* p = r.cur;
        if (const uint16_t result = MoreFrom(r, r.cur, p, true)) return Unfinished(r, result);
    }
}

// ShortcutsOn: the caller is on a way that only option 2 left on opens.
template <bool ShortcutsOn = false>
[[gnu::always_inline]] inline uint16_t ParseStartTag(Reader& r, bool& empty) noexcept {
    r.flags &= ~TagAhead;
    if ((ShortcutsOn || !(r.flags & NoShortcuts)) && ScanKnownTag(r, empty)) return SsReaderOk;
    return ParseAnyStartTag(r, empty);
}

// The same, for the content loop: inlined, it would push the loop out of
// the functions it is inlined into.
[[gnu::noinline]] uint16_t ParseStartTagOutOfLine(Reader& r, bool& empty) noexcept { return ParseStartTag(r, empty); }

// The end tag at r.cur ("</"): it must close the innermost open element.
// Only the innermost open element's name may stand in an end tag, so the
// name is compared with it rather than scanned.
// The caller makes sure an element is open.
[[gnu::always_inline]] inline uint16_t CloseEndTag(Reader& r, const OpenElement& e) noexcept {
    Tables& t = *r.tables;
    const uint32_t length = e.nameLength;
    for (;;) {
        const uint8_t* const tag = r.cur;
        const uint8_t* const name = tag + 2;
        if (r.end - name > static_cast<ptrdiff_t>(length)) {
            if (!EqualPadded(name, t.arena + e.arenaMark, length)) return Fail(r, SsReaderMalformed);
            const uint8_t* p = name + length;
            if (*p != '>') {
                // A longer name, or anything but white space before the '>'.
                if (!IsSpace(*p)) return Fail(r, SsReaderMalformed);
                p = SkipSpaces(p);
                if (*p != '>' && !(*p == 0 && p == r.end)) return Fail(r, SsReaderMalformed);
            }
            if (*p == '>') {
                r.cur = const_cast<uint8_t*>(p + 1);
                PopElement(r);
                return SsReaderOk;
            }
        }
        if (static_cast<size_t>(r.end - tag) > MaxTagBytes) return Fail(r, SsReaderLimit);
        const uint8_t* p = r.cur;
        if (const uint16_t result = MoreFrom(r, tag, p, true)) return Unfinished(r, result);
    }
}

// ---- comments, processing instructions, DOCTYPE -----------------------------

// At a byte FindMarkupStop stopped on that is not the one looked for: white
// space and other characters pass, control characters (the leniency is for
// text and values only) and the noncharacters end the document.
[[gnu::noinline]] uint16_t MarkupCharacter(Reader& r, const uint8_t*& p) noexcept {
    const uint8_t c = *p;
    if (c == '\t' || c == '\n' || c == '\r') {
        ++p;
        return SsReaderOk;
    }
    if (c == HighPlaneLead) {
        if (const uint16_t result = Ensure(r, p, 3)) return Fail(r, result);
        if (IsNoncharacterAt(p)) return Fail(r, SsReaderMalformed);
        ++p;
        return SsReaderOk;
    }
    if (c == 0 && p == r.end) {
        const uint16_t result = MoreFrom(r, p, p);
        return result == SsReaderOk ? result : Unfinished(r, result);
    }
    return Fail(r, SsReaderMalformed);
}

[[gnu::noinline, gnu::cold]] uint16_t SkipComment(Reader& r) noexcept {
    const uint8_t* p = r.cur + 4;
    for (;;) {
        p = FindMarkupStop(p, '-');
        if (*p != '-') {
            if (const uint16_t result = MarkupCharacter(r, p)) return result;
            continue;
        }
        if (const uint16_t result = Ensure(r, p, 3)) return Fail(r, result);
        if (p[1] == '-') {
            // "--" may only close the comment.
            if (p[2] != '>') return Fail(r, SsReaderMalformed);
            r.cur = const_cast<uint8_t*>(p + 3);
            return SsReaderOk;
        }
        ++p;
    }
}

[[gnu::noinline, gnu::cold]] uint16_t SkipProcessingInstruction(Reader& r) noexcept {
    const uint8_t* p = nullptr;
    for (;;) {  // the target, whole in the buffer
        const uint8_t* const start = r.cur;
        p = start + 2;
        const uint8_t* const target = p;
        uint8_t seen = 0;
        if (Classes[*p] & NameStart) {
            while (Classes[*p] & NameChar) seen |= Classes[*p++];
        }
        const bool cut = *p == 0 && p == r.end;
        const bool cutAfter = !cut && p[0] == '?' && p[1] == 0 && p + 1 == r.end;
        if (cut || cutAfter) {
            if (static_cast<size_t>(p - start) > MaxTagBytes) return Fail(r, SsReaderLimit);
            if (const uint16_t result = MoreFrom(r, start, p, true)) return Unfinished(r, result);
            continue;
        }
        const auto length = static_cast<size_t>(p - target);
        if (length == 0) return Fail(r, SsReaderMalformed);
        if ((seen & NonAscii) && !IsValidNonAsciiName(target, p)) return Fail(r, SsReaderMalformed);
        if (seen & Colon) return Fail(r, SsReaderMalformed);  // a target is a name without a prefix
        // "xml" in any case is reserved: a declaration anywhere but at the start.
        if (length == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
            return Fail(r, SsReaderMalformed);
        }
        if (p[0] == '?' && p[1] == '>') {
            r.cur = const_cast<uint8_t*>(p + 2);
            return SsReaderOk;
        }
        if (!IsSpace(*p)) return Fail(r, SsReaderMalformed);
        break;
    }
    for (;;) {
        p = FindMarkupStop(p, '?');
        if (*p != '?') {
            if (const uint16_t result = MarkupCharacter(r, p)) return result;
            continue;
        }
        if (const uint16_t result = Ensure(r, p, 2)) return Fail(r, result);
        if (p[1] == '>') {
            r.cur = const_cast<uint8_t*>(p + 2);
            return SsReaderOk;
        }
        ++p;
    }
}

// Finds the end of a DOCTYPE, its internal subset included, without
// processing anything in it: no entity declared there is ever used. Quoted
// literals, comments and processing instructions may hold '>' and ']'.
Scan ScanDoctype(Reader& r, const uint8_t*& after) noexcept {
    const uint8_t* const end = r.end;
    const uint8_t* p = r.cur + 9;
    auto stopped = [end](const uint8_t* at) { return at == end ? Scan::More : Scan::Bad; };
    auto skipTo = [&](const uint8_t* from, uint8_t a, uint8_t b) -> const uint8_t* {
        // to just after the sequence a b (b 0: a alone), or null at the end
        for (const uint8_t* s = from;;) {
            s = FindByteOrNul(s, a);
            if (*s == 0) {
                if (s == end) return nullptr;
                ++s;
                continue;
            }
            if (b == 0) return s + 1;
            if (s + 1 >= end) return nullptr;
            if (s[1] == b) return s + 2;
            ++s;
        }
    };
    if (!IsSpace(*p)) return stopped(p);
    while (IsSpace(*p)) ++p;
    if (!(Classes[*p] & NameStart)) return stopped(p);
    while (Classes[*p] & NameChar) ++p;
    bool inSubset = false;
    for (;;) {
        const uint8_t c = *p;
        if (c == 0 && p == end) return Scan::More;
        if (c == '"' || c == '\'') {
            p = skipTo(p + 1, c, 0);
            if (p == nullptr) return Scan::More;
            continue;
        }
        if (inSubset) {
            if (c == ']') {
                inSubset = false;
                ++p;
                continue;
            }
            if (c == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-') {
                p = skipTo(p + 4, '-', '-');
                if (p == nullptr) return Scan::More;
                if (*p != '>') return stopped(p);
                ++p;
                continue;
            }
            if (c == '<' && p[1] == '?') {
                p = skipTo(p + 2, '?', '>');
                if (p == nullptr) return Scan::More;
                continue;
            }
            ++p;
            continue;
        }
        if (c == '[') {
            inSubset = true;
            ++p;
            continue;
        }
        if (c == '>') {
            after = p + 1;
            return Scan::Ok;
        }
        if (c == '<') return Scan::Bad;
        ++p;
    }
}

[[gnu::noinline, gnu::cold]] uint16_t SkipDoctype(Reader& r) noexcept {
    for (;;) {
        const uint8_t* after = nullptr;
        switch (ScanDoctype(r, after)) {
            case Scan::Ok:
                r.cur = const_cast<uint8_t*>(after);
                r.flags |= SawDoctype;
                return SsReaderOk;
            case Scan::Bad:
                return Fail(r, SsReaderMalformed);
            case Scan::Limit:
                return Fail(r, SsReaderLimit);
            case Scan::More:
                break;
        }
        if (static_cast<size_t>(r.end - r.cur) > MaxTagBytes) return Fail(r, SsReaderLimit);
        const uint8_t* p = r.cur;
        if (const uint16_t result = MoreFrom(r, r.cur, p, true)) return Unfinished(r, result);
    }
}

// ---- between tags ----------------------------------------------------------

// More input keeping the white space run before p; a run longer than the
// whole buffer is let go.
// The cursors go in and come back by value: taking their addresses would
// keep them in memory through the whole tag loop.
struct RunCursors {
    const uint8_t* p;
    const uint8_t* run;
    uint16_t result;
};
[[gnu::noinline, gnu::cold]] RunCursors MoreKeepingRun(Reader& r, const uint8_t* p, const uint8_t* run) noexcept {
    const size_t runAt = static_cast<size_t>(run - r.base);
    const size_t at = static_cast<size_t>(p - r.base);
    size_t dropped = 0;
    uint16_t result = More(r, runAt, dropped, false);
    if (result == SsReaderLimit) result = More(r, at, dropped, false);
    p = r.base + (at - dropped);
    run = runAt < dropped ? p : r.base + (runAt - dropped);
    return RunCursors{p, run, result};
}

enum class Where : uint8_t { Tag, Text, End };

// Passes over white space, comments, processing instructions and the
// DOCTYPE. Stops on a tag, on character data (r.cur then at the start of the
// white space before it, which is that data's start) or at the end.
[[gnu::always_inline]] inline uint16_t SkipMisc(Reader& r, Where& where) noexcept {
    const uint8_t* p = r.cur;
    const uint8_t* run = p;
    for (;;) {
        p = SkipSpaces(p);
        if (*p == '<') {
            if (r.end - p < 9) {
                const RunCursors moved = MoreKeepingRun(r, p, run);
                p = moved.p;
                run = moved.run;
                if (moved.result != SsReaderOk && moved.result != SsReaderEnd) return Fail(r, moved.result);
                if (moved.result == SsReaderOk) continue;
            }
            const uint8_t c1 = p[1];
            if (c1 == '/' || (Classes[c1] & NameStart)) {
                r.cur = const_cast<uint8_t*>(p);
                where = Where::Tag;
                return SsReaderOk;
            }
            r.cur = const_cast<uint8_t*>(p);
            if (c1 == '?') {
                if (const uint16_t result = SkipProcessingInstruction(r)) return result;
            } else if (c1 == '!' && p[2] == '-' && p[3] == '-') {
                if (const uint16_t result = SkipComment(r)) return result;
            } else if (c1 == '!' && std::memcmp(p + 2, "[CDATA[", 7) == 0) {
                r.cur = const_cast<uint8_t*>(run);
                where = Where::Text;
                return SsReaderOk;
            } else if (c1 == '!' && std::memcmp(p + 2, "DOCTYPE", 7) == 0) {
                if (r.docState != DocState::Prolog || (r.flags & SawDoctype)) return Fail(r, SsReaderMalformed);
                if (const uint16_t result = SkipDoctype(r)) return result;
            } else {
                return Fail(r, SsReaderMalformed);
            }
            p = run = r.cur;
            continue;
        }
        if (*p == 0 && p == r.end) {
            const RunCursors moved = MoreKeepingRun(r, p, run);
            p = moved.p;
            run = moved.run;
            if (moved.result == SsReaderEnd) {
                r.cur = const_cast<uint8_t*>(p);
                where = Where::End;
                return SsReaderOk;
            }
            if (moved.result != SsReaderOk) return Fail(r, moved.result);
            continue;
        }
        r.cur = const_cast<uint8_t*>(run);
        where = Where::Text;
        return SsReaderOk;
    }
}

// ---- content ---------------------------------------------------------------

// What a pass over character content does with it. Read: delivers it, with
// the text of child elements of unregistered namespaces flowing in, up to
// the element's end tag or a child of a registered namespace. SkipRich:
// passes over the same. SkipPlain: passes over character data up to the
// next tag of any kind.
enum class Mode : uint8_t { Read, SkipRich, SkipPlain };

template <Mode M>
inline bool Put(char16_t*& out, char16_t* outEnd, char32_t code) noexcept {
    if constexpr (M != Mode::Read) {
        return true;
    } else {
        const ptrdiff_t units = code >= 0x10000 ? 2 : 1;
        if (outEnd - out < units) return false;
        out = PutCode(out, code);
        return true;
    }
}

// A character from U+F000 to U+FFFF at q: U+FFFE and U+FFFF end the
// document, any other is delivered (or passed over) and p moves behind it.
// Full: no room for it.
constexpr uint16_t Full = 1;
template <Mode M>
uint16_t HighPlaneCharacter(Reader& r, const uint8_t*& q, char16_t*& out, char16_t* outEnd, const uint8_t*& p) noexcept {
    if (const uint16_t result = Ensure(r, q, 3)) return Fail(r, result);
    if (IsNoncharacterAt(q)) return Fail(r, SsReaderMalformed);
    const Decoded d = DecodeUtf8(q, r.end);
    // Cut off by the document's end: as any other cut sequence, it waits.
    if (d.incomplete) return Unfinished(r, SsReaderEnd);
    if (!Put<M>(out, outEnd, d.code)) return Full;
    p = q + d.length;
    return SsReaderOk;
}

// Runs from r.cur. Returns 0 at the content's end (more false) or when out
// is full with more to come (more true, r.cur at the first unit not
// delivered), or a failure.
template <Mode M>
uint16_t Content(Reader& r, char16_t* const first, char16_t*& out, char16_t* const outEnd, bool& more) noexcept {
    Tables& t = *r.tables;
    const bool strict = (r.flags & Strict) != 0;
    const uint8_t* p = r.cur;
    more = false;
    // The piece is full with more to come. A piece of a single unit cannot
    // hold the pair that follows, so there (and only there) the pair is split
    // and its second half opens the next piece: every read must advance.
    auto full = [&](const uint8_t* at) -> uint16_t {
        if constexpr (M == Mode::Read) {
            if (out == first && outEnd - out == 1) {
                char32_t code = 0;
                uint32_t length = 0;
                if (*at == '&') {
                    (void)ParseReference(at, r.end, strict, code, length);
                } else {
                    const Decoded d = DecodeUtf8(at, r.end);
                    code = d.code;
                    length = d.length;
                }
                if (code >= 0x10000) {
                    *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                    r.pendingLow = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
                    at += length;
                }
            }
        }
        r.cur = const_cast<uint8_t*>(at);
        more = true;
        return SsReaderOk;
    };
    for (;;) {
        if (r.flags & InCdata) {
            const uint8_t* q = FindCdataStop(p);
            if constexpr (M == Mode::Read) {
                if (q > p) {
                    // A sequence the document's end cuts off waits, and
                    // the wait ends in the failure: a later byte could
                    // have completed it.
                    bool waiting = false;
                    const bool final = q != r.end;
                    const uint8_t* const stop = DecodeRun(p, q, out, outEnd, final, waiting);
                    if (stop < q && !waiting) return full(stop);
                    if (waiting) {
                        p = stop;
                        if (const uint16_t result = MoreFrom(r, p, p)) return Unfinished(r, result);
                        continue;
                    }
                }
            }
            if (*q == ']') {
                if (const uint16_t result = Ensure(r, q, 3)) return Fail(r, result);
                if (q[1] == ']' && q[2] == '>') {
                    r.flags &= ~InCdata;
                    p = q + 3;
                    continue;
                }
                if (EndsInTerminator(r, q, "]]>", 3)) return Unfinished(r, SsReaderEnd);
                if (!Put<M>(out, outEnd, ']')) return full(q);
                p = q + 1;
            } else if (*q == '\r') {
                if (const uint16_t result = Ensure(r, q, 2)) return Fail(r, result);
                if (!Put<M>(out, outEnd, '\n')) return full(q);
                p = q + (q[1] == '\n' ? 2 : 1);
            } else if (*q == HighPlaneLead) {
                if (const uint16_t result = HighPlaneCharacter<M>(r, q, out, outEnd, p)) {
                    return result == Full ? full(q) : result;
                }
            } else if (q == r.end) {
                p = q;
                if (const uint16_t result = MoreFrom(r, p, p)) return Unfinished(r, result);
            } else {
                if (strict) return Fail(r, SsReaderMalformed);
                if (!Put<M>(out, outEnd, Replacement)) return full(q);
                p = q + 1;
            }
            continue;
        }

        const uint8_t* q = FindTextStop(p);
        if (q > p) {
            if (r.depth == 0) {
                // Outside the root only white space may stand.
                for (const uint8_t* s = p; s < q; ++s)
                    if (!IsSpace(*s)) return Fail(r, SsReaderMalformed);
            } else if constexpr (M == Mode::Read) {
                bool waiting = false;
                const bool final = q != r.end;  // as in CDATA
                const uint8_t* const stop = DecodeRun(p, q, out, outEnd, final, waiting);
                if (stop < q && !waiting) return full(stop);
                if (waiting) {
                    p = stop;
                    if (const uint16_t result = MoreFrom(r, p, p)) return Unfinished(r, result);
                    continue;
                }
            }
        }
        switch (*q) {
            case '<': {
                if (const uint16_t result = Ensure(r, q, 9)) return Fail(r, result);
                const uint8_t c1 = q[1];
                r.cur = const_cast<uint8_t*>(q);
                if (c1 == '/') {
                    if (M == Mode::SkipPlain || r.depth <= r.contentBase) return SsReaderOk;
                    if (r.depth == 0) return Fail(r, SsReaderMalformed);
                    if (const uint16_t result = CloseEndTag(r, t.elements[r.depth - 1])) return result;
                } else if (c1 == '!' && q[2] == '-' && q[3] == '-') {
                    if (const uint16_t result = SkipComment(r)) return result;
                } else if (c1 == '!' && std::memcmp(q + 2, "[CDATA[", 7) == 0) {
                    if (r.depth == 0) return Fail(r, SsReaderMalformed);
                    r.flags |= InCdata;
                    r.cur += 9;
                } else if (c1 == '?') {
                    if (const uint16_t result = SkipProcessingInstruction(r)) return result;
                } else if (c1 == '!' && r.docState == DocState::Prolog && !(r.flags & SawDoctype) &&
                           std::memcmp(q + 2, "DOCTYPE", 7) == 0) {
                    if (const uint16_t result = SkipDoctype(r)) return result;
                } else if (Classes[c1] & NameStart) {
                    if (M == Mode::SkipPlain || r.depth == 0) return SsReaderOk;
                    bool empty = false;
                    if (const uint16_t result = ParseStartTagOutOfLine(r, empty)) return result;
                    const int32_t registration = ElementRegistration(r, r.cur);
                    // A child of a registered namespace ends the content: the
                    // next tag read reports it, from this parse.
                    if (registration >= 0) {
                        KeepParse(r, CursorOffset(r), registration, empty);
                        return SsReaderOk;
                    }
                    if (const uint16_t result = PushElement(r, r.cur, registration)) return result;
                    r.cur += t.tagLength;
                    if (empty) PopElement(r);
                } else {
                    return Fail(r, SsReaderMalformed);
                }
                p = r.cur;
                continue;
            }
            case '&': {
                char32_t code = 0;
                uint32_t length = 0;
                const Ref ref = ParseReference(q, r.end, strict, code, length);
                if (ref == Ref::Incomplete) {
                    p = q;
                    if (const uint16_t result = MoreFrom(r, p, p)) return Unfinished(r, result);
                    continue;
                }
                if (ref == Ref::Bad || r.depth == 0) return Fail(r, SsReaderMalformed);
                if (!Put<M>(out, outEnd, code)) return full(q);
                p = q + length;
                continue;
            }
            case ']':
                if (const uint16_t result = Ensure(r, q, 3)) return Fail(r, result);
                if ((q[1] == ']' && q[2] == '>') || r.depth == 0) return Fail(r, SsReaderMalformed);
                // "]]>" is refused in text, so a cut one may be: as in CDATA.
                if (EndsInTerminator(r, q, "]]>", 3)) return Unfinished(r, SsReaderEnd);
                if (!Put<M>(out, outEnd, ']')) return full(q);
                p = q + 1;
                continue;
            case '\r':
                if (const uint16_t result = Ensure(r, q, 2)) return Fail(r, result);
                if (r.depth > 0 && !Put<M>(out, outEnd, '\n')) return full(q);
                p = q + (q[1] == '\n' ? 2 : 1);
                continue;
            case HighPlaneLead:
                if (r.depth == 0) return Fail(r, SsReaderMalformed);
                if (const uint16_t result = HighPlaneCharacter<M>(r, q, out, outEnd, p)) {
                    if (result == Full) return full(q);
                    return result;
                }
                continue;
            default:
                if (q == r.end) {
                    p = q;
                    const uint16_t result = MoreFrom(r, p, p);
                    if (result == SsReaderEnd && r.depth == 0) {
                        r.cur = const_cast<uint8_t*>(p);
                        return SsReaderOk;
                    }
                    if (result != SsReaderOk) return Unfinished(r, result);
                    continue;
                }
                // A raw NUL: U+FFFD keeps NUL-terminated values sound.
                if (strict || r.depth == 0) return Fail(r, SsReaderMalformed);
                if (!Put<M>(out, outEnd, Replacement)) return full(q);
                p = q + 1;
                continue;
        }
    }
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
// here, or by the content read that stopped at it (its registration kept).
enum class Parsed : uint8_t { No, Here, Ahead };

// The start tag at r.cur, inside the root or as the root, becomes the
// innermost open element. empty: what the parse found, when there was one.
[[gnu::always_inline]] inline uint16_t OpenStartTag(Reader& r, TagEvent& event, Parsed parsed, bool empty) noexcept {
    Tables& t = *r.tables;
    if (parsed == Parsed::No) {
        if (const uint16_t result = ParseStartTag(r, empty)) return result;
    }
    r.flags &= ~TagAhead;
    const uint8_t* const tag = r.cur;
    const uint32_t extra = empty ? uint32_t{EventEmpty} : 0u;
    const NameSlot* const known = (r.flags & NoShortcuts) ? nullptr : ResolvedSlot(r);
    if (known != nullptr) return PushKnown(r, *known, empty, event);
    const int32_t registration = parsed == Parsed::Ahead ? t.aheadRegistration : ElementRegistration(r, tag);
    if (const uint16_t result = PushElement(r, tag, registration, &event, extra)) return result;
    r.cur += t.tagLength;
    if (empty) r.flags |= PendingEnd;
    return SsReaderOk;
}

// The same, a content read's parse taken when it stopped here.
[[gnu::always_inline]] inline uint16_t StartElement(Reader& r, TagEvent& event) noexcept {
    const Tables& t = *r.tables;
    if ((r.flags & TagAhead) && t.aheadAt == CursorOffset(r)) return OpenStartTag(r, event, Parsed::Ahead, t.aheadEmpty);
    return OpenStartTag(r, event, Parsed::No, false);
}

// The next tag. With stopAtText, character data before it answers
// SsReaderContent with r.cur at the data; without, the data is passed over.
[[gnu::always_inline]] inline uint16_t NextTag(Reader& r, bool stopAtText, TagEvent& event) noexcept {
    Tables& t = *r.tables;
    if (r.flags & PendingEnd) {
        r.flags &= ~PendingEnd;
        event = EventOf(t, t.elements[r.depth - 1], r.depth - 1, EventEnd | EventEmpty);
        PopElement(r);
        return SsReaderOk;
    }
    for (;;) {
        Where where = Where::End;
        if (const uint16_t result = SkipMisc(r, where)) return result;
        if (where == Where::End) {
            if (r.depth > 0 || r.docState == DocState::Prolog) return Fail(r, SsReaderMalformed);
            return Fail(r, SsReaderEnd);
        }
        if (where == Where::Text) {
            if (r.depth == 0) return Fail(r, SsReaderMalformed);
            if (stopAtText) return SsReaderContent;
            char16_t* none = nullptr;
            bool more = false;
            if (const uint16_t result = Content<Mode::SkipPlain>(r, none, none, nullptr, more)) return result;
            continue;
        }
        if (r.cur[1] == '/') {
            if (r.depth == 0) return Fail(r, SsReaderMalformed);
            const OpenElement& e = t.elements[r.depth - 1];
            event = EventOf(t, e, r.depth - 1, EventEnd);
            return CloseEndTag(r, e);
        }
        if (r.docState == DocState::Epilog) return Fail(r, SsReaderMalformed);  // a second root
        return StartElement(r, event);
    }
}

// Passes over character data and comments up to offset, which must lie
// before the next tag.
[[gnu::noinline, gnu::cold]] uint16_t AdvanceTo(Reader& r, uint64_t offset) noexcept {
    const bool strict = (r.flags & Strict) != 0;
    const uint8_t* p = r.cur;
    for (;;) {
        const uint64_t at = r.baseOffset + static_cast<uint64_t>(p - r.base);
        if (at == offset) {
            r.cur = const_cast<uint8_t*>(p);
            return SsReaderOk;
        }
        if (at > offset) return SsReaderMalformed;
        const uint8_t c = *p;
        if (c == 0 && p == r.end) {
            const uint16_t result = MoreFrom(r, p, p);
            if (result != SsReaderOk) return EndIsMalformed(result);
            continue;
        }
        if (c == '<') {
            if (const uint16_t result = Ensure(r, p, 9)) return result;
            r.cur = const_cast<uint8_t*>(p);
            if (p[1] == '?') {
                if (const uint16_t result = SkipProcessingInstruction(r)) return result;
            } else if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
                if (const uint16_t result = SkipComment(r)) return result;
            } else if (r.depth > 0 && std::memcmp(p + 1, "![CDATA[", 8) == 0) {
                r.flags |= InCdata;
                r.cur += 9;
                char16_t* none = nullptr;
                bool more = false;
                // Passes the section and the plain text behind it; stops at a tag.
                if (const uint16_t result = Content<Mode::SkipPlain>(r, none, none, nullptr, more)) return result;
                if (r.baseOffset + static_cast<uint64_t>(r.cur - r.base) > offset) return SsReaderMalformed;
            } else {
                return SsReaderMalformed;
            }
            p = r.cur;
            continue;
        }
        if (r.depth == 0) {
            if (!IsSpace(c)) return SsReaderMalformed;
            ++p;
            continue;
        }
        if (c == '&') {
            char32_t code = 0;
            uint32_t length = 0;
            const Ref ref = ParseReference(p, r.end, strict, code, length);
            if (ref == Ref::Incomplete) {
                const uint16_t result = MoreFrom(r, p, p);
                if (result != SsReaderOk) return EndIsMalformed(result);
                continue;
            }
            if (ref == Ref::Bad) return SsReaderMalformed;
            p += length;
            continue;
        }
        const uint8_t* const q = FindTextStop(p + 1);
        const uint64_t room = offset - at;
        p = static_cast<uint64_t>(q - p) > room ? p + room : q;
    }
}

}  // namespace

// ---- entry points ------------------------------------------------------------

uint16_t Fail(Reader& r, uint16_t code) noexcept {
    if (r.failure == 0) r.failure = code;
    r.pendingLow = 0;
    r.flags = (r.flags & ~(PendingEnd | TextAhead | InContent | InCdata | AttrsValid)) | GeneralOnly;
    r.contentPending = 0;
    return r.failure;
}

void ResetDocument(Reader& r, bool tablesCleared) noexcept {
    Tables& t = *r.tables;
    r.depth = 0;
    r.events = 0;
    r.contentBase = 0;
    r.failure = 0;
    r.docState = DocState::Prolog;
    r.flags = (r.flags & (Strict | NoShortcuts)) | GeneralOnly;
    r.contentPending = 0;
    r.pendingLow = 0;
    r.hashedDepth = 0;
    t.arenaUsed = 0;
    t.bindingCount = 0;
    t.attributeCount = 0;
    t.declarations = 0;
    t.valueUsed = 0;
    t.nameHit = 0;
    if (tablesCleared) return;
    std::memset(static_cast<void*>(t.names), 0, sizeof t.names);
    std::memset(static_cast<void*>(t.book), 0, sizeof t.book);
}

uint64_t StackHash(Reader& r) noexcept {
    Tables& t = *r.tables;
    for (uint32_t i = r.hashedDepth; i < r.depth; ++i) {
        OpenElement& e = t.elements[i];
        const uint64_t parent = i > 0 ? t.elements[i - 1].hash : RootHash;
        const uint64_t declared = (e.nameFlags & NameDeclares) ? e.declarationHash : 0;
        e.hash = Mix(HashBytes(t.arena + e.arenaMark, e.nameLength, parent) ^ declared) + i;
    }
    r.hashedDepth = r.depth;
    return r.depth > 0 ? t.elements[r.depth - 1].hash : 0;
}

int32_t RegistrationOf(const Tables& t, const uint8_t* uri, size_t length) noexcept {
    for (uint32_t i = 0; i < t.registrationCount; ++i) {
        const Registration& g = t.registrations[i];
        if (g.uriLength == length && std::memcmp(g.uri, uri, length) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

namespace {

// Hands a tag event to the caller: the record as two words, the name in
// UTF-16 (the slot's, or widened into the name buffer).
[[gnu::always_inline]] inline uint16_t Deliver(Reader& r, const TagEvent& event, TagInfo* tag,
                                               const char16_t** localName) noexcept {
    Tables& t = *r.tables;
    r.contentPending = 0;
    const char16_t* name = event.wide;
    if (name == nullptr) {
        if (!Reserve(t.name, t.nameCapacity, 0, size_t{event.localLength} + 17, MaxTagBytes + 17)) {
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

}  // namespace

// Almost every tag stands right after white space inside the root: a start
// tag, or an end tag written "</name>" closing an element whose name its
// depth's slot holds. Those are read here, without the general loop's
// dispatch (and, for end tags, without the register saves that alone cost
// more than such a tag's work); everything else goes to the general loop.
// Like it, it holds no array for the stack protector to guard.
SHEETSTREAM_NO_STACK_CHECK uint16_t ReadNextTag(Reader& r, TagInfo* tag, const char16_t** localName) noexcept {
    const uint32_t flags = r.flags & (PendingEnd | TextAhead | InContent | InCdata | NoShortcuts | GeneralOnly);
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
        // Text announced with 101 and not read: when nothing in it needs a
        // look, it runs up to an end tag, and the read goes on from there.
        const uint8_t* const q = FindTextStop(r.cur);
        if (q[0] == '<' && q[1] == '/') {
            r.cur = const_cast<uint8_t*>(q);
            r.flags &= ~TextAhead;
            r.contentPending = 0;
            return ReadEndTag(r, q, tag, localName);
        }
    }
    return ReadAnyTag(r, tag, localName);
}

namespace {

// The content loop, with the units before out written already.
[[gnu::noinline]] uint16_t ReadContentFrom(Reader& r, char16_t* buffer, char16_t* out, uint32_t capacity,
                                           uint32_t* unitCount) noexcept {
    if (unitCount != nullptr) *unitCount = 0;
    if (r.failure) {
        r.contentPending = 0;
        return r.failure;
    }
    r.flags &= ~(AttrsValid | TextAhead);
    if (r.flags & PendingEnd) {
        // An empty-element tag has no content; what follows it is its parent's.
        r.contentPending = 0;
        return SsReaderOk;
    }
    if (!(r.flags & InContent)) {
        r.contentBase = r.depth;
        r.flags |= InContent;
    }
    if (buffer == nullptr) capacity = 0;
    if (r.pendingLow != 0 && capacity > 0) {
        *out++ = r.pendingLow;
        r.pendingLow = 0;
    }
    bool more = false;
    const uint16_t result = Content<Mode::Read>(r, buffer, out, buffer + capacity, more);
    const auto count = static_cast<uint32_t>(out - buffer);
    if (unitCount != nullptr) *unitCount = count;
    if (result != SsReaderOk) {
        // The units before the fault are good: they go out now, and the
        // failure answers the next read.
        if (count > 0) {
            r.contentPending = 1;
            return SsReaderOk;
        }
        return result;
    }
    if (more) {
        r.contentPending = 1;
        return SsReaderOk;
    }
    r.flags &= ~InContent;
    r.contentPending = 0;
    return SsReaderOk;
}

// The n ASCII units before the start tag at q, which ends them. A child of
// a registered namespace ends the content, and the next tag read takes this
// parse; any other child's text flows in, through the content loop.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadContentToChild(Reader& r, char16_t* buffer, const uint8_t* q,
                                                                       uint32_t n, uint32_t capacity,
                                                                       uint32_t* unitCount) noexcept {
    WidenAscii(q - n, n, buffer);
    r.cur = const_cast<uint8_t*>(q);
    r.flags &= ~(AttrsValid | TextAhead);
    bool empty = false;
    if (const uint16_t result = ParseStartTag<true>(r, empty)) {
        if (unitCount != nullptr) *unitCount = n;
        if (n == 0) return result;
        // The units before the fault go out now, the failure answers the
        // next read.
        r.contentPending = 1;
        return SsReaderOk;
    }
    const int32_t registration = ElementRegistration(r, r.cur);
    if (registration >= 0) {
        KeepParse(r, CursorOffset(r), registration, empty);
        if (unitCount != nullptr) *unitCount = n;
        r.contentPending = 0;
        return SsReaderOk;
    }
    return ReadContentFrom(r, buffer, buffer + n, capacity, unitCount);
}

// A content read whose count units end at q, the element's end tag: the
// cursor stops there, and nothing of the content is left.
[[gnu::always_inline]] inline uint16_t TextEndsAt(Reader& r, const uint8_t* q, uint32_t count,
                                                  uint32_t* unitCount) noexcept {
    if (unitCount != nullptr) *unitCount = count;
    r.cur = const_cast<uint8_t*>(q);
    r.flags &= ~(AttrsValid | TextAhead);
    r.contentPending = 0;
    return SsReaderOk;
}

// Text with characters other than ASCII or references in it, up to its
// element's end tag, its first n units ASCII up to q: the ASCII runs widened
// sixteen bytes at a time, every other character and every reference
// decoded where it stands. Anything to look at closer (a CR, a child's tag,
// a sequence or reference to refuse or replace, a piece about to fill) goes
// to the content loop, from there on, with the units so far.
[[gnu::noinline]] SHEETSTREAM_NO_STACK_CHECK uint16_t ReadMixedText(Reader& r, char16_t* buffer, const uint8_t* q,
                                                                 uint32_t n, uint32_t capacity,
                                                                 uint32_t* unitCount) noexcept {
    WidenAscii(q - n, n, buffer);
    char16_t* o = buffer + n;
    // Up to here, sixteen units or a pair fit behind o.
    char16_t* const last = buffer + capacity - 16;
    const uint8_t* s = q;
    const bool strict = (r.flags & Strict) != 0;
    for (;;) {
        if (*s >= 0x80) {
            // The sentinel behind the bytes read cuts off any sequence that
            // runs into it.
            const Decoded d = DecodeUtf8(s, r.end);
            if (d.malformed || d.incomplete) break;
            o = PutCode(o, d.code);
            s += d.length;
            if (o > last) break;
            continue;
        }
        const uint32_t stops = simd::WidenText16(s, o);
        if (stops == 0) {
            s += 16;
            o += 16;
            if (o > last) break;
            continue;
        }
        const auto k = static_cast<uint32_t>(__builtin_ctz(stops));
        s += k;
        o += k;
        if (o > last) break;
        if (*s >= 0x80) continue;
        if (*s == '&') {
            char32_t code = 0;
            uint32_t length = 0;
            if (ParseReference(s, r.end, strict, code, length) != Ref::Ok) break;
            o = PutCode(o, code);
            s += length;
            if (o > last) break;
            continue;
        }
        if (s[0] == '<' && s[1] == '/') return TextEndsAt(r, s, static_cast<uint32_t>(o - buffer), unitCount);
        break;
    }
    r.cur = const_cast<uint8_t*>(s);
    return ReadContentFrom(r, buffer, o, capacity, unitCount);
}

}  // namespace

// Most texts are ASCII right up to their element's end tag, or (white space
// in a container) up to a child's start tag, and short: their units are
// their bytes, widened in one go. That much is read here, in a leaf that
// saves no registers; everything else goes to the functions above.
SHEETSTREAM_NO_STACK_CHECK uint16_t ReadContent(Reader& r, char16_t* buffer, uint32_t capacity,
                                                uint32_t* unitCount) noexcept {
    if (((r.flags & (PendingEnd | InContent | InCdata | NoShortcuts | GeneralOnly)) | r.pendingLow) == 0 &&
        buffer != nullptr) {
        const uint8_t* const p = r.cur;
        const uint8_t* const q = FindAsciiTextStop(p);
        const auto n = static_cast<uint32_t>(q - p);
        // The widening writes up to 15 units past n.
        if (q[0] == '<' && q - p <= ptrdiff_t{capacity} - 16) {
            if (q[1] == '/') {
                WidenAscii(p, n, buffer);
                return TextEndsAt(r, q, n, unitCount);
            }
            if (Classes[q[1]] & NameStart) return ReadContentToChild(r, buffer, q, n, capacity, unitCount);
        } else if ((q[0] >= 0x80 || q[0] == '&') && q - p <= ptrdiff_t{capacity} - 16) {
            return ReadMixedText(r, buffer, q, n, capacity, unitCount);
        }
    }
    return ReadContentFrom(r, buffer, buffer, capacity, unitCount);
}

uint16_t SkipContent(Reader& r) noexcept {
    r.contentPending = 0;
    if (r.failure) return r.failure;
    r.flags &= ~AttrsValid;
    if (r.flags & PendingEnd) return SsReaderOk;
    char16_t* none = nullptr;
    bool more = false;
    const uint16_t result = (r.flags & InContent) ? Content<Mode::SkipRich>(r, none, none, nullptr, more)
                                                  : Content<Mode::SkipPlain>(r, none, none, nullptr, more);
    r.flags &= ~(InContent | TextAhead);
    r.contentPending = 0;
    r.pendingLow = 0;
    return result;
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
        char16_t* none = nullptr;
        bool more = false;
        if (const uint16_t result = Content<Mode::SkipRich>(r, none, none, nullptr, more)) return result;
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
            a.prefixLength > 0 ? BoundRegistration(t, tag + a.nameOffset, a.prefixLength) : elementRegistration;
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

uint16_t WalkTo(Reader& r, uint64_t events, uint64_t offset) noexcept {
    TagEvent event{};
    while (r.events < events) {
        if (const uint16_t result = NextTag(r, false, event)) return result == SsReaderIoError ? result : static_cast<uint16_t>(SsReaderMalformed);
    }
    if (r.events != events) return SsReaderMalformed;
    return AdvanceTo(r, offset);
}

}  // namespace sheetstream::xml
