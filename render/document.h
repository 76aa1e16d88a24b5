// What a document is made of, as the CLI sees it: the host core's
// recognizer, calling the CLI's renderers through DocumentSink.
#pragma once

#include "sheetstream/document.hpp"

namespace sheetstream::cli {

using sheetstream::DocumentSink;
using sheetstream::NumberedPropertyName;
using sheetstream::Property;
using sheetstream::PropertyType;
using sheetstream::PropertyTypeName;
using Recognizer = sheetstream::Recognizer<DocumentSink>;

// What the CLI reads with, the recognizer over its renderers, is in
// render.h: DocumentReader and DocumentBlock.

}  // namespace sheetstream::cli
