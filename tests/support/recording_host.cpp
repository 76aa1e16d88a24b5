// The recording test host.
#include "support/recording_host.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/trace_format.h"
#include "support/text.h"

namespace sheetstream::test {

namespace {

constexpr uint64_t HostMagic = 0x5353'484F'5354'0001ull;

using cli::trace::Double;
using cli::trace::Hex;
using cli::trace::Number;
using cli::trace::TagName;

// The first user word is the host itself; a wrong one is recorded.
RecordingHost* HostOf(uint64_t user1, uint64_t user2) {
    auto* host = reinterpret_cast<RecordingHost*>(user1);
    host->CheckUserWords(user1, user2);
    return host;
}

void OnEmitChar(uint32_t code, uint64_t u1, uint64_t u2) {
    std::string line = "char ";
    if (code >= 0x20 && code < 0x7F && code != '\'' && code != '\\') {
        line += '\'';
        line += static_cast<char>(code);
        line += '\'';
    } else {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", code);
        line += buffer;
    }
    HostOf(u1, u2)->Record(std::move(line));
}

void OnEmitText(const SsChar16* units, uint16_t unitCount, uint32_t charSet, uint64_t u1, uint64_t u2) {
    std::string line = "text " + Quote(std::u16string_view(units, unitCount));
    if (charSet != SsFilterCharSet) line += " charset=" + Hex(charSet);
    HostOf(u1, u2)->Record(std::move(line));
}

void OnEmitFormatCode(uint32_t code, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("formatcode " + Number(code));
}

uint16_t OnEmitBreak(uint32_t breakType, uint32_t zero, uint64_t u1, uint64_t u2) {
    RecordingHost* host = HostOf(u1, u2);
    const uint16_t answer = host->Answer(breakType);
    std::string line = "break " + Number(breakType);
    if (zero != 0) line += " second=" + Number(zero);
    host->Record(line + " -> " + std::to_string(answer));
    return answer;
}

void OnDeclareSection(uint32_t a, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("section " + Number(a) + " " + Number(b) + " " + Number(c));
}

void OnReportError(uint32_t error, uint64_t u1, uint64_t u2) {
    RecordingHost* host = HostOf(u1, u2);
    host->NoteError();
    host->Record("error " + Number(error));
}

void OnOpenTag(uint32_t tagType, uint32_t tagId, const void* data, uint64_t u1, uint64_t u2) {
    std::string line = "open " + TagName(tagType) + " " + Number(tagId) + " data=";
    if (data == nullptr) {
        line += "null";
    } else {
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        line += Number(value);
    }
    HostOf(u1, u2)->Record(std::move(line));
}

void OnCloseTag(uint32_t tagType, uint32_t tagId, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("close " + TagName(tagType) + " " + Number(tagId));
}

void OnApplyFormat(uint32_t a, uint32_t b, uint32_t formatId, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("apply " + Number(a) + " " + Number(b) + " " + Number(formatId));
}

void OnEmitValue(uint32_t kind, uint32_t zero, const void* value, uint64_t u1, uint64_t u2) {
    std::string line = "value ";
    if (kind == SsValueInt32 && value != nullptr) {
        int32_t number;
        std::memcpy(&number, value, sizeof number);
        line += "int " + std::to_string(number);
    } else if (kind == SsValueDouble && value != nullptr) {
        double number;
        std::memcpy(&number, value, sizeof number);
        line += "double " + Double(number);
    } else {
        line += "kind=" + Number(kind) + (value == nullptr ? " null" : "");
    }
    if (zero != 0) line += " second=" + Number(zero);
    HostOf(u1, u2)->Record(std::move(line));
}

void OnSetCharSet(uint32_t charSet, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("charset " + Hex(charSet));
}

void OnEmitSpecialCode(uint32_t code, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("special " + Hex(code));
}

void OnDateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer, uint64_t u1, uint64_t u2) {
    HostOf(u1, u2)->Record("datesetup " + Number(a) + " " + Number(b) + " " + Number(c) +
                           (pointer == nullptr ? " null" : " pointer"));
}

template <class F>
SoRoutine AsRoutine(F* routine) {
    return reinterpret_cast<SoRoutine>(routine);
}

SoRoutine RecorderFor(int16_t identifier) {
    switch (identifier) {
        case SsIdEmitChar: return AsRoutine(&OnEmitChar);
        case SsIdEmitText: return AsRoutine(&OnEmitText);
        case SsIdEmitFormatCode: return AsRoutine(&OnEmitFormatCode);
        case SsIdEmitBreak: return AsRoutine(&OnEmitBreak);
        case SsIdDeclareSection: return AsRoutine(&OnDeclareSection);
        case SsIdReportError: return AsRoutine(&OnReportError);
        case SsIdOpenTag: return AsRoutine(&OnOpenTag);
        case SsIdCloseTag: return AsRoutine(&OnCloseTag);
        case SsIdApplyFormat: return AsRoutine(&OnApplyFormat);
        case SsIdEmitValue: return AsRoutine(&OnEmitValue);
        case SsIdSetCharSet: return AsRoutine(&OnSetCharSet);
        case SsIdEmitSpecialCode: return AsRoutine(&OnEmitSpecialCode);
        case SsIdDateSetup: return AsRoutine(&OnDateSetup);
        default: return nullptr;
    }
}

template <class F>
F EntryAt(const Filter& filter, int slot) {
    return reinterpret_cast<F>(filter.rtns[slot]);
}

}  // namespace

const std::array<int16_t, 13> AllRoutineIds = {
    SsIdEmitChar,  SsIdEmitText,   SsIdEmitFormatCode, SsIdEmitBreak, SsIdDeclareSection,
    SsIdReportError, SsIdOpenTag,  SsIdCloseTag,       SsIdApplyFormat, SsIdEmitValue,
    SsIdSetCharSet, SsIdEmitSpecialCode, SsIdDateSetup};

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
        f.Dummy = reinterpret_cast<SoRoutine>(f.rtns[SsVwSlotDummy]);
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

namespace {
RecordingHost* currentHost = nullptr;
}  // namespace

RecordingHost* RecordingHost::Current() { return currentHost; }

RecordingHost::RecordingHost(std::vector<int16_t> routineIds) {
    currentHost = this;
    const Filter& filter = Filter::Get();
    block_ = filter.AllocProc();
    if (block_ == nullptr) {
        std::fprintf(stderr, "VwAllocProc failed\n");
        std::abort();
    }
    uint64_t local = 0;
    filter.LocalUp(0, &local, block_);
    for (int16_t id : routineIds) filter.SetSoRtn(id, RecorderFor(id), block_);
    filter.SetUser(reinterpret_cast<uint64_t>(this), HostMagic, block_);
}

RecordingHost::~RecordingHost() {
    const Filter& filter = Filter::Get();
    filter.StreamClose(nullptr, block_);
    filter.FreeProc(block_);
    if (currentHost == this) currentHost = nullptr;
}

uint32_t RecordingHost::Open() { return Filter::Get().StreamOpen(nullptr, nullptr, nullptr, nullptr, block_); }
uint32_t RecordingHost::Section(HostFile* file) { return Filter::Get().StreamSection(file, block_); }
uint32_t RecordingHost::Read() { return Filter::Get().StreamRead(nullptr, block_); }
void RecordingHost::Close() { Filter::Get().StreamClose(nullptr, block_); }

std::string RecordingHost::Trace() const {
    std::string trace;
    for (const auto& line : lines_) trace += line + "\n";
    return trace;
}

void RecordingHost::Record(std::string line) {
    if (recording_) lines_.push_back(std::move(line));
}

bool RecordingHost::CheckUserWords(uint64_t user1, uint64_t user2) {
    if (user1 == reinterpret_cast<uint64_t>(this) && user2 == HostMagic) return true;
    ++badUserWords_;
    Record("BAD USER WORDS");
    return false;
}

uint16_t RecordingHost::Answer(uint32_t breakType) {
    if (breakType == SsBreakDocument) documentEnded_ = true;
    return answer_ ? answer_(breakType) : 0;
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
        // handle, section started, then the record put back.
        PositionData record;
        filter.GetData(&record, host->Block());
        host.reset();
        file = std::make_unique<MemoryFile>(std::string(bytes), options.file);
        host = std::make_unique<RecordingHost>(options.routineIds);
        host->SetBreakAnswer(answer);
        host->SetRecording(false);
        if (host->Open() != SsResultOk) break;
        // With the record's propertiesDone in place the section start skips
        // the property pass; it then stores the document's start, so the
        // record goes back once more afterwards.
        filter.SetData(&record, host->Block());
        if (host->Section(file->Handle()) != SsResultOk) break;
        filter.SetData(&record, host->Block());
        host->SetRecording(true);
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
