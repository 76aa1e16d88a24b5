// Inputs: the HostFile over a descriptor, spooling, open errors and the
// workbook test.
#include "cli/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace sheetstream::cli {
namespace {

std::string Utf16Bytes(std::string_view ascii, bool bigEndian) {
    std::string out;
    for (const char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

TEST(LooksLikeWorkbook, FindsTheNamespaceInAnyOfItsEncodings) {
    const std::string ns = "urn:schemas-microsoft-com:office:spreadsheet";
    struct Case {
        const char* name;
        std::string head;
        bool workbook;
    };
    const Case cases[] = {
        {"utf-8", "<?xml version=\"1.0\"?><Workbook xmlns=\"" + ns + "\">", true},
        {"prefixed", "<ss:Workbook xmlns:ss=\"" + ns + "\">", true},
        {"utf-16le", "\xFF\xFE" + Utf16Bytes("<Workbook xmlns=\"" + ns + "\">", false), true},
        {"utf-16be", "\xFE\xFF" + Utf16Bytes("<Workbook xmlns=\"" + ns + "\">", true), true},
        {"other xml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"/>", false},
        {"office namespace only", "<x xmlns=\"urn:schemas-microsoft-com:office:office\"/>", false},
        {"empty", "", false},
        {"binary", std::string("\x89PNG\r\n\x1A\n\0\0", 10), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LooksLikeWorkbook(c.head), c.workbook);
    }
}

class TempDir : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sheetstream-input-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    std::string dir_;
};

std::string ReadAll(HostFile* file) {
    std::string out;
    char buffer[7];  // small, so reads come in many pieces
    for (int64_t got; (got = file->read(file->context, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
    return out;
}

using InputFileTest = TempDir;

TEST_F(InputFileTest, ReadsSeeksAndCountsWhatTheReaderTakes) {
    InputError error;
    auto input = InputFile::Open(Write("a.xml", "0123456789abcdef"), error);
    ASSERT_NE(input, nullptr) << error.message;
    EXPECT_EQ(input->Size(), 16u);
    HostFile* file = input->Handle();
    EXPECT_EQ(ReadAll(file), "0123456789abcdef");
    char buffer[4];
    EXPECT_EQ(file->read(file->context, buffer, sizeof buffer), 0) << "0 at the end";
    EXPECT_EQ(file->seek(file->context, 10), 0);
    EXPECT_EQ(ReadAll(file), "abcdef");
    EXPECT_EQ(input->BytesRead(), 22u);
    EXPECT_EQ(input->Furthest(), 16u);
    EXPECT_EQ(input->ReadErrno(), 0);
    // The head is read without moving the reader's position.
    EXPECT_EQ(file->seek(file->context, 4), 0);
    EXPECT_EQ(input->Head(3), "012");
    EXPECT_EQ(input->Head(100), "0123456789abcdef");
    EXPECT_EQ(ReadAll(file), "456789abcdef");
}

TEST_F(InputFileTest, NamesWhyAFileCannotBeRead) {
    struct Case {
        const char* name;
        std::string path;
        ExitCode code;
        const char* message;
    };
    const Case cases[] = {
        {"missing", dir_ + "/missing.xml", ExitCode::NotFound, "no such file"},
        {"missing directory", dir_ + "/none/missing.xml", ExitCode::NotFound, "no such file"},
        {"a directory", dir_, ExitCode::Unreadable, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputError error;
        EXPECT_EQ(InputFile::Open(c.path, error), nullptr);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST_F(InputFileTest, ReportsAFileItMayNotRead) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = Write("secret.xml", "x");
    ::chmod(path.c_str(), 0);
    InputError error;
    EXPECT_EQ(InputFile::Open(path, error), nullptr);
    EXPECT_EQ(error.code, ExitCode::Unreadable);
    EXPECT_EQ(error.message, "permission denied");
}

TEST(InputFileSpool, MakesAPipeSeekable) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    InputError error;
    auto input = InputFile::Adopt(fds[0], true, error);
    writer.join();
    ASSERT_NE(input, nullptr) << error.message;
    EXPECT_EQ(input->Size(), bytes.size());
    HostFile* file = input->Handle();
    EXPECT_EQ(ReadAll(file), bytes);
    EXPECT_EQ(file->seek(file->context, 99990), 0);
    EXPECT_EQ(ReadAll(file), bytes.substr(99990));
}

TEST_F(InputFileTest, UsesASeekableDescriptorAsItIs) {
    const std::string path = Write("b.xml", "seekable");
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 3, SEEK_SET), 3);
    InputError error;
    auto input = InputFile::Adopt(fd, false, error);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(ReadAll(input->Handle()), "seekable") << "read from the start, wherever the descriptor stood";
    input.reset();
    EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << "a descriptor not owned stays open";
    ::close(fd);
}

}  // namespace
}  // namespace sheetstream::cli
