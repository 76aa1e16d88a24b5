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
    union {
        const char *name; /* NUL-terminated ASCII local name */
        uint64_t namePlace; /* 8 bytes on every target */
    };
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
   the defects real workbooks have, and (unless SsReaderSetRecovery turned
   them off) reads past the damaged spots listed with SsReaderReport. The
   conventional prefixes those name (ss, x, o, dt, html) are the reader's
   own table: an unbound one is taken as bound to its usual namespace URI,
   which the registrations then find as they find any declared one.
   Option 2: 0 reads every tag the general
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

/* Why a document was read no further, and what was read past on the way.
 * The filter needs none of this: a host asks after VwStreamRead answered 9
 * or VwStreamSection 18, to tell its user where and why.
 *
 * Failures (the reason of SsReaderReport):
 *   SsReasonNone              no failure: the document ended, or is still being read
 *   SsReasonUnexpectedEnd     the document ended inside markup or before its root closed
 *   SsReasonMismatchedEndTag  an end tag that does not close the innermost open element
 *   SsReasonBadCharacter      a character XML does not allow where it stands (a control
 *                             character in markup, a noncharacter, bytes that are not
 *                             the declared encoding), or text before or after the root
 *   SsReasonBadReference      '&' that begins no well-formed reference, or a character
 *                             reference to a character XML does not allow
 *   SsReasonUndeclaredEntity  an entity name that is neither predefined nor, when
 *                             recoveries are on, an HTML 4 name
 *   SsReasonMalformedMarkup   any other markup that is not well-formed XML 1.0 with
 *                             namespaces (attributes, declarations, comments...)
 *   SsReasonLimitReached      one of the reader's limits (depth, tag size, memory)
 *   SsReasonReadError         the host file could not be read or positioned
 *   SsReasonUnsupportedEncoding  the declared encoding is not one the reader decodes;
 *                             its name is in the record
 *   SsReasonRefusedPosition   UTXMLRestoreStateInfo was handed a record this reader
 *                             cannot resume from
 *   SsReasonMarkContradicts   the byte order mark names another encoding than the
 *                             declaration (the record's encoding holds the declared
 *                             name, reasonText the mark's), refused when recoveries
 *                             are not allowed
 * Recoveries (lenient reading with recoveries on: option 1 non-zero and
 * SsReaderSetRecovery not turned off), each a damaged spot read past:
 *   SsReasonBareAmpersand     '&' beginning no well-formed reference: the character '&'
 *   SsReasonHtmlEntity        one of the 253 HTML 4 entity names: its character
 *   SsReasonUndeclaredPrefix  one of the conventional prefixes ss, x, o, dt and html
 *                             used where no declaration binds it: read as bound to
 *                             its usual namespace; counted once per prefix and document
 *   SsReasonMarkOverDeclaration  a byte order mark that contradicts the declared
 *                             encoding: read as the mark says, at the declared name
 *   SsReasonHalfUnit          a UTF-16 document whose last byte is half a code unit,
 *                             behind its root element: the byte is dropped. Inside the
 *                             root it ends the document as any cut does. */
enum {
    SsReasonNone = 0,
    SsReasonUnexpectedEnd = 1,
    SsReasonMismatchedEndTag = 2,
    SsReasonBadCharacter = 3,
    SsReasonBadReference = 4,
    SsReasonUndeclaredEntity = 5,
    SsReasonMalformedMarkup = 6,
    SsReasonLimitReached = 7,
    SsReasonReadError = 8,
    SsReasonUnsupportedEncoding = 9,
    SsReasonRefusedPosition = 10,
    SsReasonMarkContradicts = 11,
    SsReasonBareAmpersand = 32,
    SsReasonHtmlEntity = 33,
    SsReasonUndeclaredPrefix = 34,
    SsReasonMarkOverDeclaration = 35,
    SsReasonHalfUnit = 36
};

/* Filled by SsReaderGetReport. Offsets are bytes of the file from its start,
 * byte order mark included, whatever the encoding: the first byte of the
 * character where the spot was found (in an encoding with shift sequences,
 * of the one before it). Lines and columns count from 1;
 * columns count characters; a line ends at LF, CR LF or CR. They are worked
 * out only when the document fails or ends, by reading it again from its
 * start where the buffer no longer holds it; 0 where the file cannot go
 * back there (offsets too, but in a UTF-8 file, whose offsets are known). */
typedef struct SsReaderReport {
    uint32_t reason;          /* SsReason... of the failure; SsReasonNone without one */
    uint32_t line;            /* where the failure was found */
    uint32_t column;
    uint32_t recoveryCount;   /* damaged spots read past */
    uint64_t offset;
    uint64_t recoveryOffset;  /* where the first of them was */
    uint32_t recoveryReason;  /* SsReason... of the first of them */
    uint32_t recoveryLine;
    uint32_t recoveryColumn;
    uint32_t reserved;
    union {                   /* each pointer takes 8 bytes on every target */
        const char *reasonText;   /* the reason in a few words ("mismatched end tag"), static */
        uint64_t reasonTextPlace;
    };
    union {
        const char *recoveryText; /* the first recovery's ("bare '&'"), static; "" without one */
        uint64_t recoveryTextPlace;
    };
    char encoding[64];        /* the declared encoding's name, NUL-terminated (cut to 39
                                 bytes: the reader keeps no more in its working area),
                                 when reason is SsReasonUnsupportedEncoding or
                                 SsReasonMarkContradicts, or the first recovery's
                                 is SsReasonMarkOverDeclaration */
} SsReaderReport;
SHEETSTREAM_STATIC_ASSERT(sizeof(SsReaderReport) == 128, "SsReaderReport size");

/* The report of the document last started in the working area R: valid from
 * UTXMLInit on (a start that failed included) and after UTXMLDeInit, until
 * the next UTXMLInit. SsReaderOk: report filled; SsReaderPassedOver: no
 * reader was ever started there, report zeroed. */
SHEETSTREAM_HOSTUTIL_API uint16_t SsReaderGetReport(void *R, SsReaderReport *report);

/* One damaged spot the reader read past: its offset, line and column as the
 * report counts them, and its reason. */
enum { SsReaderKeptRecoveries = 8 };
typedef struct SsReaderRecovery {
    uint64_t offset;
    uint32_t line;
    uint32_t column;
    uint32_t reason;      /* SsReason... */
    uint32_t reserved;
    union {
        const char *text;     /* the reason in a few words, static */
        uint64_t textPlace;   /* 8 bytes on every target */
    };
} SsReaderRecovery;
SHEETSTREAM_STATIC_ASSERT(sizeof(SsReaderRecovery) == 32, "SsReaderRecovery size");

/* The first recoveries of the same document as SsReaderGetReport, in the
 * order read: up to capacity of them (the reader keeps the first
 * SsReaderKeptRecoveries) into list, their number into *kept. The report's
 * recoveryCount counts them all. Answers as SsReaderGetReport does, with
 * *kept 0 when there is no report. */
SHEETSTREAM_HOSTUTIL_API uint16_t SsReaderGetRecoveries(void *R, SsReaderRecovery *list, uint32_t capacity,
                                                        uint32_t *kept);

/* The host's say over recoveries, which the filter's calls cannot give: the
 * filter always sets option 1 to 1. Called on the block's working area before
 * VwStreamSection (or at any time; UTXMLInit and UTXMLDeInit keep it). With
 * allowed 0 the recoveries above are off: an '&' that begins no well-formed
 * reference fails (SsReasonBadReference), so does an HTML entity name
 * (SsReasonUndeclaredEntity), and the conventional prefixes are bound only
 * where declared (an unbound prefix is no failure of this reader: its names
 * are in no registered namespace). The reader's other leniencies stay.
 * allowed non-zero, as in a zeroed working area, is the default. */
SHEETSTREAM_HOSTUTIL_API uint16_t SsReaderSetRecovery(void *R, uint32_t allowed);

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
