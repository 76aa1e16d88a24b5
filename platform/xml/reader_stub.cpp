// Placeholder reader: refuses every document until the real reader lands.
#include "sheetstream/hostutil.h"

extern "C" {
uint16_t UTXMLInit(void*, HostFile*) { return SsReaderMalformed; }
uint16_t UTXMLDeInit(void*) { return SsReaderOk; }
uint16_t UTXMLAddTagMap(void*, const char*, uint32_t, uint32_t, const TagMapEntry*, uint16_t) { return SsReaderOk; }
uint16_t UTXMLSetOption(void*, uint32_t, uint32_t) { return SsReaderOk; }
uint16_t UTXMLReadNextTag(void*, TagInfo*, const SsChar16**) { return SsReaderMalformed; }
uint16_t UTXMLSkipContent(void*) { return SsReaderMalformed; }
uint16_t UTXMLReadContent(void*, uint32_t, SsChar16*, uint32_t, uint32_t* count) { *count = 0; return SsReaderMalformed; }
uint16_t UTXMLGetAttribute(void*, uint32_t, const char*, const SsChar16**, uint32_t* count) { *count = 0; return SsReaderMalformed; }
uint16_t UTXMLSkipTag(void*, TagInfo) { return SsReaderMalformed; }
uint16_t UTXMLGetStateInfo(void*, ProcBlock*) { return SsReaderOk; }
uint16_t UTXMLRestoreStateInfo(void*, ProcBlock*) { return SsReaderOk; }
}
