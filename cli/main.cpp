// sheetstream: the reference host. Loads the filter by path, as any host
// does, and prints the text and properties of SpreadsheetML 2003 workbooks.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/batch.h"
#include "cli/options.h"
#include "sheetstream/host.hpp"

#ifndef SHEETSTREAM_VERSION
#define SHEETSTREAM_VERSION "unknown"
#endif
// Where the filter lies relative to this program once installed; the build
// tree always has it at ../lib.
#ifndef SHEETSTREAM_LIBDIR_FROM_BINDIR
#define SHEETSTREAM_LIBDIR_FROM_BINDIR "../lib"
#endif
// The versioned soname: where only the runtime package is installed there is
// no unversioned name (it belongs to the development files), and a program
// built for this interface must not load a later, incompatible one.
#ifndef SHEETSTREAM_FILTER_SONAME
#define SHEETSTREAM_FILTER_SONAME "libsheetstream.so.0"
#endif

namespace {

using namespace sheetstream;
using namespace sheetstream::cli;

// The one piece of process state a signal handler may touch.
std::atomic<bool> cancelRequested{false};

extern "C" void OnSignal(int signal) {
    cancelRequested.store(true);
    // A second signal ends the process at once.
    std::signal(signal, SIG_DFL);
}

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string exe(path, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string FilterPath() {
    if (const char* chosen = std::getenv("SHEETSTREAM_LIBRARY"); chosen != nullptr && *chosen != '\0') return chosen;
    const std::string dir = ExecutableDir();
    const std::string buildTree = dir + "/../lib/" SHEETSTREAM_FILTER_SONAME;
    const std::string installed = dir + "/" SHEETSTREAM_LIBDIR_FROM_BINDIR "/" SHEETSTREAM_FILTER_SONAME;
    if (::access(buildTree.c_str(), R_OK) != 0 && ::access(installed.c_str(), R_OK) == 0) return installed;
    return buildTree;
}

void PrintVersion(const Library& library) {
    std::printf("sheetstream %s\n", SHEETSTREAM_VERSION);
    const FilterFacts facts = library.Facts();
    std::printf("filter: %s\n", library.Path().c_str());
    std::printf("filter built: %s %s\n", facts.buildDate.c_str(), facts.buildTime.c_str());
    std::printf("position record: %u bytes; routine table at byte %u of the proc block\n", facts.positionDataBytes,
                facts.soRtnsOffset);
    std::printf("facts:");
    for (uint16_t item = 3; item <= SsInfoLastItem; ++item) {
        if (item == SsInfoBuildDate || item == SsInfoBuildTime) continue;
        if (item == 12) {
            std::printf(" %u=0x%08X", item, facts.numbers[item]);
        } else {
            std::printf(" %u=%u", item, facts.numbers[item]);
        }
    }
    std::printf("\n");
}

int Fail(ExitCode code, const std::string& message) {
    std::cerr << "sheetstream: " << message << "\n";
    return static_cast<int>(code);
}

int Run(int argc, char** argv) {
    Options options;
    const ParseOutcome parsed = ParseOptions(argc, argv, options);
    if (!parsed.run) return parsed.exitCode;

    Library library;
    const std::string filterPath = FilterPath();
    if (!library.Load(filterPath.c_str())) {
        if (options.version) std::printf("sheetstream %s\n", SHEETSTREAM_VERSION);
        return Fail(ExitCode::NoFilter, "cannot load the filter " + filterPath + ": " + library.Error());
    }
    if (options.version) {
        PrintVersion(library);
        return 0;
    }

    std::vector<BatchInput> inputs;
    for (auto& path : options.files) inputs.push_back({std::move(path), nullptr, {}, 0});
    // Only the command line's "-" is standard input; in a list it is a file
    // of that name, since standard input may be the list itself.
    const size_t named = inputs.size();
    if (!options.filesFrom.empty()) {
        std::vector<std::string> listed;
        if (!ReadPathList(options.filesFrom, listed)) {
            const InputError error = OpenError(errno);
            return Fail(error.code, "cannot read the list " + options.filesFrom + ": " + error.message);
        }
        for (auto& path : listed) inputs.push_back({std::move(path), nullptr, {}, 0});
    }

    bool anyLarge = false;
    constexpr uint64_t LargeBytes = 50ull * 1000 * 1000;
    const bool terminal = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    for (size_t i = 0; i < inputs.size(); ++i) {
        BatchInput& input = inputs[i];
        if (input.path == "-" && i < named) {
            // The reader needs to seek, so standard input is spooled before
            // any work starts; it is the same for every worker.
            input.standardInput = true;
            input.opened = InputFile::Adopt(STDIN_FILENO, false, input.openError);
            if (input.opened != nullptr) input.size = input.opened->Size();
        } else if (terminal) {
            struct stat info {};
            if (::stat(input.path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) input.size = static_cast<uint64_t>(info.st_size);
        }
        anyLarge = anyLarge || input.size > LargeBytes;
    }

    BatchSettings settings;
    settings.render.format = options.format;
    settings.render.propertiesOnly = options.propertiesOnly;
    settings.render.headings = inputs.size() > 1;
    settings.cellsPerRead = options.chunk;
    settings.jobs = options.jobs;
    settings.force = options.force;
    settings.recoveries = !options.strict;
    settings.progress = terminal && (inputs.size() > 1 || anyLarge);
    settings.cancel = &cancelRequested;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Console console(STDOUT_FILENO, STDERR_FILENO);
    const ExitCode code = RunBatch(library, inputs, settings, console);
    if (code == ExitCode::WriteFailed) Fail(code, std::string("cannot write the output: ") + std::strerror(console.OutErrno()));
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(ExitCode::NoMemory, "out of memory");
    }
}
