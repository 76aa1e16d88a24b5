// The markup scanner behind the reader's entry points: tags, namespaces,
// character content and the walk that rebuilds a stored position.
#pragma once

#include <cstdint>

#include "xml/context.h"

namespace sheetstream::xml {

// Ends the document with code: from now on every call answers it. The
// report takes the reason the code stands for, at the cursor.
uint16_t Fail(Reader& r, uint16_t code) noexcept;
// The same, where the place that failed knows better: reason, at the byte
// at (in the buffer).
uint16_t FailAt(Reader& r, uint16_t code, uint16_t reason, const uint8_t* at) noexcept;
// The same, leaving the report as it is.
uint16_t Stop(Reader& r, uint16_t code) noexcept;

// Forgets the element stack, declarations and everything about the current
// tag, as at the start of a document. Registrations and options stay.
// tablesCleared: the tables were just cleared, name slots and book with them.
void ResetDocument(Reader& r, bool tablesCleared = false) noexcept;

uint16_t ReadNextTag(Reader& r, TagInfo* tag, const char16_t** localName) noexcept;
uint16_t ReadContent(Reader& r, char16_t* buffer, uint32_t capacity, uint32_t* unitCount) noexcept;
uint16_t SkipContent(Reader& r) noexcept;
uint16_t SkipTag(Reader& r, const TagInfo& start) noexcept;
uint16_t GetAttribute(Reader& r, uint32_t attributeNamespaceId, const char* localName, const char16_t** value,
                      uint32_t* unitCount) noexcept;

// The walk of a restore: reads tags until `events` tags have been read, then
// passes over character data up to `offset`. Answers 0 when it lands exactly
// there, SsReaderMalformed when the document does not match.
uint16_t WalkTo(Reader& r, uint64_t events, uint64_t offset) noexcept;

// The hash of the open elements' names and declarations, for positions.
uint64_t StackHash(Reader& r) noexcept;

// The registered namespace a URI names, or -1.
int32_t RegistrationOf(const Tables& t, const uint8_t* uri, size_t length) noexcept;

}  // namespace sheetstream::xml
