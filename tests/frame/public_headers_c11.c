/* Compiles every public header as C11: a C host includes them unchanged. */
#include "sheetstream/filter.h"
#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"
#include "sheetstream/results.h"

int sheetstream_public_headers_c11(void) { return (int)sizeof(ProcBlock) + (int)sizeof(HostFile); }
