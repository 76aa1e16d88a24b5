// A light host for documents too large to trace, and the generated files
// they come from. The host counts what arrives and folds every call into a
// hash, so a 100 MB cell costs no memory on the host's side; the file makes
// its bytes as they are read, so a 100 MB document costs none either. All
// state is per instance: threads may each run their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sheetstream/host.h"
#include "sheetstream/host.hpp"

namespace sheetstream::test {

// A HostFile whose bytes are pieces, each written out once or repeated.
class GeneratedFile {
public:
    GeneratedFile& Add(std::string_view bytes) { return Repeat(bytes, 1); }
    GeneratedFile& Repeat(std::string_view unit, uint64_t times);

    uint64_t Size() const { return size_; }
    // The bytes from offset on, at most byteCount of them.
    std::string Bytes(uint64_t offset, uint64_t byteCount) const;
    // A fresh handle, at offset 0, failing reads from failAt on.
    HostFile* Handle(uint64_t failAt = UINT64_MAX);

private:
    struct Piece {
        uint64_t start;
        uint64_t byteCount;  // of the piece, all repetitions
        size_t unitBytes;
        std::string pattern;  // the unit repeated to at least 4 KiB, so a read copies in long runs
    };
    static int64_t Read(void* context, void* buffer, uint64_t size);
    static int64_t Seek(void* context, uint64_t offset);
    uint64_t Copy(uint64_t offset, uint8_t* out, uint64_t byteCount) const;

    std::vector<Piece> pieces_;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
    uint64_t failAt_ = UINT64_MAX;
    HostFile file_{};
};

struct Counts {
    uint32_t openResult = 0;
    uint32_t sectionResult = 0;
    std::vector<uint32_t> readResults;
    uint64_t textRuns = 0;
    uint64_t textUnits = 0;
    uint64_t longestRun = 0;
    uint64_t chars = 0;
    uint64_t textBreaks = 0;
    uint64_t cellBreaks = 0;
    uint64_t documentBreaks = 0;
    uint64_t errors = 0;
    uint64_t propertyCalls = 0;  // tags, values, formats: everything the property pass sends
    uint64_t allocationsWhileReading = 0;  // heap allocations made inside VwStreamRead
    uint64_t hash = 0xCBF29CE484222325ull;  // of every call in order, answers left out
    bool badUserWords = false;
};

struct CountOptions {
    uint64_t stopEvery = 0;      // answer 3 to every stopEvery-th cell break; 0: never
    bool freshBlocks = false;    // resume each chunk in a new block from the copied record
    bool countHeap = true;       // read the process-wide heap counts around each read
    std::string* trace = nullptr;  // also keep every call as a line, for small documents
};

class CountingHost;

// One document read a call at a time on the host core's block, so that one
// thread can interleave several blocks. The block is freed once the
// document ends or fails.
class CountingReader {
public:
    CountingReader(GeneratedFile& file, const CountOptions& options);
    ~CountingReader();
    CountingReader(const CountingReader&) = delete;
    CountingReader& operator=(const CountingReader&) = delete;

    // One VwStreamRead; false when there is nothing more to read.
    bool Step();
    const Counts& Result() const { return counts_; }

private:
    void Finish();

    GeneratedFile& file_;
    CountOptions options_;
    Counts counts_;
    std::unique_ptr<CountingHost> host_;
    std::unique_ptr<BasicBlock<CountingHost>> block_;
    Outcome outcome_;
};

// One document through the whole protocol, as RecordingHost's ReadDocument
// does, counting instead of recording.
Counts CountDocument(GeneratedFile& file, const CountOptions& options = {});
Counts CountDocument(std::string_view bytes, const CountOptions& options = {});

}  // namespace sheetstream::test
