// What the reader tells a host about the end of a document: the failure's
// reason and place, and the damaged spots it read past on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/context.h"

namespace sheetstream::xml {

// The reason a failure code stands for where the place that failed names
// none of its own.
[[nodiscard]] uint16_t ReasonOf(uint16_t code) noexcept;

// The document failed at offset (decoded bytes from its start) for reason.
// A failure after a restore replaces the one before it.
void NoteFailure(Reader& r, uint16_t reason, uint64_t offset) noexcept;

// The declared encoding that no decoder is there for, cut to what fits.
void NoteEncoding(Reader& r, const char* name, size_t byteCount) noexcept;

// Lenient reading with the host's consent: damaged spots may be read past.
[[nodiscard]] inline bool RecoveriesAllowed(const Reader& r) noexcept {
    return !(r.flags & Strict) && r.report.request != ((RequestMagic ^ reinterpret_cast<uintptr_t>(&r)) + 1);
}

// One damaged spot read past at offset. A spot read again after a restore
// is not counted again.
void NoteRecovery(Reader& r, uint16_t reason, uint64_t offset) noexcept;

// The conventional prefix number `prefix` was read unbound at offset:
// counted once per document.
void NotePrefixRecovery(Reader& r, uint32_t prefix, uint64_t offset) noexcept;

// How many of the recoveries have their place kept.
[[nodiscard]] inline uint32_t KeptSpots(const Report& rep) noexcept {
    return rep.recoveryCount < KeptRecoveries ? rep.recoveryCount : static_cast<uint32_t>(KeptRecoveries);
}

// Whether a failure or a recovery is noted whose line is not worked out.
[[nodiscard]] inline bool LocatePending(const Reader& r) noexcept {
    return (r.report.failureReason != SsReasonNone && !r.report.failureLocated) ||
           r.report.recoveriesLocated < KeptSpots(r.report);
}

// Works out the lines and columns still pending, from the buffer when it
// holds the document from its start, else by reading the document again.
// Only for a reader that has failed or ended: the buffer's bytes change,
// the cursor and the other fields a stored position compares do not.
void Locate(Reader& r) noexcept;

// A new document: the report is cleared, the host's request kept.
void ClearReport(Reader& r) noexcept;

}  // namespace sheetstream::xml
