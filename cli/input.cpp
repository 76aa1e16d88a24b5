// File-descriptor HostFiles, spooling and the workbook test.
#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sheetstream::cli {
namespace {

// An unlinked file in $TMPDIR (or /tmp): it vanishes with the process even
// when the process is killed.
int TemporaryFile() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = base + "/sheetstream-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int spool = ::mkstemp(path.data());
    if (spool >= 0) ::unlink(path.data());
    return spool;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

InputError OpenError(int error) {
    DocumentError described = DescribeOpenError(error);
    return {described.code, std::move(described.message)};
}

InputFile::InputFile(int fd, bool owned, uint64_t size) : fd_(fd), owned_(owned), size_(size) {
    file_.context = this;
    file_.read = &InputFile::Read;
    file_.seek = &InputFile::Seek;
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

std::unique_ptr<InputFile> InputFile::Open(const std::string& path, InputError& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = OpenError(errno);
        return nullptr;
    }
    return Adopt(fd, true, error);
}

std::unique_ptr<InputFile> InputFile::Adopt(int fd, bool owned, InputError& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = OpenError(errno);
        if (owned) ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = OpenError(EISDIR);
        if (owned) ::close(fd);
        return nullptr;
    }
    if (S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_SET) == 0) {
        return std::unique_ptr<InputFile>(new InputFile(fd, owned, static_cast<uint64_t>(info.st_size)));
    }

    // Not seekable: copy it all to a temporary file the reader can seek in.
    const int spool = TemporaryFile();
    if (spool < 0) {
        error = {ExitCode::Unreadable, std::string("cannot create a temporary file to hold it: ") + std::strerror(errno)};
        if (owned) ::close(fd);
        return nullptr;
    }
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = {ExitCode::Unreadable, std::string("read error: ") + std::strerror(errno)};
            break;
        }
        if (got == 0) break;
        if (!WriteAll(spool, std::string_view(buffer.data(), static_cast<size_t>(got)))) {
            error = {ExitCode::Unreadable, std::string("cannot spool it to a temporary file: ") + std::strerror(errno)};
            break;
        }
        total += static_cast<uint64_t>(got);
    }
    if (owned) ::close(fd);
    if (error.code != ExitCode::Ok || ::lseek(spool, 0, SEEK_SET) != 0) {
        if (error.code == ExitCode::Ok) error = {ExitCode::Unreadable, std::strerror(errno)};
        ::close(spool);
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(spool, true, total));
}

int64_t InputFile::Read(void* context, void* buffer, uint64_t size) {
    auto* self = static_cast<InputFile*>(context);
    for (;;) {
        const ssize_t got = ::read(self->fd_, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            self->readErrno_ = errno;
            return -1;
        }
        self->bytesRead_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        self->offset_ += static_cast<uint64_t>(got);
        if (self->offset_ > self->furthest_) self->furthest_ = self->offset_;
        if (self->progress_ != nullptr) self->progress_->fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        return got;
    }
}

int64_t InputFile::Seek(void* context, uint64_t offset) {
    auto* self = static_cast<InputFile*>(context);
    if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
    if (::lseek(self->fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        self->readErrno_ = errno;
        return -1;
    }
    self->offset_ = offset;
    return 0;
}

std::string InputFile::Head(size_t byteCount) const {
    std::string head(byteCount, '\0');
    size_t filled = 0;
    while (filled < byteCount) {
        const ssize_t got = ::pread(fd_, head.data() + filled, byteCount - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    head.resize(filled);
    return head;
}

}  // namespace sheetstream::cli
