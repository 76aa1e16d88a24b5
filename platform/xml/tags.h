// Start and end tags: the one scan of a start tag, closing an end tag,
// passing over what stands between tags, and the next tag event.
#pragma once

#include "xml/content.h"
#include "xml/elements.h"
#include "xml/markup.h"

namespace sheetstream::xml {

// A name with a colon has a prefix and a local part, both non-empty.
inline bool IsQualifiedName(const NameScan& name, uint32_t length) noexcept {
    return name.colon < 0 || (name.colon > 0 && static_cast<uint32_t>(name.colon) + 1 < length && !name.colons);
}

inline bool SameName(const uint8_t* tag, const Attribute& a, const Attribute& b) noexcept {
    return a.nameLength == b.nameLength && std::memcmp(tag + a.nameOffset, tag + b.nameOffset, a.nameLength) == 0;
}

[[gnu::noinline, gnu::cold]] inline bool HasDuplicate(Tables& t, const uint8_t* tag, bool& memoryFailed) noexcept {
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


// One pass over the start tag at r.cur. More: it runs into the end of the
// buffered bytes.
[[gnu::always_inline]] inline Scan ScanStartTag(Reader& r, bool& empty) noexcept {
    Tables& t = *r.tables;
    const bool strict = (r.flags & Strict) != 0;
    const uint8_t* const tag = r.cur;
    const uint8_t* const end = r.end;
    NameScan elementName{nullptr, -1, false, false};
    t.nameHit = 0;
    const bool shortcuts = Remembering(r);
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
    // After the element name, one attribute per round:
    //   at          byte          goes to
    //   tag         > or />       done
    //   tag         space         spaces, then name (or done at > />)
    //   name        name bytes    '=' (spaces around it allowed)
    //   '='         " or '        value
    //   value       the quote     tag
    //   value       & 0xEF ctrl   value (checked; flagged for normalising)
    //   value       <             refused
    // Anything else is refused, or asks for more input at the sentinel.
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
            p = NextValueStop(r, p, quote);
            c = *p;
            if (c == quote) break;
            if (c == '<') return Scan::Bad;
            if (c == '&') {
                char32_t code = 0;
                uint32_t length = 0;
                const Ref ref = ParseReference(p, end, strict, RecoveriesAllowed(r), code, length);
                if (ref == Ref::Incomplete) return Scan::More;
                if (ref == Ref::Bad || ref == Ref::Undeclared) {
                    (void)FailAt(r, SsReaderMalformed, ReasonOf(ref), p);
                    return Scan::Bad;
                }
                if (Recovered(ref)) Recover(r, ref, p);
                flags |= ValueNeedsWork;
                p += length;
                continue;
            }
            if (c == HighPlaneLead) {
                if (end - p < 3) return Scan::More;
                if (IsNoncharacterAt(p)) {
                    (void)FailAt(r, SsReaderMalformed, SsReasonBadCharacter, p);
                    return Scan::Bad;
                }
                ++p;
                continue;
            }
            if (c == 0) {
                if (p == end) return Scan::More;
                if (strict) {
                    (void)FailAt(r, SsReaderMalformed, SsReasonBadCharacter, p);
                    return Scan::Bad;
                }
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


// Parses the start tag at r.cur into the attribute table, reading on until
// the whole tag is buffered. The element stack is not touched.
[[gnu::noinline]] inline uint16_t ParseAnyStartTag(Reader& r, bool& empty) noexcept {
    return ScanWhole(r, [&r, &empty] { return ScanStartTag(r, empty); });
}

[[gnu::always_inline]] inline uint16_t ParseStartTag(Reader& r, bool& empty) noexcept {
    r.flags &= ~TagAhead;
    if (ScanKnownTag(r, empty)) return SsReaderOk;
    return ParseAnyStartTag(r, empty);
}

// The same, for the content loop: inlined, it would push the loop out of
// the functions it is inlined into.
[[gnu::noinline]] inline uint16_t ParseStartTagOutOfLine(Reader& r, bool& empty) noexcept { return ParseStartTag(r, empty); }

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
            if (!EqualPadded(name, t.arena + e.arenaMark, length)) {
                return FailAt(r, SsReaderMalformed, SsReasonMismatchedEndTag, tag);
            }
            const uint8_t* p = name + length;
            if (*p != '>') {
                // A longer name, or anything but white space before the '>'.
                if (!IsSpace(*p)) {
                    const uint16_t reason = (Classes[*p] & NameChar) ? SsReasonMismatchedEndTag : SsReasonMalformedMarkup;
                    return FailAt(r, SsReaderMalformed, reason, (Classes[*p] & NameChar) ? tag : p);
                }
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
[[gnu::noinline, gnu::cold]] inline RunCursors MoreKeepingRun(Reader& r, const uint8_t* p, const uint8_t* run) noexcept {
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
    // Between tags: white space is kept as a run that may turn out to be
    // the start of text.
    //   at '<'  next        does
    //   /, name start       a tag: stop (Where::Tag)
    //   ?, !--, !DOCTYPE    passed over, the run starts again behind it
    //   ![CDATA[            text: stop at the run (Where::Text)
    //   other               refused
    //   at the sentinel     more input, or Where::End
    //   at other bytes      text: stop at the run (Where::Text)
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
            r.cur = const_cast<uint8_t*>(p);
            switch (MarkupAt(p)) {
                case Markup::EndTag:
                case Markup::StartTag:
                    where = Where::Tag;
                    return SsReaderOk;
                case Markup::Instruction:
                    if (const uint16_t result = SkipProcessingInstruction(r)) return result;
                    break;
                case Markup::Comment:
                    if (const uint16_t result = SkipComment(r)) return result;
                    break;
                case Markup::Cdata:
                    r.cur = const_cast<uint8_t*>(run);
                    where = Where::Text;
                    return SsReaderOk;
                case Markup::Doctype:
                    if (r.docState != DocState::Prolog || (r.flags & SawDoctype)) return Fail(r, SsReaderMalformed);
                    if (const uint16_t result = SkipDoctype(r)) return result;
                    break;
                case Markup::Other:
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
    const NameSlot* const known = ResolvedSlot(r);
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
            if (r.depth > 0 || r.docState == DocState::Prolog) {
                return FailAt(r, SsReaderMalformed, SsReasonUnexpectedEnd, r.end);
            }
            return Fail(r, SsReaderEnd);
        }
        if (where == Where::Text) {
            if (r.depth == 0) return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, SkipSpaces(r.cur));
            if (stopAtText) return SsReaderContent;
            if (const uint16_t result = PassPlainText(r)) return result;
            continue;
        }
        if (r.cur[1] == '/') {
            if (r.depth == 0) return FailAt(r, SsReaderMalformed, SsReasonMismatchedEndTag, r.cur);
            const OpenElement& e = t.elements[r.depth - 1];
            event = EventOf(t, e, r.depth - 1, EventEnd);
            return CloseEndTag(r, e);
        }
        if (r.docState == DocState::Epilog) return Fail(r, SsReaderMalformed);  // a second root
        return StartElement(r, event);
    }
}

}  // namespace sheetstream::xml
