// Placeholder conversions until the real ones land.
#include "sheetstream/hostutil.h"

extern "C" {
uint16_t UTXMLGetDouble(const SsChar16*, double* v, uint32_t) { *v = 0; return 1; }
uint16_t UTXMLGetDecDWord(const SsChar16*, uint32_t* v, uint32_t) { *v = 0; return 0; }
uint16_t UTXMLGetDateTime(const SsChar16*, UTXMLDateTime* v, uint32_t) { *v = UTXMLDateTime{}; return 1; }
SsChar16* UTwsstrcpy(SsChar16* d, const char* s) { SsChar16* r = d; while ((*d++ = static_cast<unsigned char>(*s++)) != 0) {} return r; }
int32_t UTwsstrcmp(const SsChar16* a, const char* b) { while (*a && *a == static_cast<unsigned char>(*b)) { ++a; ++b; } return int32_t(*a) - int32_t(static_cast<unsigned char>(*b)); }
}
