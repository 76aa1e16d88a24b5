/* What a host needs to drive the filter: its file handle, the identifiers and
 * shapes of the output routines it installs, and every code the filter sends.
 * A host can be written against this header alone. Plain C11. */
#ifndef SHEETSTREAM_HOST_H
#define SHEETSTREAM_HOST_H

#include <stdint.h>

#include "sheetstream/filter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host's document, handed to VwStreamSection and on to the reader.
 * read: bytes read, 0 at the end, -1 on error. seek: absolute; 0 or -1. */
struct HostFile {
    void *context;
    int64_t (*read)(void *context, void *buffer, uint64_t size);
    int64_t (*seek)(void *context, uint64_t offset);
};

/* Routine identifiers for VwSetSoRtn: the 13 routines the filter calls. */
enum {
    SsIdEmitChar = 1,
    SsIdEmitFormatCode = 2,
    SsIdEmitBreak = 5,
    SsIdDeclareSection = 18,
    SsIdReportError = 20,
    SsIdOpenTag = 49,
    SsIdCloseTag = 50,
    SsIdApplyFormat = 61,
    SsIdEmitValue = 62,
    SsIdSetCharSet = 90,
    SsIdEmitSpecialCode = 97,
    SsIdDateSetup = 99,
    SsIdEmitText = 129
};

/* Shapes of those routines. Every call ends with userWord1 and userWord2;
 * a pointer passed is valid only during the call. Only SOEmitBreak answers. */
typedef void (*SOEmitCharFn)(uint32_t code, uint64_t user1, uint64_t user2);
typedef void (*SOEmitTextFn)(const SsChar16 *units, uint16_t unitCount, uint32_t charSet,
                             uint64_t user1, uint64_t user2);
typedef void (*SOEmitFormatCodeFn)(uint32_t code, uint64_t user1, uint64_t user2);
typedef uint16_t (*SOEmitBreakFn)(uint32_t breakType, uint32_t zero, uint64_t user1,
                                  uint64_t user2);
typedef void (*SODeclareSectionFn)(uint32_t a, uint32_t b, uint32_t c, uint64_t user1,
                                   uint64_t user2);
typedef void (*SOReportErrorFn)(uint32_t error, uint64_t user1, uint64_t user2);
typedef void (*SOOpenTagFn)(uint32_t tagType, uint32_t tagId, const void *data, uint64_t user1,
                            uint64_t user2);
typedef void (*SOCloseTagFn)(uint32_t tagType, uint32_t tagId, uint64_t user1, uint64_t user2);
typedef void (*SOApplyFormatFn)(uint32_t a, uint32_t b, uint32_t formatId, uint64_t user1,
                                uint64_t user2);
typedef void (*SOEmitValueFn)(uint32_t valueKind, uint32_t zero, const void *value,
                              uint64_t user1, uint64_t user2);
typedef void (*SOSetCharSetFn)(uint32_t charSet, uint64_t user1, uint64_t user2);
typedef void (*SOEmitSpecialCodeFn)(uint32_t code, uint64_t user1, uint64_t user2);
typedef void (*SODateSetupFn)(uint32_t a, uint32_t b, uint32_t c, const void *zero,
                              uint64_t user1, uint64_t user2);

/* The character set of the section and of every text run. */
enum { SsFilterCharSet = 0x14B00000 };

/* Break types. */
enum {
    SsBreakText = 1,     /* after a sheet name, a cell's text, a header or footer text */
    SsBreakDocument = 2, /* once, at the end of the document; its answer is returned */
    SsBreakCell = 11     /* after each cell's type-1 break; non-zero ends the read */
};

/* The one error code reported through SOReportError. */
enum { SsErrorReadFailed = 9 };

/* SOEmitChar's code for a header or footer field or section code ("&P", "&C"...). */
enum { SsHeaderFieldCode = 14 };

/* Property tag protocol. */
#define SsPropertyTag 0xA0010004u
#define SsPropertyNameTag 0x201C0000u
#define SsFormatTag 0xA0100000u
#define SsCloseAnyTagId 0xFFFFFFFFu
#define SsIntegerFormatId 0xFFFFFFF0u
#define SsDateTimeFormatId 0xFFFFFFF1u
#define SsFloatFormatId 0xFFFFFFF2u
enum {
    SsNamedTagBase = 500,  /* tag id of a document's first named property */
    SsValueInt32 = 1,      /* SOEmitValue: a signed 32-bit integer */
    SsValueDouble = 4,     /* SOEmitValue: a double; date-times as day numbers */
    SsBooleanTrueCode = 0x1012D,
    SsBooleanFalseCode = 0x1012E,
    SsApplyFormatKind = 2,
    SsDateSetupA = 84,
    SsDateSetupB = 1
};

/* Numbered property identifiers the filter sends. */
enum {
    SsPropDescription = 1,
    SsPropKeywords = 2,
    SsPropLastAuthor = 3,
    SsPropAuthor = 4,
    SsPropSubject = 5,
    SsPropTitle = 6,
    SsPropCategory = 16,
    SsPropCharacters = 20,
    SsPropPages = 21,
    SsPropWords = 22,
    SsPropCreated = 23,
    SsPropTotalTime = 28,
    SsPropLastPrinted = 33,
    SsPropRevision = 48,
    SsPropAppName = 52,
    SsPropManager = 60,
    SsPropCompany = 61,
    SsPropLastSaved = 62,
    SsPropLines = 65,
    SsPropParagraphs = 66,
    SsPropCharactersWithSpaces = 71,
    SsPropVersion = 162,
    SsPropNamed = 0xFFFF
};

#ifdef __cplusplus
}
#endif

#endif
