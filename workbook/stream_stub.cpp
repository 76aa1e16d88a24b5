// Placeholder stream routines until the workbook reader lands.
#include "frame/export.h"
#include "sheetstream/host.h"

SHEETSTREAM_EXPORT uint32_t VwStreamOpen(void*, void*, void*, void*, ProcBlock*) noexcept { return SsResultNoBuffer; }
SHEETSTREAM_EXPORT uint32_t VwStreamSection(HostFile*, ProcBlock*) noexcept { return SsResultReaderStart; }
SHEETSTREAM_EXPORT uint32_t VwStreamRead(void*, ProcBlock*) noexcept { return SsResultReadFailed; }
SHEETSTREAM_EXPORT void VwStreamClose(void*, ProcBlock*) noexcept {}
