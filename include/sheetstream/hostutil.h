/* The host utility library: the XML pull reader, its text conversions, two
 * UTF-16 routines and the process heap. The filter reaches these names by
 * dynamic linking only, so a host's own utility library can stand in for ours.
 * Plain C11. */
#ifndef SHEETSTREAM_HOSTUTIL_H
#define SHEETSTREAM_HOSTUTIL_H

#include <stddef.h>
#include <stdint.h>

#include "sheetstream/filter.h"
#include "sheetstream/results.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SHEETSTREAM_HOSTUTIL_API __attribute__((visibility("default")))
#else
#define SHEETSTREAM_HOSTUTIL_API
#endif

/* The reader's working area is the block's ReaderContext. The filter touches
 * only this 32-bit word of it: set while character content after the last
 * tag is unconsumed. */
enum { SsContentPendingOffset = 216 };

/* The tag the reader has just read. Only identifier and flags are the
 * filter's; the other bytes belong to the reader. */
typedef struct TagInfo {
    uint32_t readerWord0;
    uint32_t identifier; /* element identifier from the registered tag maps */
    uint16_t flags;      /* SsTagEndFlag marks an end tag */
    uint16_t readerHalf;
    uint32_t readerWord2;
} TagInfo;
SHEETSTREAM_STATIC_ASSERT(sizeof(TagInfo) == 16, "TagInfo size");
SHEETSTREAM_STATIC_ASSERT(offsetof(TagInfo, identifier) == 4, "TagInfo identifier offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(TagInfo, flags) == 8, "TagInfo flags offset");

enum { SsTagEndFlag = 0x1000 };

/* Identifier reported for an element that no registered table names. */
enum { SsUnknownElement = 0 };

/* One entry of a tag map; tables are read in place and must outlive the reader. */
typedef struct TagMapEntry {
    uint32_t identifier;
    uint32_t ignored;
    const char *name; /* NUL-terminated ASCII local name */
} TagMapEntry;
SHEETSTREAM_STATIC_ASSERT(sizeof(TagMapEntry) == 16, "TagMapEntry size");

/* Filled by UTXMLGetDateTime. offsetMinutes is the correction that turns the
 * written local time into UTC: "12:30:00+01:00" gives -60. */
typedef struct UTXMLDateTime {
    uint16_t month;
    uint16_t day;
    int16_t year;
    int16_t offsetMinutes;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
} UTXMLDateTime;
SHEETSTREAM_STATIC_ASSERT(sizeof(UTXMLDateTime) == 14, "UTXMLDateTime size");

/* The reader. R is the block's ReaderContext. Results are SsReader... codes. */
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLInit(void *R, HostFile *file);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLDeInit(void *R);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLAddTagMap(void *R, const char *namespaceUri,
                                                 uint32_t namespaceId, uint32_t attributeNamespaceId,
                                                 const TagMapEntry *entries, uint16_t entryCount);
/* Option 1: 0 reads strict XML 1.0; anything else, as before any call, also
   the defects real workbooks have. Option 2: 0 reads every tag the general
   way, without the shortcuts for tags seen before; the answers are the same,
   which tests check. Any other option answers SsReaderPassedOver. */
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLSetOption(void *R, uint32_t option, uint32_t value);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLReadNextTag(void *R, TagInfo *tag, const SsChar16 **localName);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLSkipContent(void *R);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLReadContent(void *R, uint32_t mode, SsChar16 *buffer,
                                                   uint32_t capacity, uint32_t *unitCount);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLGetAttribute(void *R, uint32_t attributeNamespaceId,
                                                    const char *localName, const SsChar16 **value,
                                                    uint32_t *unitCount);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLSkipTag(void *R, TagInfo startTag);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLGetStateInfo(void *R, ProcBlock *proc);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLRestoreStateInfo(void *R, ProcBlock *proc);

/* Text conversions over NUL-terminated UTF-16 text. */
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLGetDouble(const SsChar16 *text, double *value, uint32_t flags);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLGetDecDWord(const SsChar16 *text, uint32_t *value, uint32_t flags);
SHEETSTREAM_HOSTUTIL_API uint16_t UTXMLGetDateTime(const SsChar16 *text, UTXMLDateTime *value,
                                                   uint32_t flags);

/* UTF-16 text against 8-bit text. */
SHEETSTREAM_HOSTUTIL_API SsChar16 *UTwsstrcpy(SsChar16 *destination, const char *source);
SHEETSTREAM_HOSTUTIL_API int32_t UTwsstrcmp(const SsChar16 *text, const char *other);

/* The process heap. */
SHEETSTREAM_HOSTUTIL_API void *GetProcessHeap(void);
SHEETSTREAM_HOSTUTIL_API void *HeapAlloc(void *heap, uint32_t flags, size_t byteCount);
SHEETSTREAM_HOSTUTIL_API int32_t HeapFree(void *heap, uint32_t flags, void *memory);

/* Test seam of the heap: after the next succeedFirst allocations succeed, the
 * failCount after them fail. Counts are process-wide. */
typedef struct SsHeapCounts {
    uint64_t allocations; /* successful HeapAlloc calls */
    uint64_t frees;       /* HeapFree calls on non-null memory */
    uint64_t failures;    /* HeapAlloc calls made to fail */
} SsHeapCounts;
SHEETSTREAM_HOSTUTIL_API void SsHeapFailAfter(uint64_t succeedFirst, uint64_t failCount);
SHEETSTREAM_HOSTUTIL_API void SsHeapGetCounts(SsHeapCounts *counts);

/* The host core's stack-protection switch: 0 leaves the runtime's own report. */
SHEETSTREAM_HOSTUTIL_API uint32_t Win32VGetUseNewSBOHandler(void);

#ifdef __cplusplus
}
#endif

#endif
