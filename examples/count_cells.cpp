// Counts a workbook's cells with the C++ wrapper, reading a few cells per
// read so that every read after the first resumes from the position record.
// Build: c++ -std=c++17 count_cells.cpp $(pkg-config --cflags --libs sheetstream)
// Run:   ./count_cells "$(pkg-config --variable=filter sheetstream)" book.xml 100
#include <cstdio>
#include <cstdlib>

#include <sheetstream/host.hpp>

namespace {

class CellCounter : public sheetstream::Handler {
public:
    explicit CellCounter(unsigned cellsPerRead) : cellsPerRead_(cellsPerRead) {}

    // Every cell's text ends in a type-1 break and then a type-11 break; a
    // non-zero answer to the latter ends the read right after that cell.
    uint16_t Break(uint32_t breakType, uint32_t) override {
        if (breakType != SsBreakCell) return 0;
        ++cells_;
        return cellsPerRead_ != 0 && cells_ % cellsPerRead_ == 0 ? 1 : 0;
    }
    void ReportError(uint32_t error) override { std::fprintf(stderr, "count_cells: filter error %u\n", error); }

    unsigned long Cells() const { return cells_; }

private:
    unsigned cellsPerRead_;
    unsigned long cells_ = 0;
};

int64_t Read(void* context, void* buffer, uint64_t size) {
    const size_t got = std::fread(buffer, 1, size, static_cast<FILE*>(context));
    return got == 0 && std::ferror(static_cast<FILE*>(context)) ? -1 : static_cast<int64_t>(got);
}

int64_t Seek(void* context, uint64_t offset) {
    return std::fseek(static_cast<FILE*>(context), static_cast<long>(offset), SEEK_SET) == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: count_cells LIBRARY WORKBOOK [CELLS-PER-READ]\n");
        return 2;
    }
    sheetstream::Library library(argv[1]);
    if (!library.Loaded()) {
        std::fprintf(stderr, "count_cells: %s\n", library.Error().c_str());
        return 1;
    }
    FILE* input = std::fopen(argv[2], "rb");
    if (input == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    HostFile file{input, &Read, &Seek};
    CellCounter counter(argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 100u);
    sheetstream::Block block(library);
    const sheetstream::Outcome outcome = block.Convert(&file, counter);
    std::fclose(input);
    if (!outcome.Ok()) {
        std::fprintf(stderr, "count_cells: %s: stopped (result %u)\n", argv[2], outcome.code);
        return 1;
    }
    std::printf("%lu cells in %u reads\n", counter.Cells(), outcome.reads);
    return 0;
}
