// The property pass: finds the workbook's document and custom properties
// ahead of the first worksheet and emits each through the property emitter.
#pragma once

#include "sheetstream/filter.h"

namespace sheetstream::properties {

enum class PassEnd {
    Elsewhere,         // the reader stands where the pass stopped
    BeforeWorksheet,   // readerSnapshot holds the position just before the first Worksheet start tag
};

// Reads from the start of the document up to the first Worksheet tag or the
// end of the first CustomDocumentProperties element. Going back in front of
// a tag already read means reading the file again from its start, so only a
// file that can seek (canRewind) has the position in front of the first
// Worksheet kept.
PassEnd ScanProperties(ProcBlock& proc, bool canRewind) noexcept;

}  // namespace sheetstream::properties
