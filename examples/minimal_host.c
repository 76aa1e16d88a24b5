/* The smallest complete host: loads the filter, reads one workbook and
 * prints its sheet text, one line per sheet name, cell, header or footer.
 * Build: cc -std=c11 minimal_host.c $(pkg-config --cflags sheetstream) -ldl
 * Run:   ./minimal_host "$(pkg-config --variable=filter sheetstream)" book.xml */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <sheetstream/host.h>

/* What the routines share; the filter hands its address back in user word 1. */
typedef struct Host {
    FILE *out;
    int propertyDepth; /* text inside property tags is a property value, not sheet text */
} Host;

static void PutUtf8(FILE *out, uint32_t c) {
    if (c < 0x80) {
        fputc((int)c, out);
    } else if (c < 0x800) {
        fputc((int)(0xC0 | (c >> 6)), out), fputc((int)(0x80 | (c & 0x3F)), out);
    } else if (c < 0x10000) {
        fputc((int)(0xE0 | (c >> 12)), out), fputc((int)(0x80 | ((c >> 6) & 0x3F)), out);
        fputc((int)(0x80 | (c & 0x3F)), out);
    } else {
        fputc((int)(0xF0 | (c >> 18)), out), fputc((int)(0x80 | ((c >> 12) & 0x3F)), out);
        fputc((int)(0x80 | ((c >> 6) & 0x3F)), out), fputc((int)(0x80 | (c & 0x3F)), out);
    }
}

static void OnText(const SsChar16 *units, uint16_t count, uint32_t charSet, uint64_t user1, uint64_t user2) {
    Host *host = (Host *)(uintptr_t)user1;
    (void)charSet, (void)user2;
    if (host->propertyDepth > 0) return;
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        /* The filter never pairs surrogates; a host does. */
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        PutUtf8(host->out, c);
    }
}

static void OnChar(uint32_t code, uint64_t user1, uint64_t user2) {
    Host *host = (Host *)(uintptr_t)user1;
    (void)user2;
    if (host->propertyDepth > 0) return;
    if (code == SsHeaderFieldCode) {
        fputs("[field]", host->out);
    } else {
        PutUtf8(host->out, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
    }
}

/* Every sheet name, cell, header and footer ends in a type-1 break. Answering
 * 0 to a cell break (11) reads on; the document break (2) ends the read. */
static uint16_t OnBreak(uint32_t type, uint32_t zero, uint64_t user1, uint64_t user2) {
    Host *host = (Host *)(uintptr_t)user1;
    (void)zero, (void)user2;
    if (type == SsBreakText) fputc('\n', host->out);
    return 0;
}

static void OnOpenTag(uint32_t type, uint32_t id, const void *data, uint64_t user1, uint64_t user2) {
    (void)id, (void)data, (void)user2;
    if (type == SsPropertyTag) ((Host *)(uintptr_t)user1)->propertyDepth++;
}

static void OnCloseTag(uint32_t type, uint32_t id, uint64_t user1, uint64_t user2) {
    Host *host = (Host *)(uintptr_t)user1;
    (void)id, (void)user2;
    if (type == SsPropertyTag && host->propertyDepth > 0) host->propertyDepth--;
}

static void OnError(uint32_t error, uint64_t user1, uint64_t user2) {
    (void)user1, (void)user2;
    fprintf(stderr, "minimal_host: the filter reported error %u\n", error);
}

/* The filter reads the document through this handle and seeks in it. */
static int64_t FileRead(void *context, void *buffer, uint64_t size) {
    size_t got = fread(buffer, 1, (size_t)size, (FILE *)context);
    return got == 0 && ferror((FILE *)context) ? -1 : (int64_t)got;
}

static int64_t FileSeek(void *context, uint64_t offset) {
    return fseek((FILE *)context, (long)offset, SEEK_SET) == 0 ? 0 : -1;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: minimal_host LIBRARY WORKBOOK\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "minimal_host: %s\n", dlerror());
        return 1;
    }
    VwGetRtnsFn getRtns;
    *(void **)&getRtns = dlsym(library, "VwGetRtns"); /* the POSIX way past ISO C's cast rule */
    if (getRtns == NULL) return fprintf(stderr, "minimal_host: no filter in %s\n", argv[1]), 1;
    SsVwSlot rtns[SsVwRoutineSlots] = {{0}};
    getRtns(rtns, 30);

    /* The block's layout is fixed; a host checks it before it relies on it. */
    uint16_t info = 0;
    ((VwGetInfoFn)rtns[SsVwSlotGetInfo].routine)(&info, SsInfoPositionDataSize);
    if (info != sizeof(PositionData)) return fprintf(stderr, "minimal_host: unexpected filter\n"), 1;

    FILE *input = fopen(argv[2], "rb");
    if (input == NULL) return perror(argv[2]), 1;
    HostFile file = {input, FileRead, FileSeek};
    Host host = {stdout, 0};

    ProcBlock *proc = ((VwAllocProcFn)rtns[SsVwSlotAllocProc].routine)();
    if (proc == NULL) return fprintf(stderr, "minimal_host: no memory\n"), 1;
    uint64_t local = 0;
    ((VwLocalUpFn)rtns[SsVwSlotLocalUp].routine)(0, &local, proc); /* every slot gets the no-op first */
    VwSetSoRtnFn setRoutine = (VwSetSoRtnFn)rtns[SsVwSlotSetSoRtn].routine;
    setRoutine(SsIdEmitText, (SoRoutine)OnText, proc);
    setRoutine(SsIdEmitChar, (SoRoutine)OnChar, proc);
    setRoutine(SsIdEmitBreak, (SoRoutine)OnBreak, proc);
    setRoutine(SsIdOpenTag, (SoRoutine)OnOpenTag, proc);
    setRoutine(SsIdCloseTag, (SoRoutine)OnCloseTag, proc);
    setRoutine(SsIdReportError, (SoRoutine)OnError, proc);
    ((VwSetUserFn)rtns[SsVwSlotSetUser].routine)((uint64_t)(uintptr_t)&host, 0, proc);

    int status = 0;
    if (((VwStreamOpenFn)rtns[SsVwSlotStreamOpen].routine)(NULL, NULL, NULL, NULL, proc) != SsResultOk) {
        status = 1;
    } else if (((VwStreamSectionFn)rtns[SsVwSlotStreamSection].routine)(&file, proc) != SsResultOk) {
        fprintf(stderr, "minimal_host: %s: the reader could not start\n", argv[2]);
        status = 1;
    } else if (((VwStreamReadFn)rtns[SsVwSlotStreamRead].routine)(NULL, proc) == SsResultReadFailed) {
        status = 1; /* OnError has said why */
    }
    ((VwStreamCloseFn)rtns[SsVwSlotStreamClose].routine)(NULL, proc);
    ((VwFreeProcFn)rtns[SsVwSlotFreeProc].routine)(proc);
    fclose(input);
    dlclose(library);
    return status;
}
