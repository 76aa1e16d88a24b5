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

#include "bench/counting_host.h"

namespace {

using namespace sheetstream;
using namespace sheetstream::bench;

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

void PrintCounts(const Counts& c, const Run& run) {
    const auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    std::printf(
        "sheets=%llu sheet_name_units=%llu data=%llu text_units=%llu text_runs=%llu "
        "headers_footers=%llu header_footer_units=%llu field_codes=%llu "
        "properties=%llu property_units=%llu values=%llu format_codes=%llu special_codes=%llu "
        "sections=%llu errors=%llu reads=%llu result=%u\n",
        n(c.sheets), n(c.sheetNameUnits), n(c.data), n(c.textUnits), n(c.textRuns), n(c.headersFooters),
        n(c.HeaderFooterUnits()), n(c.fieldCodes), n(c.properties), n(c.propertyUnits), n(c.values),
        n(c.formatCodes), n(c.specialCodes), n(c.sections), n(c.errors), n(run.outcome.reads), run.outcome.code);
}

int Usage() {
    std::fprintf(stderr, "usage: count_host [--chunk N] [--filter LIBRARY] FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t chunkCells = 0;
    const char* filterPath = nullptr;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--chunk" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || value == 0 || value > UINT32_MAX) return Usage();
            chunkCells = static_cast<uint32_t>(value);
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
    Library filter;
    if (!filter.Load(filterPath)) {
        std::fprintf(stderr, "count_host: %s: %s\n", filterPath, filter.Error().c_str());
        return 2;
    }

    FileReader fileReader;
    fileReader.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fileReader.fd < 0 || fstat(fileReader.fd, &info) != 0) {
        std::fprintf(stderr, "count_host: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    fileReader.byteCount = static_cast<uint64_t>(info.st_size);
    HostFile file{&fileReader, &ReadFile, &SeekFile};

    CountingBlock block(filter);
    if (!block.Valid()) {
        std::fprintf(stderr, "count_host: VwAllocProc had no memory\n");
        return 1;
    }
    Counts counts;
    counts.chunkCells = chunkCells;

    const auto start = std::chrono::steady_clock::now();
    const Run run = Convert(block, &file, counts);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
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
                 static_cast<unsigned long long>(run.outcome.reads), usage.ru_maxrss);
    if (run.failure != nullptr) {
        std::fprintf(stderr, "count_host: %s: %s (result %u after %llu reads)\n", path, run.failure, run.outcome.code,
                     static_cast<unsigned long long>(run.outcome.reads));
        return 1;
    }
    return 0;
}
