// Documents as the filter reads them: a HostFile over a file descriptor.
// The reader seeks back to the file head when it resumes from a stored
// position, so every input must be seekable; pipes and standard input are
// spooled to an unlinked temporary file first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "render/exit_codes.h"
#include "sheetstream/document.hpp"
#include "sheetstream/host.h"

namespace sheetstream::cli {

struct InputError {
    ExitCode code = ExitCode::Ok;
    std::string message;
};

class InputFile {
public:
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` for reading; a pipe, FIFO or terminal is spooled first.
    static std::unique_ptr<InputFile> Open(const std::string& path, InputError& error);
    // Takes over `fd` (standard input, say) the same way; closes it when owned.
    static std::unique_ptr<InputFile> Adopt(int fd, bool owned, InputError& error);

    HostFile* Handle() { return &file_; }
    uint64_t Size() const { return size_; }
    // Bytes the filter has read through the handle, also from other threads;
    // a reader that seeks back reads some bytes more than once.
    uint64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
    // The furthest offset any read reached: where in the file trouble lies.
    uint64_t Furthest() const { return furthest_; }
    // Where a progress display adds the bytes as they are read; may be null.
    void SetProgressCounter(std::atomic<uint64_t>* counter) { progress_ = counter; }

    // An I/O error the filter's reader met (it sees only "error"); 0 if none.
    int ReadErrno() const { return readErrno_; }

    // Up to `byteCount` bytes from the start, without moving the read position.
    std::string Head(size_t byteCount) const;

private:
    InputFile(int fd, bool owned, uint64_t size);
    static int64_t Read(void* context, void* buffer, uint64_t size);
    static int64_t Seek(void* context, uint64_t offset);

    int fd_;
    bool owned_;
    uint64_t size_;
    std::atomic<uint64_t> bytesRead_{0};
    uint64_t offset_ = 0;
    uint64_t furthest_ = 0;
    std::atomic<uint64_t>* progress_ = nullptr;
    int readErrno_ = 0;
    HostFile file_;
};

using sheetstream::LooksLikeWorkbook;
using sheetstream::SniffBytes;

// Writes all of `text`, going on after short writes and interruptions; false
// with errno set when a write fails.
bool WriteAll(int fd, std::string_view text);

// Why a file cannot be opened, from errno, with the exit code it earns.
InputError OpenError(int error);

}  // namespace sheetstream::cli
