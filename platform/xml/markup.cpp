// Comments, processing instructions and the DOCTYPE.
#include "xml/markup.h"


namespace sheetstream::xml {

// At a byte FindMarkupStop stopped on that is not the one looked for: white
// space and other characters pass, control characters (the leniency is for
// text and values only) and the noncharacters end the document.
[[gnu::noinline]] static uint16_t MarkupCharacter(Reader& r, const uint8_t*& p) noexcept {
    const uint8_t c = *p;
    if (c == '\t' || c == '\n' || c == '\r') {
        ++p;
        return SsReaderOk;
    }
    if (c == HighPlaneLead) {
        if (const uint16_t result = Ensure(r, p, 3)) return Fail(r, result);
        if (IsNoncharacterAt(p)) return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, p);
        ++p;
        return SsReaderOk;
    }
    if (c == 0 && p == r.end) {
        const uint16_t result = MoreFrom(r, p, p);
        return result == SsReaderOk ? result : Unfinished(r, result);
    }
    return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, p);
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
static Scan ScanDoctype(Reader& r, const uint8_t*& after) noexcept {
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
    // States: outside the internal subset, or inside it (after '[').
    //   state   byte          goes to
    //   any     " or '        same, behind the literal's closing quote
    //   outside [             subset
    //   outside >             done
    //   outside <             refused
    //   subset  ]             outside
    //   subset  <!-- <?       subset, behind the comment or PI
    //   any     other         same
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
    const uint8_t* after = nullptr;
    if (const uint16_t result = ScanWhole(r, [&r, &after] { return ScanDoctype(r, after); })) return result;
    r.cur = const_cast<uint8_t*>(after);
    r.flags |= SawDoctype;
    return SsReaderOk;
}
}  // namespace sheetstream::xml
