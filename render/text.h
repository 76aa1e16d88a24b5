// Text as the CLI writes it: the host core's conversions (UTF-16 to UTF-8,
// line escaping, JSON strings), named in the CLI's namespace.
#pragma once

#include "sheetstream/text.hpp"

namespace sheetstream::cli {

using sheetstream::AppendCodePoint;
using sheetstream::AppendLineEscaped;
using sheetstream::AppendUtf8;
using sheetstream::FieldPlaceholder;
using sheetstream::HeaderFooterUtf8;
using sheetstream::ReplacementCharacter;
using sheetstream::Utf8;

}  // namespace sheetstream::cli
