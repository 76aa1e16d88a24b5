// The test host: loads the built filter with dlopen() as a real host does,
// installs a recorder for each of the 13 output routines, answers breaks from
// a script, and renders every call as one line of a readable trace
// (`text "Sheet1"`, `break 11 -> 0`), so tests compare whole traces as text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sheetstream/host.h"
#include "sheetstream/host.hpp"
#include "sheetstream/trace.hpp"
#include "support/memory_file.h"

namespace sheetstream::test {

// The filter library and its entry table, loaded once per test program.
struct Filter {
    static const Filter& Get();
    // The same filter as the host core loads it.
    static const Library& Core();
    void* Symbol(const char* name) const;

    void* handle = nullptr;
    std::array<SsVwSlot, SsVwRoutineSlots> rtns{};
    VwGetRtnsFn GetRtns = nullptr;
    VwGetInfoFn GetInfo = nullptr;
    VwAllocProcFn AllocProc = nullptr;
    VwFreeProcFn FreeProc = nullptr;
    VwLocalUpFn LocalUp = nullptr;
    VwLocalDownFn LocalDown = nullptr;
    VwSetUserFn SetUser = nullptr;
    VwSetSoRtnFn SetSoRtn = nullptr;
    VwGetDataFn GetData = nullptr;
    VwSetDataFn SetData = nullptr;
    VwStreamOpenFn StreamOpen = nullptr;
    VwStreamSectionFn StreamSection = nullptr;
    VwStreamReadFn StreamRead = nullptr;
    VwStreamCloseFn StreamClose = nullptr;
    SoRoutine Dummy = nullptr;
};

// Every routine identifier the filter calls, for hosts that install all.
using sheetstream::AllRoutineIds;

class RecordingHost final : private trace::LineSink, private Handler {
public:
    using BreakAnswer = std::function<uint16_t(uint32_t breakType)>;

    // Allocates a block, resets its table and installs the routines listed
    // (all 13 by default) and the user words.
    explicit RecordingHost(std::vector<int16_t> routineIds = {AllRoutineIds.begin(), AllRoutineIds.end()});
    ~RecordingHost() override;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The most recently made host still alive, for stand-ins that record
    // into the same trace (a scripted reader, say).
    static RecordingHost* Current();

    ProcBlock* Block() const { return block_.Raw(); }
    void SetBreakAnswer(BreakAnswer answer) { answer_ = std::move(answer); }
    void SetRecording(bool on) { recording_ = on; }

    uint32_t Open();
    uint32_t Section(HostFile* file);
    uint32_t Read();
    void Close();
    // The rest of the document in a new block on `file`, a new handle of
    // it, as a host that kept only the position record does (the host
    // core's BasicBlock::ResumeInNewBlock); the set-up is not recorded.
    // False when the new block could not be had or started.
    bool ResumeInNewBlock(HostFile* file, const PositionData& record);

    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Trace() const;
    void ClearTrace() { lines_.clear(); }

    bool DocumentEnded() const { return block_.DocumentEnded(); }
    bool ErrorReported() const { return block_.ErrorReported(); }
    uint64_t BadUserWordCalls() const;

    // One line of the trace; stand-ins add theirs here.
    void Record(std::string line);

private:
    void Line(std::string line) override { Record(std::move(line)); }
    uint16_t Break(uint32_t breakType, uint32_t) override { return answer_ ? answer_(breakType) : 0; }

    sheetstream::Block block_;
    trace::TraceHandler trace_;
    BreakAnswer answer_;
    std::vector<std::string> lines_;
    bool recording_ = true;
    // Calls the block dropped for carrying words not its own, when made.
    uint64_t strayAtStart_ = 0;
    uint64_t strayRecorded_ = 0;
};

struct RunOptions {
    // Answer non-zero (3) to every type-11 break and call again, as a host
    // that reads one cell per chunk does.
    bool stopAfterEveryCell = false;
    // Between chunks, copy the position record out and resume in a new block
    // on a new handle of the same file.
    bool resumeInFreshBlock = false;
    // Mark the properties done before the section start, as a host that put
    // a position record back does, so the property pass does not run.
    bool skipPropertyPass = false;
    // Answer to the type-2 break at the end of the document.
    uint16_t documentEndAnswer = 0;
    // Keep the answers in `break` lines; off, traces of chunked and plain
    // runs compare equal.
    bool showAnswers = true;
    MemoryFileOptions file;
    std::vector<int16_t> routineIds{AllRoutineIds.begin(), AllRoutineIds.end()};
};

struct DocumentRun {
    uint32_t openResult = 0;
    uint32_t sectionResult = 0;
    std::vector<uint32_t> readResults;
    std::vector<std::string> lines;
    std::string Trace() const;
    // The trace from the first VwStreamRead on, without the properties.
    std::string ReadTrace() const;
    size_t readStart = 0;
};

// Runs one document through the whole protocol: open, section, reads until
// the end of the document or a reported error, close.
DocumentRun ReadDocument(std::string_view bytes, const RunOptions& options = {});

// Joins runs of identical lines into "line x13".
std::string Collapse(const std::string& trace);

// Lines joined with newlines, for building expected traces.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace sheetstream::test
