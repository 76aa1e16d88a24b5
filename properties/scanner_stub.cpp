// Placeholder pass that finds nothing until the property scanner lands.
#include "properties/scanner.h"

namespace sheetstream::properties {
PassEnd ScanProperties(ProcBlock&) noexcept { return PassEnd::Elsewhere; }
}  // namespace sheetstream::properties
