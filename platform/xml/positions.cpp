// The walk that rebuilds a stored position, and the hash of the open elements.
#include "xml/tags.h"


namespace sheetstream::xml {

namespace {

constexpr uint64_t RootHash = 0x6A09E667F3BCC908ull;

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
            const Markup markup = MarkupAt(p);
            if (markup == Markup::Instruction) {
                if (const uint16_t result = SkipProcessingInstruction(r)) return result;
            } else if (markup == Markup::Comment) {
                if (const uint16_t result = SkipComment(r)) return result;
            } else if (markup == Markup::Cdata && r.depth > 0) {
                r.flags |= InCdata;
                r.cur += 9;
                // Passes the section and the plain text behind it; stops at a tag.
                if (const uint16_t result = PassPlainText(r)) return result;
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
            const Ref ref = ParseReference(p, r.end, strict, RecoveriesAllowed(r), code, length);
            if (ref == Ref::Incomplete) {
                const uint16_t result = MoreFrom(r, p, p);
                if (result != SsReaderOk) return EndIsMalformed(result);
                continue;
            }
            if (ref == Ref::Bad || ref == Ref::Undeclared) return SsReaderMalformed;
            if (Recovered(ref)) Recover(r, ref, p);
            p += length;
            continue;
        }
        const uint8_t* const q = NextTextStop(r, p + 1);
        const uint64_t room = offset - at;
        p = static_cast<uint64_t>(q - p) > room ? p + room : q;
    }
}

}  // namespace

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

uint16_t WalkTo(Reader& r, uint64_t events, uint64_t offset) noexcept {
    TagEvent event{};
    while (r.events < events) {
        if (const uint16_t result = NextTag(r, false, event)) return result == SsReaderIoError ? result : static_cast<uint16_t>(SsReaderMalformed);
    }
    if (r.events != events) return SsReaderMalformed;
    return AdvanceTo(r, offset);
}

}  // namespace sheetstream::xml
