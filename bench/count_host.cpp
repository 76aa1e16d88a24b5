// The counting host: loads the filter as a host does, installs all thirteen
// output routines as counters, reads one workbook and prints what it was
// sent as key=value counts. bench/compare checks the counts against the
// generator's and times the run, so the routines only add: no printing, no
// allocation, nothing that a real host's own work would hide the filter
// behind.
//
//   count_host [--chunk N] [--filter LIBRARY] FILE
//
// With --chunk N the host ends every read after N cells and resumes from the
// position record it copied out and back in, which is the cost of the chunk
// protocol. Counts go to standard output, timing to standard error.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sheetstream/host.h"

namespace {

// Any interface version from 30 on fills every slot this host calls.
constexpr uint16_t HostInterfaceVersion = 30;
// What the host answers a cell break with to end a chunk; any non-zero value.
constexpr uint16_t ChunkAnswer = 1;
// The second user word; a call carrying another is not ours.
constexpr uint64_t UserMagic = 0x636f'756e'7468'6f73ull;

// What a text break closes, decided by what came before it and what follows.
enum class Pending : uint8_t {
    Nothing,
    TextRuns,     // SOEmitText runs since the last break
    Units,        // SOEmitChar units since the last break: header or footer
    TextBreak,    // text, then break 1: a cell if break 11 follows, else a sheet name
};

struct Counts {
    // Sheet text, as the break protocol tells it apart.
    uint64_t sheets = 0;
    uint64_t sheetNameUnits = 0;
    uint64_t data = 0;
    uint64_t textUnits = 0;
    uint64_t textRuns = 0;
    uint64_t headersFooters = 0;
    uint64_t headerFooterChars = 0;  // units and field codes as SOEmitChar sent them
    uint64_t fieldCodes = 0;
    // The property pass, inside property tags.
    uint64_t properties = 0;
    uint64_t propertyUnits = 0;
    uint64_t values = 0;
    uint64_t formatCodes = 0;
    uint64_t specialCodes = 0;
    // Everything else the filter sent.
    uint64_t sections = 0;
    uint64_t charSets = 0;
    uint64_t dateSetups = 0;
    uint64_t applyFormats = 0;
    uint64_t errors = 0;
    uint64_t documentBreaks = 0;

    // Open tags; text inside them belongs to a property, not to a sheet.
    uint32_t tagDepth = 0;
    Pending pending = Pending::Nothing;
    uint64_t pendingUnits = 0;
    uint32_t pendingCodes = 0;

    // The chunk protocol: cells since the read began, and after how many
    // the host ends it (0: never).
    uint64_t cellsInRead = 0;
    uint64_t chunkCells = 0;
    uint16_t lastCellAnswer = 0;
};

Counts* From(uint64_t user1, uint64_t user2) noexcept {
    if (user2 != UserMagic || user1 == 0) return nullptr;
    return reinterpret_cast<Counts*>(user1);
}

// A text break followed by anything but a cell break named a sheet.
void SettleTextBreak(Counts& c) noexcept {
    if (c.pending != Pending::TextBreak) return;
    ++c.sheets;
    c.sheetNameUnits += c.pendingUnits;
    c.pending = Pending::Nothing;
    c.pendingUnits = 0;
}

void OnChar(uint32_t code, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    if (c->tagDepth != 0) {
        ++c->propertyUnits;
        return;
    }
    SettleTextBreak(*c);
    c->pending = Pending::Units;
    ++c->pendingUnits;
    if (code == SsHeaderFieldCode) ++c->pendingCodes;
}

void OnText(const SsChar16*, uint16_t unitCount, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    if (c->tagDepth != 0) {
        c->propertyUnits += unitCount;
        return;
    }
    SettleTextBreak(*c);
    c->pending = Pending::TextRuns;
    c->pendingUnits += unitCount;
    ++c->textRuns;
}

uint16_t OnBreak(uint32_t breakType, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return 0;
    if (breakType == SsBreakCell) {
        if (c->pending == Pending::TextBreak) {
            ++c->data;
            c->textUnits += c->pendingUnits;
        }
        c->pending = Pending::Nothing;
        c->pendingUnits = 0;
        uint16_t answer = 0;
        if (c->chunkCells != 0 && ++c->cellsInRead == c->chunkCells) answer = ChunkAnswer;
        c->lastCellAnswer = answer;
        return answer;
    }
    SettleTextBreak(*c);
    if (breakType == SsBreakText) {
        if (c->pending == Pending::Units) {
            ++c->headersFooters;
            c->headerFooterChars += c->pendingUnits;
            c->fieldCodes += c->pendingCodes;
            c->pending = Pending::Nothing;
            c->pendingUnits = 0;
        } else if (c->pending == Pending::TextRuns) {
            // A sheet name or a cell: both send a run first, an empty one too.
            c->pending = Pending::TextBreak;
        } else {
            // No run and no unit: a header or footer whose text is empty.
            ++c->headersFooters;
        }
        c->pendingCodes = 0;
        return 0;
    }
    if (breakType == SsBreakDocument) ++c->documentBreaks;
    c->pending = Pending::Nothing;
    c->pendingUnits = 0;
    c->pendingCodes = 0;
    return 0;
}

void OnFormatCode(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->formatCodes;
}

void OnDeclareSection(uint32_t, uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->sections;
}

void OnReportError(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->errors;
}

void OnOpenTag(uint32_t tagType, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    SettleTextBreak(*c);
    ++c->tagDepth;
    if (tagType == SsPropertyTag) ++c->properties;
}

void OnCloseTag(uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c != nullptr && c->tagDepth != 0) --c->tagDepth;
}

void OnApplyFormat(uint32_t, uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->applyFormats;
}

void OnValue(uint32_t, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->values;
}

void OnSetCharSet(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->charSets;
}

void OnSpecialCode(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->specialCodes;
}

void OnDateSetup(uint32_t, uint32_t, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->dateSetups;
}

// The document through pread at the host's own offset, so a seek is only a
// new offset; the reader may go back to any byte it has read.
struct FileReader {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t byteCount = 0;
    uint64_t bytesRead = 0;
};

int64_t ReadFile(void* context, void* buffer, uint64_t size) {
    auto* f = static_cast<FileReader*>(context);
    if (size > SSIZE_MAX) size = SSIZE_MAX;
    for (;;) {
        const ssize_t n = pread(f->fd, buffer, size, static_cast<off_t>(f->offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        f->offset += static_cast<uint64_t>(n);
        f->bytesRead += static_cast<uint64_t>(n);
        return n;
    }
}

int64_t SeekFile(void* context, uint64_t offset) {
    auto* f = static_cast<FileReader*>(context);
    if (offset > f->byteCount) return -1;
    f->offset = offset;
    return 0;
}

struct Filter {
    VwRoutine rtns[SsVwRoutineSlots] = {};

    template <class Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(rtns[slot]);
    }
};

// The filter beside this program, as the build lays it out.
bool DefaultFilterPath(char* path, size_t room) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    const int written = std::snprintf(path, room, "%s/../lib/libsheetstream.so", self);
    return written > 0 && static_cast<size_t>(written) < room;
}

bool LoadFilter(const char* path, Filter& filter) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "count_host: %s\n", dlerror());
        return false;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
    if (getRtns == nullptr) {
        std::fprintf(stderr, "count_host: %s exports no VwGetRtns\n", path);
        return false;
    }
    getRtns(filter.rtns, HostInterfaceVersion);
    for (int slot = SsVwSlotStreamOpen; slot <= SsVwSlotStreamClose; ++slot) {
        if (filter.rtns[slot] == nullptr) {
            std::fprintf(stderr, "count_host: entry table slot %d is empty\n", slot);
            return false;
        }
    }
    // This host indexes the block by the layout in its headers.
    alignas(8) unsigned char fact[16] = {};
    uint16_t positionBytes = 0;
    if (filter.Entry<VwGetInfoFn>(SsVwSlotGetInfo)(fact, SsInfoPositionDataSize) != 0) {
        std::memcpy(&positionBytes, fact, sizeof positionBytes);
    }
    if (positionBytes != sizeof(PositionData)) {
        std::fprintf(stderr, "count_host: the filter's position record is %u bytes, not %zu\n",
                     positionBytes, sizeof(PositionData));
        return false;
    }
    return true;
}

void Install(const Filter& filter, ProcBlock* proc, Counts& counts) {
    uint64_t local = 0;
    filter.Entry<VwLocalUpFn>(SsVwSlotLocalUp)(0, &local, proc);
    const auto install = [&](int16_t id, auto routine) {
        filter.Entry<VwSetSoRtnFn>(SsVwSlotSetSoRtn)(id, reinterpret_cast<SoRoutine>(routine), proc);
    };
    install(SsIdEmitChar, &OnChar);
    install(SsIdEmitText, &OnText);
    install(SsIdEmitFormatCode, &OnFormatCode);
    install(SsIdEmitBreak, &OnBreak);
    install(SsIdDeclareSection, &OnDeclareSection);
    install(SsIdReportError, &OnReportError);
    install(SsIdOpenTag, &OnOpenTag);
    install(SsIdCloseTag, &OnCloseTag);
    install(SsIdApplyFormat, &OnApplyFormat);
    install(SsIdEmitValue, &OnValue);
    install(SsIdSetCharSet, &OnSetCharSet);
    install(SsIdEmitSpecialCode, &OnSpecialCode);
    install(SsIdDateSetup, &OnDateSetup);
    filter.Entry<VwSetUserFn>(SsVwSlotSetUser)(reinterpret_cast<uint64_t>(&counts), UserMagic, proc);
}

struct Run {
    uint32_t openResult = 0;
    uint32_t sectionResult = 0;
    uint32_t readResult = 0;
    uint64_t reads = 0;
    const char* failure = nullptr;  // why the document was not read to its end
};

// One document, open to close. A read may end early only on this host's own
// answer; any other early end would leave the rest unread unnoticed.
Run Convert(const Filter& filter, ProcBlock* proc, HostFile* file, Counts& counts) {
    Run run;
    run.openResult = filter.Entry<VwStreamOpenFn>(SsVwSlotStreamOpen)(nullptr, nullptr, nullptr, nullptr, proc);
    if (run.openResult != SsResultOk) {
        run.failure = "VwStreamOpen refused";
        return run;
    }
    run.sectionResult = filter.Entry<VwStreamSectionFn>(SsVwSlotStreamSection)(file, proc);
    if (run.sectionResult != SsResultOk) {
        run.failure = "VwStreamSection refused";
    } else {
        const auto read = filter.Entry<VwStreamReadFn>(SsVwSlotStreamRead);
        const auto getData = filter.Entry<VwGetDataFn>(SsVwSlotGetData);
        const auto setData = filter.Entry<VwSetDataFn>(SsVwSlotSetData);
        for (;;) {
            counts.cellsInRead = 0;
            counts.lastCellAnswer = 0;
            run.readResult = read(nullptr, proc);
            ++run.reads;
            if (counts.errors != 0) {
                run.failure = "the filter reported a read failure";
                break;
            }
            if (counts.documentBreaks != 0) break;
            if (run.readResult == 0 || run.readResult != counts.lastCellAnswer) {
                run.failure = "a read ended before the document did";
                break;
            }
            // A host that keeps nothing but the record between reads.
            PositionData record;
            getData(&record, proc);
            setData(&record, proc);
        }
    }
    filter.Entry<VwStreamCloseFn>(SsVwSlotStreamClose)(nullptr, proc);
    return run;
}

void PrintCounts(const Counts& c, const Run& run) {
    // Each field code stands for the two units "&" and its letter.
    const uint64_t headerFooterUnits = c.headerFooterChars + c.fieldCodes;
    std::printf(
        "sheets=%llu sheet_name_units=%llu data=%llu text_units=%llu text_runs=%llu "
        "headers_footers=%llu header_footer_units=%llu field_codes=%llu "
        "properties=%llu property_units=%llu values=%llu format_codes=%llu special_codes=%llu "
        "sections=%llu errors=%llu reads=%llu result=%u\n",
        static_cast<unsigned long long>(c.sheets), static_cast<unsigned long long>(c.sheetNameUnits),
        static_cast<unsigned long long>(c.data), static_cast<unsigned long long>(c.textUnits),
        static_cast<unsigned long long>(c.textRuns), static_cast<unsigned long long>(c.headersFooters),
        static_cast<unsigned long long>(headerFooterUnits), static_cast<unsigned long long>(c.fieldCodes),
        static_cast<unsigned long long>(c.properties), static_cast<unsigned long long>(c.propertyUnits),
        static_cast<unsigned long long>(c.values), static_cast<unsigned long long>(c.formatCodes),
        static_cast<unsigned long long>(c.specialCodes), static_cast<unsigned long long>(c.sections),
        static_cast<unsigned long long>(c.errors),
        static_cast<unsigned long long>(run.reads), run.readResult);
}

int Usage() {
    std::fprintf(stderr, "usage: count_host [--chunk N] [--filter LIBRARY] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t chunkCells = 0;
    const char* filterPath = nullptr;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--chunk" && i + 1 < argc) {
            char* end = nullptr;
            chunkCells = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || chunkCells == 0) return Usage();
        } else if (arg == "--filter" && i + 1 < argc) {
            filterPath = argv[++i];
        } else if (path == nullptr && !arg.starts_with("--")) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (path == nullptr) return Usage();

    char defaultPath[PATH_MAX];
    if (filterPath == nullptr) {
        if (!DefaultFilterPath(defaultPath, sizeof defaultPath)) {
            std::fprintf(stderr, "count_host: cannot find the filter; name it with --filter\n");
            return 2;
        }
        filterPath = defaultPath;
    }
    Filter filter;
    if (!LoadFilter(filterPath, filter)) return 2;

    FileReader fileReader;
    fileReader.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fileReader.fd < 0 || fstat(fileReader.fd, &info) != 0) {
        std::fprintf(stderr, "count_host: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    fileReader.byteCount = static_cast<uint64_t>(info.st_size);
    HostFile file{&fileReader, &ReadFile, &SeekFile};

    ProcBlock* proc = filter.Entry<VwAllocProcFn>(SsVwSlotAllocProc)();
    if (proc == nullptr) {
        std::fprintf(stderr, "count_host: VwAllocProc had no memory\n");
        return 1;
    }
    Counts counts;
    counts.chunkCells = chunkCells;
    Install(filter, proc, counts);

    const auto start = std::chrono::steady_clock::now();
    const Run run = Convert(filter, proc, &file, counts);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    filter.Entry<VwFreeProcFn>(SsVwSlotFreeProc)(proc);
    close(fileReader.fd);

    PrintCounts(counts, run);
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double seconds = elapsed.count();
    std::fprintf(stderr,
                 "count_host: %.3f s, %.1f MB/s (%llu bytes of %llu read), %llu reads, peak RSS %ld KiB\n",
                 seconds, seconds > 0 ? static_cast<double>(fileReader.byteCount) / seconds / 1e6 : 0.0,
                 static_cast<unsigned long long>(fileReader.bytesRead),
                 static_cast<unsigned long long>(fileReader.byteCount),
                 static_cast<unsigned long long>(run.reads), usage.ru_maxrss);
    if (run.failure != nullptr) {
        std::fprintf(stderr, "count_host: %s: %s (open %u, section %u, last read %u)\n", path, run.failure,
                     run.openResult, run.sectionResult, run.readResult);
        return 1;
    }
    return 0;
}
