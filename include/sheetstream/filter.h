/* The filter's side of the host boundary: the per-document block, the position
 * record, the entry table and the exported routines. Plain C11; every offset a
 * host reads at run time is checked where it is declared. */
#ifndef SHEETSTREAM_FILTER_H
#define SHEETSTREAM_FILTER_H

#include <stddef.h>
#include <stdint.h>

#include "sheetstream/results.h"

#ifdef __cplusplus
#define SHEETSTREAM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define SHEETSTREAM_NOEXCEPT noexcept
extern "C" {
#else
#define SHEETSTREAM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define SHEETSTREAM_NOEXCEPT
#endif

/* One UTF-16 code unit. A distinct type in C++ so that std::u16string_view
 * works on it directly; the same 16 bits either way. */
#ifdef __cplusplus
typedef char16_t SsChar16;
#else
typedef uint16_t SsChar16;
#endif

/* A routine of either table. The tables hold routines of many shapes; the
 * caller casts to the shape it calls. */
typedef void (*SoRoutine)(void);
typedef void (*VwRoutine)(void);

/* A slot of either table, eight bytes on every target with the routine's
 * address at its start, so that the offsets a host reads are the same where
 * pointers are 4 bytes. A filter writes whole slots there, the rest zeroed. */
typedef union SsSoSlot {
    SoRoutine routine;
    uint64_t place;
} SsSoSlot;
typedef union SsVwSlot {
    VwRoutine routine;
    uint64_t place;
} SsVwSlot;

typedef struct HostFile HostFile;

enum {
    SsProcBlockBytes = 1848,
    SsPositionDataBytes = 56,
    SsReaderContextBytes = 576,
    SsTextBufferUnits = 1024,
    SsSoRoutineSlots = 145,
    SsVwRoutineSlots = 36
};

typedef struct ProcBlock {
    uint8_t readerSnapshot[48];   /* the reader's position; opaque to the filter */
    uint32_t propertiesDone;      /* 1 once the property pass has run for this document */
    uint32_t customCount;         /* named properties emitted so far */
    uint32_t readerOpen;          /* 1 while the reader in ReaderContext is started */
    uint32_t reserved60;          /* never read or written */
    uint8_t ReaderContext[576];   /* the reader's working area */
    union {                       /* each pointer takes 8 bytes on every target */
        SsChar16 *textBufferAlloc;  /* the text buffer as allocated */
        uint64_t textBufferAllocPlace;
    };
    union {
        SsChar16 *textBuffer;     /* the same address; filled and emitted from */
        uint64_t textBufferPlace;
    };
    SsSoSlot SoRtns[145];         /* the host routine table, slot n at 656 + 8n */
    uint64_t userWord1;           /* passed back as the last two arguments of every host call */
    uint64_t userWord2;
    uint64_t reserved1832;        /* never read or written */
    union {
        struct ProcBlock *selfRef;  /* the block's own address; VwFreeProc releases through it */
        uint64_t selfRefPlace;
    };
} ProcBlock;

/* The first 56 bytes of the block: all a host needs to keep to resume later. */
typedef struct PositionData {
    uint8_t readerSnapshot[48];
    uint32_t propertiesDone;
    uint32_t customCount;
} PositionData;

/* Hosts read these offsets at run time: moving a field breaks them silently. */
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, readerSnapshot) == 0, "readerSnapshot offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, propertiesDone) == 48, "propertiesDone offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, customCount) == 52, "customCount offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, readerOpen) == 56, "readerOpen offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, ReaderContext) == 64, "ReaderContext offset");
SHEETSTREAM_STATIC_ASSERT(sizeof(((ProcBlock *)0)->ReaderContext) == 576, "ReaderContext size");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, textBufferAlloc) == 640, "textBufferAlloc offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, textBuffer) == 648, "textBuffer offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, SoRtns) == 656, "SoRtns offset");
SHEETSTREAM_STATIC_ASSERT(sizeof(((ProcBlock *)0)->SoRtns) == 1160, "SoRtns size");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, userWord1) == 1816, "userWord1 offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, userWord2) == 1824, "userWord2 offset");
SHEETSTREAM_STATIC_ASSERT(offsetof(ProcBlock, selfRef) == 1840, "selfRef offset");
SHEETSTREAM_STATIC_ASSERT(sizeof(ProcBlock) == 1848, "ProcBlock size");
SHEETSTREAM_STATIC_ASSERT(sizeof(PositionData) == 56, "PositionData size");
SHEETSTREAM_STATIC_ASSERT(sizeof(SsSoSlot) == 8 && sizeof(SsVwSlot) == 8, "table slot size");

/* Slots of the entry table VwGetRtns fills. */
enum {
    SsVwSlotStreamOpen = 0,
    SsVwSlotStreamSection = 1,
    SsVwSlotStreamRead = 2,
    SsVwSlotDoSpecial3 = 3,
    SsVwSlotDoSpecial4 = 4,
    SsVwSlotGetInfo = 5,
    SsVwSlotGetData = 6,
    SsVwSlotSetData = 7,
    SsVwSlotLocalUp = 8,
    SsVwSlotLocalDown = 9,
    SsVwSlotAllocProc = 10,
    SsVwSlotFreeProc = 11,
    SsVwSlotSetUser = 12,
    SsVwSlotSetSoRtn = 13,
    SsVwSlotStreamClose = 14,
    SsVwSlotDummy = 17,
    SsVwSlotDoSpecial18 = 18
};

/* VwGetInfo items. */
enum {
    SsInfoPositionDataSize = 1,  /* 16-bit: 56 */
    SsInfoSoRtnsOffset = 2,      /* 16-bit: 656 */
    SsInfoBuildDate = 8,         /* 12 bytes: "Mmm dd yyyy" and NUL */
    SsInfoBuildTime = 9,         /* 9 bytes: "hh:mm:ss" and NUL */
    SsInfoLastItem = 13
};

/* The exported routines. Hosts normally reach all but VwGetRtns through the
 * entry table; the shapes are listed for them. */
void VwGetRtns(SsVwSlot *rtns, uint16_t version) SHEETSTREAM_NOEXCEPT;
uint32_t VwGetInfo(void *buffer, uint16_t item) SHEETSTREAM_NOEXCEPT;
/* Ignore whatever arguments they are given; VwDoSpecial answers 0. */
uint32_t VwDoSpecial(void) SHEETSTREAM_NOEXCEPT;
void SODummy(void) SHEETSTREAM_NOEXCEPT;

ProcBlock *VwAllocProc(void) SHEETSTREAM_NOEXCEPT;
void VwFreeProc(ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwLocalUp(uint64_t value, uint64_t *location, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwLocalDown(uint64_t value, uint64_t *location) SHEETSTREAM_NOEXCEPT;
void VwSetUser(uint64_t userWord1, uint64_t userWord2, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwSetSoRtn(int16_t identifier, SoRoutine routine, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwGetData(void *destination, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwSetData(const void *source, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;

uint32_t VwStreamOpen(void *unused1, void *unused2, void *unused3, void *unused4, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
uint32_t VwStreamSection(HostFile *file, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
uint32_t VwStreamRead(void *unused, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;
void VwStreamClose(void *unused, ProcBlock *proc) SHEETSTREAM_NOEXCEPT;

/* Entry-table shapes, for hosts that call through VwRtns. */
typedef void (*VwGetRtnsFn)(SsVwSlot *, uint16_t);
typedef uint32_t (*VwGetInfoFn)(void *, uint16_t);
typedef ProcBlock *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(ProcBlock *);
typedef void (*VwLocalUpFn)(uint64_t, uint64_t *, ProcBlock *);
typedef void (*VwLocalDownFn)(uint64_t, uint64_t *);
typedef void (*VwSetUserFn)(uint64_t, uint64_t, ProcBlock *);
typedef void (*VwSetSoRtnFn)(int16_t, SoRoutine, ProcBlock *);
typedef void (*VwGetDataFn)(void *, ProcBlock *);
typedef void (*VwSetDataFn)(const void *, ProcBlock *);
typedef uint32_t (*VwStreamOpenFn)(void *, void *, void *, void *, ProcBlock *);
typedef uint32_t (*VwStreamSectionFn)(HostFile *, ProcBlock *);
typedef uint32_t (*VwStreamReadFn)(void *, ProcBlock *);
typedef void (*VwStreamCloseFn)(void *, ProcBlock *);

#ifdef __cplusplus
}
#endif

#endif
