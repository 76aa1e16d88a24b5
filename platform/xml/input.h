// The reader's input: the host file read in large blocks into one buffer,
// transcoded to UTF-8 on the way in, with the NUL sentinel behind the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xml/context.h"

namespace sheetstream::xml {

enum class Fill : uint8_t {
    Ok,       // bytes were added behind the kept ones
    Ended,    // the document has no more bytes
    Failed,   // the host file failed (its earlier bytes have all been used)
    Invalid,  // strict mode: the new bytes hold something that is no XML character
    NoRoom,   // keep is the buffer's start and the buffer is full
};

// Drops the bytes before keep and reads more behind the rest. The buffer's
// contents move: every pointer the caller holds into it must be lowered by
// shift, which is 0 whenever the result is not Ok. Reading always fills the
// buffer as far as the document allows, so where a block ends depends only
// on the document, never on how many bytes each host read hands out.
[[nodiscard]] Fill Refill(Reader& r, const uint8_t* keep, ptrdiff_t& shift) noexcept;

// Doubles the input buffer for a tag that fills all of it. Pointers into the
// buffer move by base - oldBase. Answers SsReaderLimit past MaxTagBytes or
// without memory.
[[nodiscard]] uint16_t GrowInput(Reader& r) noexcept;

// Reads the document's first block, detects its encoding from the byte order
// mark or the declaration, and leaves the cursor on the first markup after
// the declaration. Answers 0 or the reason the document cannot be read.
[[nodiscard]] uint16_t StartInput(Reader& r) noexcept;

// What tells the document's file apart in a stored position: a hash of its
// first block as read. Worked out when first asked for, from the raw
// buffer, which holds that block until it is read into again; only readers
// that store or restore a position ask.
[[nodiscard]] uint64_t FileId(Reader& r) noexcept;

// Closes the converter of a declared encoding, if one is open.
void ReleaseInput(Tables& t) noexcept;

// No byte of the document is left to read.
[[nodiscard]] bool InputExhausted(const Reader& r) noexcept;

// Strict mode: checks the bytes from r.checked up to the end of the data.
[[nodiscard]] bool CheckStrict(Reader& r) noexcept;

}  // namespace sheetstream::xml
