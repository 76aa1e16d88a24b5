// Namespace declarations and resolution: what a prefix is bound to, the
// registration an element or attribute belongs with, the checks of XML namespaces.
#pragma once

#include <iterator>

#include "xml/decode.h"
#include "xml/report.h"
#include "xml/scan.h"

namespace sheetstream::xml {

constexpr char XmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

// The prefixes the format's writers use for its namespaces. Some forget to
// declare one (xmlns:ss, mostly); read leniently, with the host's consent,
// such a prefix is bound as if the root's parent declared it: any
// declaration in scope wins, and where none is, the prefix means what every
// workbook means by it.
struct ConventionalPrefix {
    const char* prefix;
    uint32_t prefixLength;
    const char* uri;
    uint32_t uriLength;
};
template <size_t P, size_t U>
constexpr ConventionalPrefix Conventional(const char (&prefix)[P], const char (&uri)[U]) {
    return ConventionalPrefix{prefix, P - 1, uri, U - 1};
}
inline constexpr ConventionalPrefix ConventionalPrefixes[] = {
    Conventional("ss", "urn:schemas-microsoft-com:office:spreadsheet"),
    Conventional("x", "urn:schemas-microsoft-com:office:excel"),
    Conventional("o", "urn:schemas-microsoft-com:office:office"),
    Conventional("dt", "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882"),
    Conventional("html", "http://www.w3.org/TR/REC-html40"),
};
static_assert(std::size(ConventionalPrefixes) <= 8, "Report::prefixesRecovered has a bit for each");

// The conventional prefix the unbound prefix is, or null.
[[gnu::noinline, gnu::cold]] inline const ConventionalPrefix* ConventionalOf(const Reader& r, const uint8_t* prefix,
                                                                     size_t length) noexcept {
    if (!RecoveriesAllowed(r)) return nullptr;
    for (const ConventionalPrefix& c : ConventionalPrefixes) {
        if (c.prefixLength == length && std::memcmp(c.prefix, prefix, length) == 0) return &c;
    }
    return nullptr;
}

// The registration of a prefix, which stands in the buffer: as declared in
// scope, the xml prefix's, a conventional prefix's, or -1 (unbound, or no
// registered namespace). An unbound conventional prefix counts as a
// recovery.
inline int32_t BoundRegistration(Reader& r, const uint8_t* prefix, size_t length) noexcept {
    const Tables& t = *r.tables;
    for (uint32_t i = t.bindingCount; i-- > 0;) {
        const Binding& b = t.bindings[i];
        if (b.prefixLength == length && std::memcmp(t.arena + b.prefixOffset, prefix, length) == 0) {
            return b.registration;
        }
    }
    if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) {
        return RegistrationOf(t, reinterpret_cast<const uint8_t*>(XmlNamespace), sizeof XmlNamespace - 1);
    }
    if (const ConventionalPrefix* c = ConventionalOf(r, prefix, length)) {
        NotePrefixRecovery(r, static_cast<uint32_t>(c - ConventionalPrefixes),
                           r.baseOffset + static_cast<uint64_t>(prefix - r.base));
        return RegistrationOf(t, reinterpret_cast<const uint8_t*>(c->uri), c->uriLength);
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
[[gnu::noinline, gnu::cold]] inline int32_t DeclaredRegistration(Tables& t, const uint8_t* tag, const Attribute& a) noexcept {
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
    return BoundRegistration(r, prefix, t.prefixLength);
}

constexpr char XmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

inline bool Names(const uint8_t* bytes, size_t length, const char* name, size_t nameLength) noexcept {
    return length == nameLength && std::memcmp(bytes, name, length) == 0;
}

// The namespace declarations of the current start tag, whose element is e:
// they go to the arena as bindings (or set the default), after the checks
// of XML namespaces: no prefix undeclared, the xml and xmlns prefixes and
// their namespaces bound only as reserved.
[[gnu::noinline]] inline uint16_t PushDeclarations(Reader& r, const uint8_t* tag, OpenElement& e) noexcept {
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
inline bool BoundUri(const Reader& r, const uint8_t* prefix, size_t length, const uint8_t*& uri, size_t& uriLength) noexcept {
    const Tables& t = *r.tables;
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
    if (const ConventionalPrefix* c = ConventionalOf(r, prefix, length)) {
        uri = reinterpret_cast<const uint8_t*>(c->uri);
        uriLength = c->uriLength;
        return true;
    }
    return false;
}

// Two prefixed attributes may not share a local name and a namespace, also
// under different prefixes; checked once the tag's declarations are in.
[[gnu::noinline]] inline uint16_t CheckExpandedNames(Reader& r, const uint8_t* tag) noexcept {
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
        return BoundUri(r, tag + a.nameOffset, a.prefixLength, x.uri, x.uriLength);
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

}  // namespace sheetstream::xml
