// The scanner's state as a document starts and as it fails.
#include "xml/scanner.h"

#include <cstring>

#include "xml/report.h"
#include "xml/scan.h"

namespace sheetstream::xml {

uint16_t Fail(Reader& r, uint16_t code) noexcept {
    if (r.failure == 0 && code != SsReaderEnd) NoteFailure(r, ReasonOf(code), CursorOffset(r));
    return Stop(r, code);
}

uint16_t FailAt(Reader& r, uint16_t code, uint16_t reason, const uint8_t* at) noexcept {
    if (r.failure == 0) NoteFailure(r, reason, r.baseOffset + static_cast<uint64_t>(at - r.base));
    return Stop(r, code);
}

uint16_t Stop(Reader& r, uint16_t code) noexcept {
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
    t.structure.text.count = t.structure.value.count = 0;
    t.structure.text.first = t.structure.value.first = 0;
    if (tablesCleared) return;
    std::memset(static_cast<void*>(t.names), 0, sizeof t.names);
    std::memset(static_cast<void*>(t.book), 0, sizeof t.book);
}

int32_t RegistrationOf(const Tables& t, const uint8_t* uri, size_t length) noexcept {
    for (uint32_t i = 0; i < t.registrationCount; ++i) {
        const Registration& g = t.registrations[i];
        if (g.uriLength == length && std::memcmp(g.uri, uri, length) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace sheetstream::xml
