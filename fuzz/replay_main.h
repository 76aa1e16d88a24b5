// The plain replay program every fuzz target also builds as: each file named,
// and each file in each folder named, is one input, so every input a fuzzer
// found stays a test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef SHEETSTREAM_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace sheetstream::fuzz {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read the replay input %s\n", path.c_str());
        std::abort();
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files and folders named on the command line, each file one input. A
// target may turn a file into several inputs (a whole document under several
// hosts, say); `expand` does that, identity when null. A folder after
// --if-present may be missing (the shared corpus beside the repository):
// then the run says so and answers SkippedExit, which CTest reports as a
// skip, unless other inputs were replayed.
inline constexpr int SkippedExit = 77;

inline int ReplayMain(int argc, char** argv, const char* target,
                      void (*expand)(const std::vector<uint8_t>& bytes, bool asDocument) = nullptr) {
    size_t inputs = 0;
    bool asDocument = false;
    bool optional = false;
    const char* missing = nullptr;
    auto replay = [&](const std::filesystem::path& path) {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        if (expand != nullptr) {
            expand(bytes, asDocument);
        } else {
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        ++inputs;
    };
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--documents") == 0) {
            asDocument = true;
            continue;
        }
        if (std::strcmp(argv[i], "--if-present") == 0) {
            optional = true;
            continue;
        }
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (optional && !std::filesystem::exists(path, error)) {
            missing = argv[i];
            continue;
        }
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
                if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) replay(file);
        } else {
            replay(path);
        }
    }
    if (inputs == 0 && missing != nullptr) {
        std::printf("%s: skipped: %s is not there, so nothing was replayed\n", target, missing);
        return SkippedExit;
    }
    std::printf("%s: replayed %zu inputs\n", target, inputs);
    return inputs > 0 ? 0 : 1;
}

}  // namespace sheetstream::fuzz
#endif
