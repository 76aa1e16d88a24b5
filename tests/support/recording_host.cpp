// The recording test host.
#include "support/recording_host.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "support/text.h"

namespace sheetstream::test {

namespace {

template <class F>
F EntryAt(const Filter& filter, int slot) {
    return reinterpret_cast<F>(filter.rtns[slot].routine);
}

}  // namespace

const Filter& Filter::Get() {
    static const Filter filter = [] {
        Filter f;
        f.handle = dlopen(SHEETSTREAM_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (f.handle == nullptr) {
            std::fprintf(stderr, "cannot load the filter: %s\n", dlerror());
            std::abort();
        }
        f.GetRtns = reinterpret_cast<VwGetRtnsFn>(f.Symbol("VwGetRtns"));
        f.GetRtns(f.rtns.data(), 0xFFFF);
        f.GetInfo = EntryAt<VwGetInfoFn>(f, SsVwSlotGetInfo);
        f.AllocProc = EntryAt<VwAllocProcFn>(f, SsVwSlotAllocProc);
        f.FreeProc = EntryAt<VwFreeProcFn>(f, SsVwSlotFreeProc);
        f.LocalUp = EntryAt<VwLocalUpFn>(f, SsVwSlotLocalUp);
        f.LocalDown = EntryAt<VwLocalDownFn>(f, SsVwSlotLocalDown);
        f.SetUser = EntryAt<VwSetUserFn>(f, SsVwSlotSetUser);
        f.SetSoRtn = EntryAt<VwSetSoRtnFn>(f, SsVwSlotSetSoRtn);
        f.GetData = EntryAt<VwGetDataFn>(f, SsVwSlotGetData);
        f.SetData = EntryAt<VwSetDataFn>(f, SsVwSlotSetData);
        f.StreamOpen = EntryAt<VwStreamOpenFn>(f, SsVwSlotStreamOpen);
        f.StreamSection = EntryAt<VwStreamSectionFn>(f, SsVwSlotStreamSection);
        f.StreamRead = EntryAt<VwStreamReadFn>(f, SsVwSlotStreamRead);
        f.StreamClose = EntryAt<VwStreamCloseFn>(f, SsVwSlotStreamClose);
        f.Dummy = reinterpret_cast<SoRoutine>(f.rtns[SsVwSlotDummy].routine);
        return f;
    }();
    return filter;
}

void* Filter::Symbol(const char* name) const {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "the filter does not export %s\n", name);
        std::abort();
    }
    return symbol;
}

const Library& Filter::Core() {
    static const Library library = [] {
        Library loaded;
        if (!loaded.Load(SHEETSTREAM_FILTER_PATH)) {
            std::fprintf(stderr, "cannot load the filter: %s\n", loaded.Error().c_str());
            std::abort();
        }
        return loaded;
    }();
    return library;
}

namespace {
RecordingHost* currentHost = nullptr;
}  // namespace

RecordingHost* RecordingHost::Current() { return currentHost; }

// Entry calls stay out of these traces: tests compare what the filter sent.
RecordingHost::RecordingHost(std::vector<int16_t> routineIds)
    : block_(Filter::Core(), routineIds.data(), routineIds.size()),
      trace_(*this, *this, false),
      strayAtStart_(strayRoutineCalls.load()) {
    currentHost = this;
    if (!block_.Valid()) {
        std::fprintf(stderr, "VwAllocProc failed\n");
        std::abort();
    }
    strayRecorded_ = strayAtStart_;
    block_.SetHandler(&trace_);
}

RecordingHost::~RecordingHost() {
    // Closed whether or not it was opened, as a host that always cleans up does.
    Filter::Get().StreamClose(nullptr, block_.Raw());
    if (currentHost == this) currentHost = nullptr;
}

uint32_t RecordingHost::Open() { return block_.Open(); }
uint32_t RecordingHost::Section(HostFile* file) { return block_.Section(file); }
uint32_t RecordingHost::Read() { return block_.Read(); }
void RecordingHost::Close() { Filter::Get().StreamClose(nullptr, block_.Raw()); }

bool RecordingHost::ResumeInNewBlock(HostFile* file, const PositionData& record) {
    SetRecording(false);
    Outcome outcome;
    const bool resumed = block_.ResumeInNewBlock(file, record, outcome);
    SetRecording(true);
    return resumed;
}

std::string RecordingHost::Trace() const {
    std::string trace;
    for (const auto& line : lines_) trace += line + "\n";
    return trace;
}

uint64_t RecordingHost::BadUserWordCalls() const { return strayRoutineCalls.load() - strayAtStart_; }

// A call the block dropped for its words shows where the next line goes in.
void RecordingHost::Record(std::string line) {
    const uint64_t stray = strayRoutineCalls.load();
    if (stray != strayRecorded_) {
        strayRecorded_ = stray;
        if (recording_) lines_.push_back("BAD USER WORDS");
    }
    if (recording_) lines_.push_back(std::move(line));
}

std::string DocumentRun::Trace() const {
    std::string trace;
    for (const auto& line : lines) trace += line + "\n";
    return trace;
}

std::string DocumentRun::ReadTrace() const {
    std::string trace;
    for (size_t i = readStart; i < lines.size(); ++i) trace += lines[i] + "\n";
    return trace;
}

DocumentRun ReadDocument(std::string_view bytes, const RunOptions& options) {
    constexpr uint16_t ChunkAnswer = 3;
    constexpr size_t MaxReads = 50'000'000;
    DocumentRun run;
    const Filter& filter = Filter::Get();

    auto answer = [&options](uint32_t breakType) -> uint16_t {
        if (breakType == SsBreakDocument) return options.documentEndAnswer;
        if (breakType == SsBreakCell && options.stopAfterEveryCell) return ChunkAnswer;
        return 0;
    };
    auto collect = [&run, &options](RecordingHost& host) {
        for (std::string line : host.Lines()) {
            if (!options.showAnswers && line.rfind("break ", 0) == 0) line.erase(line.find(" -> "));
            run.lines.push_back(std::move(line));
        }
        host.ClearTrace();
    };

    auto file = std::make_unique<MemoryFile>(std::string(bytes), options.file);
    auto host = std::make_unique<RecordingHost>(options.routineIds);
    host->SetBreakAnswer(answer);
    run.openResult = host->Open();
    if (run.openResult != SsResultOk) {
        collect(*host);
        return run;
    }
    if (options.skipPropertyPass) host->Block()->propertiesDone = 1;
    run.sectionResult = host->Section(file->Handle());
    collect(*host);
    run.readStart = run.lines.size();
    if (run.sectionResult != SsResultOk) return run;

    while (run.readResults.size() < MaxReads) {
        const uint32_t result = host->Read();
        run.readResults.push_back(result);
        collect(*host);
        if (host->DocumentEnded() || host->ErrorReported()) break;
        if (result != ChunkAnswer) break;
        if (!options.resumeInFreshBlock) continue;

        // A host that kept only the position record: a new block on a new
        // handle of the file, the record put in around the section start.
        PositionData record;
        filter.GetData(&record, host->Block());
        // The old handle stays until the old block is closed.
        auto fresh = std::make_unique<MemoryFile>(std::string(bytes), options.file);
        const bool resumed = host->ResumeInNewBlock(fresh->Handle(), record);
        file = std::move(fresh);
        if (!resumed) break;
    }
    host.reset();
    return run;
}

std::string Collapse(const std::string& trace) {
    std::string out;
    std::string_view rest = trace;
    std::string_view previous;
    size_t repeats = 0;
    auto flush = [&] {
        if (repeats == 0) return;
        out.append(previous);
        if (repeats > 1) out += " x" + std::to_string(repeats);
        out += '\n';
    };
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (repeats > 0 && line == previous) {
            ++repeats;
            continue;
        }
        flush();
        previous = line;
        repeats = 1;
    }
    flush();
    return out;
}

std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto line : lines) {
        out.append(line);
        out += '\n';
    }
    return out;
}

}  // namespace sheetstream::test
