// Character and entity references: the five predefined entities and the
// numeric forms, with the reader's leniencies for control characters and
// its recoveries for a bare '&' and HTML entity names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "xml/chars.h"
#include "xml/context.h"
#include "xml/html_entities.h"
#include "xml/report.h"

namespace sheetstream::xml {

// Ok: a reference XML defines. Bare and Html: a recovery, read as code all
// the same. Bad: no well-formed reference, or one to a character XML does
// not allow. Undeclared: a well-formed entity reference to no entity known.
enum class Ref : uint8_t { Ok, Incomplete, Bad, Undeclared, Bare, Html };

inline bool Recovered(Ref ref) noexcept { return ref == Ref::Bare || ref == Ref::Html; }

// The report's reason for a reference that fails.
inline uint16_t ReasonOf(Ref ref) noexcept {
    return ref == Ref::Undeclared ? SsReasonUndeclaredEntity : SsReasonBadReference;
}

// The reference at p ('&'), looking at bytes before limit only. Character
// references to C0 controls are the units themselves and &#0; is U+FFFD (the
// documents that need this exist); strict mode refuses both. Entities other
// than the five predefined ones are never expanded: they are malformed.
// With recover, an '&' that begins no well-formed reference is itself
// (length 1), and an HTML 4 entity name its character.
inline Ref ParseReference(const uint8_t* p, const uint8_t* limit, bool strict, bool recover, char32_t& code,
                   uint32_t& length) noexcept {
    auto bare = [&]() {
        if (!recover) return Ref::Bad;
        code = '&';
        length = 1;
        return Ref::Bare;
    };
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
        if (!digits || *s != ';') return bare();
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
    if (!(Classes[*s] & NameStart)) return bare();
    const uint8_t* const name = s;
    while (s < limit && (Classes[*s] & NameChar)) ++s;
    if (s >= limit) return Ref::Incomplete;
    if (*s != ';') return bare();
    const size_t n = static_cast<size_t>(s - name);
    auto is = [&](const char* word, size_t size) { return n == size && std::memcmp(name, word, size) == 0; };
    length = static_cast<uint32_t>(s + 1 - p);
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
        code = recover ? HtmlEntityCode(std::string_view(reinterpret_cast<const char*>(name), n)) : 0;
        return code != 0 ? Ref::Html : Ref::Undeclared;
    }
    return Ref::Ok;
}

// The reference at p has just been read past as the recovery ref.
[[gnu::noinline, gnu::cold]] inline void Recover(Reader& r, Ref ref, const uint8_t* p) noexcept {
    NoteRecovery(r, ref == Ref::Bare ? SsReasonBareAmpersand : SsReasonHtmlEntity,
                 r.baseOffset + static_cast<uint64_t>(p - r.base));
}

}  // namespace sheetstream::xml
