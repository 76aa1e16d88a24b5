// Comments, processing instructions and the DOCTYPE: passed over, checked.
#pragma once

#include "xml/scan.h"

namespace sheetstream::xml {

// Each starts at r.cur and leaves it behind the construct.
uint16_t SkipComment(Reader& r) noexcept;
uint16_t SkipProcessingInstruction(Reader& r) noexcept;
uint16_t SkipDoctype(Reader& r) noexcept;

}  // namespace sheetstream::xml
