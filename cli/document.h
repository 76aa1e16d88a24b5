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

// The recognizer as a final class, for a block that calls it directly:
// what the CLI reads with whenever it is not tracing the calls.
class DocumentReader final : public Recognizer {
public:
    using Recognizer::Recognizer;
};
using DocumentBlock = BasicBlock<DocumentReader>;

}  // namespace sheetstream::cli
