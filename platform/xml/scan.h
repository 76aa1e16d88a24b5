// What every part of the scanner shares: growing its tables, reading more
// input in the middle of a construct, and the answers of a scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "xml/chars.h"
#include "xml/context.h"
#include "xml/index.h"
#include "xml/input.h"
#include "xml/scanner.h"

namespace sheetstream::xml {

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
[[gnu::noinline, gnu::cold]] inline uint16_t More(Reader& r, size_t keep, size_t& dropped, bool mayGrow) noexcept {
    dropped = 0;
    for (;;) {
        ForgetIndex(r);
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
                // Strict mode: the check stopped on the character.
                return FailAt(r, SsReaderMalformed, SsReasonBadCharacter, r.checked);
            case Fill::NoRoom:
                break;
        }
        if (!mayGrow) return SsReaderLimit;
        if (r.end - r.base - static_cast<ptrdiff_t>(keep) > static_cast<ptrdiff_t>(MaxTagBytes)) return SsReaderLimit;
        if (const uint16_t grown = GrowInput(r)) return grown;
    }
}

// More input, keeping the bytes from keep on; p (at or after keep) follows.
[[gnu::noinline, gnu::cold]] inline uint16_t MoreFrom(Reader& r, const uint8_t* keep, const uint8_t*& p, bool mayGrow = false) noexcept {
    const size_t keepAt = static_cast<size_t>(keep - r.base);
    const size_t at = static_cast<size_t>(p - r.base);
    size_t dropped = 0;
    const uint16_t result = More(r, keepAt, dropped, mayGrow);
    p = r.base + (at - dropped);
    return result;
}

// At least n bytes from p, when the document has them; p follows the buffer.
[[gnu::noinline, gnu::cold]] inline uint16_t EnsureSlow(Reader& r, const uint8_t*& p, size_t n) noexcept {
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
inline uint16_t EndIsMalformed(uint16_t result) noexcept {
    return result == SsReaderEnd ? static_cast<uint16_t>(SsReaderMalformed) : result;
}
[[gnu::noinline, gnu::cold]] inline uint16_t Unfinished(Reader& r, uint16_t result) noexcept {
    if (result == SsReaderEnd) return FailAt(r, SsReaderMalformed, SsReasonUnexpectedEnd, r.end);
    return Fail(r, result);
}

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

enum class Scan : uint8_t { Ok, More, Bad, Limit };

// Runs `scan` over the construct at r.cur until it has the whole of it:
// while it answers More, the buffer keeps the construct and reads on, up
// to MaxTagBytes.
template <class ScanFn>
[[gnu::always_inline]] inline uint16_t ScanWhole(Reader& r, ScanFn scan) noexcept {
    for (;;) {
        switch (scan()) {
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

// What a '<' at q opens, told from the eight bytes behind it (the caller
// has made nine readable). Between tags, in content and in the position
// walk alike; each decides what is allowed where it stands.
enum class Markup : uint8_t { EndTag, StartTag, Comment, Instruction, Cdata, Doctype, Other };
[[gnu::always_inline]] inline Markup MarkupAt(const uint8_t* q) noexcept {
    const uint8_t c1 = q[1];
    if (c1 == '/') return Markup::EndTag;
    if (Classes[c1] & NameStart) return Markup::StartTag;
    if (c1 == '?') return Markup::Instruction;
    if (c1 != '!') return Markup::Other;
    if (q[2] == '-' && q[3] == '-') return Markup::Comment;
    if (std::memcmp(q + 2, "[CDATA[", 7) == 0) return Markup::Cdata;
    if (std::memcmp(q + 2, "DOCTYPE", 7) == 0) return Markup::Doctype;
    return Markup::Other;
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


}  // namespace sheetstream::xml
