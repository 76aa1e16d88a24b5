// The filter's view of the host's XML reader: its working area inside the
// block and the one word of it the filter itself reads and writes.
#pragma once

#include <cstring>

#include "sheetstream/hostutil.h"

namespace sheetstream::host {

inline void* Reader(ProcBlock& proc) noexcept { return proc.ReaderContext; }

// Copied, not cast: the word belongs to the reader's own structure.
inline uint32_t ContentPending(const ProcBlock& proc) noexcept {
    uint32_t pending;
    std::memcpy(&pending, proc.ReaderContext + SsContentPendingOffset, sizeof pending);
    return pending;
}

inline void SetContentPending(ProcBlock& proc, uint32_t pending) noexcept {
    std::memcpy(proc.ReaderContext + SsContentPendingOffset, &pending, sizeof pending);
}

inline bool IsEndTag(const TagInfo& tag) noexcept { return (tag.flags & SsTagEndFlag) != 0; }

}  // namespace sheetstream::host
