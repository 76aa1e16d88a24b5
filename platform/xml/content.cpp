// Character content: the content loop and the reads of text.
#include "xml/content.h"

#include "xml/tags.h"

namespace sheetstream::xml {

namespace {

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
    if (IsNoncharacterAt(q)) return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, q);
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
                    (void)ParseReference(at, r.end, strict, RecoveriesAllowed(r), code, length);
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
    // The content loop. State: in text, or in a CDATA section (InCdata). At
    // each stop the index found:
    //   state  stop             goes to   does
    //   cdata  ]]>              text      ends the section
    //   cdata  ] (other)        cdata     delivers ']'
    //   cdata  CR, CR LF        cdata     delivers LF
    //   cdata  0xEF             cdata     U+FFFE/U+FFFF fail, else delivered
    //   cdata  NUL (not end)    cdata     U+FFFD; strict fails
    //   text   </               -         ends the content at its base depth, else closes a child
    //   text   <!-- <? <!DOCTYPE text     passed over
    //   text   <![CDATA[        cdata
    //   text   <name            -         a registered child ends the content (its parse kept);
    //                                     another is pushed, its text flows in
    //   text   &                text      the reference delivered; a bad one fails
    //   text   ]]>              -         fails; a lone ']' is delivered
    //   text   CR, CR LF        text      delivers LF
    //   text   0xEF             text      as in cdata
    //   any    sentinel         same      more input; at the end, done outside the root, else fails
    //   text   NUL              text      U+FFFD; strict fails
    // Outside the root (depth 0) only white space, comments and PIs may stand.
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

        const uint8_t* q = NextTextStop(r, p);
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
                r.cur = const_cast<uint8_t*>(q);
                switch (MarkupAt(q)) {
                    case Markup::EndTag:
                        if (M == Mode::SkipPlain || r.depth <= r.contentBase) return SsReaderOk;
                        if (r.depth == 0) return Fail(r, SsReaderMalformed);
                        if (const uint16_t result = CloseEndTag(r, t.elements[r.depth - 1])) return result;
                        break;
                    case Markup::Comment:
                        if (const uint16_t result = SkipComment(r)) return result;
                        break;
                    case Markup::Cdata:
                        if (r.depth == 0) return Fail(r, SsReaderMalformed);
                        r.flags |= InCdata;
                        r.cur += 9;
                        break;
                    case Markup::Instruction:
                        if (const uint16_t result = SkipProcessingInstruction(r)) return result;
                        break;
                    case Markup::Doctype:
                        if (r.docState != DocState::Prolog || (r.flags & SawDoctype)) return Fail(r, SsReaderMalformed);
                        if (const uint16_t result = SkipDoctype(r)) return result;
                        break;
                    case Markup::StartTag: {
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
                        break;
                    }
                    case Markup::Other:
                        return Fail(r, SsReaderMalformed);
                }
                p = r.cur;
                continue;
            }
            case '&': {
                char32_t code = 0;
                uint32_t length = 0;
                const Ref ref = ParseReference(q, r.end, strict, RecoveriesAllowed(r), code, length);
                if (ref == Ref::Incomplete) {
                    p = q;
                    if (const uint16_t result = MoreFrom(r, p, p)) return Unfinished(r, result);
                    continue;
                }
                if (r.depth == 0) return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, q);
                if (ref == Ref::Bad || ref == Ref::Undeclared) return FailAt(r, SsReaderMalformed, ReasonOf(ref), q);
                if (Recovered(ref)) Recover(r, ref, q);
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
                if (*q != 0) {
                    // Another control character, which the index marks for
                    // the sake of NUL: text outside the root, else a
                    // character as it stands (strict mode refused it as it
                    // was read).
                    if (r.depth == 0) return Fail(r, SsReaderMalformed);
                    if (!Put<M>(out, outEnd, *q)) return full(q);
                    p = q + 1;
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
    if (const uint16_t result = ParseStartTag(r, empty)) {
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
            if (ParseReference(s, r.end, strict, false, code, length) != Ref::Ok) break;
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

uint16_t PassPlainText(Reader& r) noexcept {
    char16_t* none = nullptr;
    bool more = false;
    return Content<Mode::SkipPlain>(r, none, none, nullptr, more);
}

uint16_t PassRichContent(Reader& r) noexcept {
    char16_t* none = nullptr;
    bool more = false;
    return Content<Mode::SkipRich>(r, none, none, nullptr, more);
}

// Most texts are ASCII right up to their element's end tag, or (white space
// in a container) up to a child's start tag, and short: their units are
// their bytes, widened in one go. That much is read here, in a leaf that
// saves no registers; everything else goes to the functions above.
SHEETSTREAM_NO_STACK_CHECK uint16_t ReadContent(Reader& r, char16_t* buffer, uint32_t capacity,
                                                uint32_t* unitCount) noexcept {
    if (((r.flags & (PendingEnd | InContent | InCdata | ShortRoutesClosed)) | r.pendingLow) == 0 &&
        buffer != nullptr) {
        const uint8_t* const p = r.cur;
        const uint8_t* const q = NextAsciiTextStop(r, p);
        const auto n = static_cast<uint32_t>(q - p);
        // The widening writes up to 15 units past n.
        if (q[0] == '<' && q - p <= int64_t{capacity} - 16) {
            if (q[1] == '/') {
                WidenAscii(p, n, buffer);
                return TextEndsAt(r, q, n, unitCount);
            }
            if (Classes[q[1]] & NameStart) return ReadContentToChild(r, buffer, q, n, capacity, unitCount);
        } else if ((q[0] >= 0x80 || q[0] == '&') && q - p <= int64_t{capacity} - 16) {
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

}  // namespace sheetstream::xml
