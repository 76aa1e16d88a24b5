// Character content: the passes over it that other parts of the scanner need.
#pragma once

#include "xml/context.h"

namespace sheetstream::xml {

// Passes over character data up to the next tag of any kind.
uint16_t PassPlainText(Reader& r) noexcept;
// Passes over the running content read's content, the text of children of
// unregistered namespaces included.
uint16_t PassRichContent(Reader& r) noexcept;

}  // namespace sheetstream::xml
