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

// How the decoded text's characters stand for the file's bytes behind the
// byte order mark, once past the first plainBytes, which are the file's own.
enum class FileUnit : uint8_t {
    Same,       // UTF-8: byte for byte
    Byte,       // a code page of one byte per character
    Utf16,      // two bytes per character below U+10000, four above
    Converted,  // the converter's: found by converting the file again
};
// The byte order mark that decided the encoding.
enum class MarkKind : uint8_t { None, Utf8, Utf16Le, Utf16Be };
enum class HalfUnit : uint8_t { None, Dropped, Counted };

// For a converted encoding: the file offsets of count decoded offsets
// (ascending), each the first byte of the character there (of a shift
// sequence before it, in an encoding that has them), found by converting
// the file again from its start; false, with only those in the plain bytes
// filled in, where it cannot go back there. Only for a reader that has failed or ended, as Locate: the raw
// buffer and the converter's state are left as the walk leaves them.
[[nodiscard]] bool ConvertedFileOffsets(Reader& r, const uint64_t* decoded, uint64_t* file, size_t count) noexcept;

// The file offset of a decoded offset where it follows from the decoded
// offset alone (UTF-8); 0 otherwise, until Locate works it out.
[[nodiscard]] uint64_t KnownFileOffset(const Report& report, uint64_t decoded) noexcept;

// The document has ended (SsReaderEnd) after its last byte, half a UTF-16
// unit, was dropped: one recovery, or where recoveries are not allowed a
// failure there. Answers the document's result from now on.
[[nodiscard]] uint16_t EndBehindHalfUnit(Reader& r) noexcept;

// Whether the start read nothing that strict reading refuses (checked when
// option 1 is set to 0 after it, or a position is restored strictly).
[[nodiscard]] bool StartIsStrict(Reader& r) noexcept;

// Strict reading chosen after a start that read leniently: the document
// fails, at the byte order mark's contradiction where that is what it read.
void RefuseLenientStart(Reader& r) noexcept;

// Closes the converter of a declared encoding, if one is open.
void ReleaseInput(Tables& t) noexcept;

// No byte of the document is left to read.
[[nodiscard]] bool InputExhausted(const Reader& r) noexcept;

// Strict mode: checks the bytes from r.checked up to the end of the data.
[[nodiscard]] bool CheckStrict(Reader& r) noexcept;

}  // namespace sheetstream::xml
