// A HostFile over bytes in memory.
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>

namespace sheetstream::test {

MemoryFile::MemoryFile(std::string bytes, MemoryFileOptions options)
    : bytes_(std::move(bytes)), options_(options), file_{this, &MemoryFile::Read, &MemoryFile::Seek} {}

int64_t MemoryFile::Read(void* context, void* buffer, uint64_t size) {
    auto& self = *static_cast<MemoryFile*>(context);
    ++self.readCalls_;
    if (self.options_.failReadsAt >= 0 && self.offset_ >= static_cast<uint64_t>(self.options_.failReadsAt)) {
        return -1;
    }
    uint64_t count = std::min({size, self.options_.maxPiece, self.bytes_.size() - self.offset_});
    if (self.options_.failReadsAt >= 0) {
        count = std::min<uint64_t>(count, static_cast<uint64_t>(self.options_.failReadsAt) - self.offset_);
    }
    std::memcpy(buffer, self.bytes_.data() + self.offset_, count);
    self.offset_ += count;
    if (count == 0) return 0;
    return static_cast<int64_t>(count + self.options_.overReport);
}

int64_t MemoryFile::Seek(void* context, uint64_t offset) {
    auto& self = *static_cast<MemoryFile*>(context);
    ++self.seekCalls_;
    if (self.options_.failSeeks || offset > self.bytes_.size()) return -1;
    self.offset_ = offset;
    return 0;
}

}  // namespace sheetstream::test
