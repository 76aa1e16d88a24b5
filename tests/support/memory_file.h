// A HostFile over bytes in memory, with the misbehaviours real files and
// hosts show: tiny reads, read errors part way, failing seeks, over-reporting.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "sheetstream/host.h"

namespace sheetstream::test {

struct MemoryFileOptions {
    uint64_t maxPiece = std::numeric_limits<uint64_t>::max();  // most bytes one read hands out
    int64_t failReadsAt = -1;   // reads at or past this offset answer -1
    bool failSeeks = false;     // every seek answers -1
    uint64_t overReport = 0;    // each read claims this many bytes more than it wrote
};

class MemoryFile {
public:
    explicit MemoryFile(std::string bytes, MemoryFileOptions options = {});
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    HostFile* Handle() { return &file_; }
    uint64_t ReadCalls() const { return readCalls_; }
    uint64_t SeekCalls() const { return seekCalls_; }

private:
    static int64_t Read(void* context, void* buffer, uint64_t size);
    static int64_t Seek(void* context, uint64_t offset);

    std::string bytes_;
    MemoryFileOptions options_;
    uint64_t offset_ = 0;
    uint64_t readCalls_ = 0;
    uint64_t seekCalls_ = 0;
    HostFile file_;
};

}  // namespace sheetstream::test
