// The host that the filter and position fuzz targets drive the filter with:
// the entry table, a document file in memory with the misbehaviours a host
// file shows, and output routines that fold every call into a trace while
// checking the break protocol call by call. Whatever the input, a broken
// rule aborts, so libFuzzer reports it as a crash with the input that did it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sheetstream/host.h"
#include "sheetstream/host.hpp"
#include "sheetstream/hostutil.h"

namespace sheetstream::fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// The entry table, taken once; a host reaches the filter only through it.
struct Entries {
    VwAllocProcFn AllocProc;
    VwFreeProcFn FreeProc;
    VwLocalUpFn LocalUp;
    VwSetUserFn SetUser;
    VwSetSoRtnFn SetSoRtn;
    VwGetDataFn GetData;
    VwSetDataFn SetData;
    VwStreamOpenFn StreamOpen;
    VwStreamSectionFn StreamSection;
    VwStreamReadFn StreamRead;
    VwStreamCloseFn StreamClose;

    // The filter linked into this program, as the host core attaches it.
    static const Library& Core() {
        static const Library library = [] {
            Library linked;
            Check(linked.Attach(&VwGetRtns, 0xFFFF), "the filter's entry table is incomplete");
            return linked;
        }();
        return library;
    }

    static const Entries& Get() {
        static const Entries entries = [] {
            const Library& core = Core();
            Entries e;
            e.AllocProc = core.Entry<VwAllocProcFn>(SsVwSlotAllocProc);
            e.FreeProc = core.Entry<VwFreeProcFn>(SsVwSlotFreeProc);
            e.LocalUp = core.Entry<VwLocalUpFn>(SsVwSlotLocalUp);
            e.SetUser = core.Entry<VwSetUserFn>(SsVwSlotSetUser);
            e.SetSoRtn = core.Entry<VwSetSoRtnFn>(SsVwSlotSetSoRtn);
            e.GetData = core.Entry<VwGetDataFn>(SsVwSlotGetData);
            e.SetData = core.Entry<VwSetDataFn>(SsVwSlotSetData);
            e.StreamOpen = core.Entry<VwStreamOpenFn>(SsVwSlotStreamOpen);
            e.StreamSection = core.Entry<VwStreamSectionFn>(SsVwSlotStreamSection);
            e.StreamRead = core.Entry<VwStreamReadFn>(SsVwSlotStreamRead);
            e.StreamClose = core.Entry<VwStreamCloseFn>(SsVwSlotStreamClose);
            return e;
        }();
        return entries;
    }
};

// The document as the host's file. A fresh one per block, as a host that
// reopens the file to resume does.
struct MemoryInput {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint64_t maxPiece = UINT64_MAX;  // most bytes one read hands out
    uint64_t failAt = UINT64_MAX;    // reads at or past this offset answer -1
    uint64_t overReport = 0;         // each read claims this many bytes more than it wrote
    uint64_t offset = 0;

    HostFile Handle() { return HostFile{this, &Read, &Seek}; }

    static int64_t Read(void* context, void* buffer, uint64_t size) {
        auto& in = *static_cast<MemoryInput*>(context);
        if (in.offset >= in.failAt) return -1;
        uint64_t n = in.size - in.offset;
        if (n > size) n = size;
        if (n > in.maxPiece) n = in.maxPiece;
        if (in.failAt != UINT64_MAX && n > in.failAt - in.offset) n = in.failAt - in.offset;
        std::memcpy(buffer, in.bytes + in.offset, n);
        in.offset += n;
        return n == 0 ? 0 : static_cast<int64_t>(n + in.overReport);
    }

    static int64_t Seek(void* context, uint64_t offset) {
        auto& in = *static_cast<MemoryInput*>(context);
        if (offset > in.size) return -1;
        in.offset = offset;
        return 0;
    }
};

// How the host answers breaks.
struct Answers {
    uint32_t stopEvery = 0;  // answer stopAnswer to every stopEvery-th cell break; 0: never
    uint16_t stopAnswer = 3;
    uint16_t endAnswer = 0;
};

// The host core's routines, bound to this host's checks: one host serves
// every block it makes, as the user words lead back to it from each.
class FuzzHost final : public Handler {
public:
    explicit FuzzHost(Answers answers) : answers_(answers) {}

    // A block set up as a host does: table reset, all 13 routines, user words.
    // Null when the heap refused the block.
    ProcBlock* NewBlock() {
        uint64_t local = 0;
        ProcBlock* proc = Routines<FuzzHost>::NewBlock(Entries::Core(), this, AllRoutineIds.data(),
                                                       AllRoutineIds.size(), 0x1234, &local);
        if (proc != nullptr) Check(local == 0x1234, "VwLocalUp did not store its value");
        return proc;
    }

    void SetAnswers(Answers answers) { answers_ = answers; }

    // What the calls are recorded into from now on; null records nothing.
    void RecordInto(std::string* sink) { sink_ = sink; }

    // Brackets one VwStreamRead: checks why it ended against what it sent.
    void BeginRead() {
        CheckUserWords();
        readEnded_ = false;
        readFailed_ = false;
        lastWasCellStop_ = false;
        previous_ = Event::None;
    }
    void EndRead(uint32_t result) {
        CheckUserWords();
        if (readFailed_) {
            Check(result == SsResultReadFailed, "a read that reported an error did not return 9");
        } else if (readEnded_) {
            Check(result == answers_.endAnswer, "a read that ended the document did not return the answer to it");
        } else {
            Check(lastWasCellStop_, "a read ended without an answer, the document's end or an error");
            Check(result == lastAnswer_, "a read stopped at a cell did not return the host's answer");
        }
    }
    bool ReadEnded() const { return readEnded_; }
    bool ReadFailed() const { return readFailed_; }
    bool StoppedAtCell() const { return !readEnded_ && !readFailed_ && lastWasCellStop_; }
    uint64_t Cells() const { return cells_; }

private:
    enum class Event { None, Text, TextBreak, Other };

    // The core drops a call whose words are not ours, or a run without its
    // units; any such call is a fault.
    static void CheckUserWords() {
        Check(strayRoutineCalls.load(std::memory_order_relaxed) == 0,
              "a host routine got the wrong second user word, or a text run without its units");
    }

    // Nothing may follow the document's end or an error within one read.
    void Note(Event event, const char* line, size_t lineBytes) {
        Check(!readEnded_, "a call after the document's end in the same read");
        Check(!readFailed_, "a call after the error report in the same read");
        if (sink_ != nullptr) sink_->append(line, lineBytes);
        previous_ = event;
        lastWasCellStop_ = false;
    }
    template <class... Values>
    void NoteValues(Event event, char kind, Values... values) {
        char line[1 + 8 * sizeof...(Values)];
        line[0] = kind;
        size_t at = 1;
        ((std::memcpy(line + at, &values, sizeof values), at += sizeof values), ...);
        Note(event, line, at);
    }

public:
    void Char(uint32_t code) override {
        Check(code <= 0xFFFF, "a character beyond one UTF-16 unit");
        NoteValues(Event::Other, 'c', code);
    }
    void Text(std::u16string_view text, uint32_t charSet) override {
        FuzzHost& host = *this;
        const SsChar16* units = text.data();
        const auto unitCount = static_cast<uint16_t>(text.size());
        Check(charSet == SsFilterCharSet, "a text run in another character set");
        host.NoteValues(Event::Text, 't', unitCount);
        if (unitCount > host.longestRun_) host.longestRun_ = unitCount;
        // Every unit is read, so a run longer than its buffer shows as an overflow.
        if (host.sink_ != nullptr && unitCount > 0) {
            host.sink_->append(reinterpret_cast<const char*>(units), unitCount * sizeof(SsChar16));
        } else {
            volatile SsChar16 sum = 0;
            for (uint16_t i = 0; i < unitCount; ++i) sum = static_cast<SsChar16>(sum + units[i]);
        }
    }
    void FormatCode(uint32_t code) override { NoteValues(Event::Other, 'f', code); }
    uint16_t Break(uint32_t breakType, uint32_t zero) override {
        FuzzHost& host = *this;
        Check(zero == 0, "a break with a non-zero second argument");
        const Event before = host.previous_;
        host.NoteValues(breakType == SsBreakText ? Event::TextBreak : Event::Other, 'b', breakType);
        const uint32_t longestRun = host.longestRun_;
        host.longestRun_ = 0;
        switch (breakType) {
            case SsBreakText:
                host.longestTextRun_ = longestRun;
                return 0;
            case SsBreakCell: {
                Check(before == Event::TextBreak, "a cell break not right after a text break");
                // A cell's text goes out straight from the block's buffer.
                Check(host.longestTextRun_ <= SsTextBufferUnits, "a cell's text run longer than the text buffer");
                ++host.cells_;
                const Answers& a = host.answers_;
                host.lastAnswer_ = (a.stopEvery != 0 && host.cells_ % a.stopEvery == 0) ? a.stopAnswer : 0;
                host.lastWasCellStop_ = host.lastAnswer_ != 0;
                return host.lastAnswer_;
            }
            case SsBreakDocument:
                host.readEnded_ = true;
                return host.answers_.endAnswer;
            default:
                Fail("a break of a type the filter does not send");
        }
    }
    void DeclareSection(uint32_t a, uint32_t b, uint32_t c) override {
        Check(a == 0 && b == 0 && c == 0, "a section declared with non-zero arguments");
        NoteValues(Event::Other, 's', a);
    }
    void ReportError(uint32_t error) override {
        Check(error == SsErrorReadFailed, "an error other than 9 reported");
        NoteValues(Event::Other, 'e', error);
        readFailed_ = true;
    }
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) override {
        uint32_t value = 0xFFFFFFFF;
        if (data != nullptr) std::memcpy(&value, data, sizeof value);
        NoteValues(Event::Other, 'o', tagType, tagId, value);
    }
    void CloseTag(uint32_t tagType, uint32_t tagId) override { NoteValues(Event::Other, 'x', tagType, tagId); }
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) override {
        NoteValues(Event::Other, 'a', a, b, formatId);
    }
    void Value(uint32_t kind, uint32_t zero, const void* value) override {
        Check(value != nullptr, "a value without its bytes");
        uint64_t bits = 0;
        if (kind == SsValueInt32) {
            uint32_t number;
            std::memcpy(&number, value, sizeof number);
            bits = number;
        } else if (kind == SsValueDouble) {
            std::memcpy(&bits, value, sizeof bits);
        } else {
            Fail("a value of a kind the filter does not send");
        }
        NoteValues(Event::Other, 'v', kind, zero, bits);
    }
    void SetCharSet(uint32_t charSet) override { NoteValues(Event::Other, 'h', charSet); }
    void SpecialCode(uint32_t code) override { NoteValues(Event::Other, 'p', code); }
    void DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer) override {
        NoteValues(Event::Other, 'd', a, b, c, static_cast<uint32_t>(pointer != nullptr));
    }

private:

    Answers answers_;
    std::string* sink_ = nullptr;
    Event previous_ = Event::None;
    uint64_t cells_ = 0;
    uint32_t longestRun_ = 0;      // of the text runs since the last break
    uint32_t longestTextRun_ = 0;  // of those before the last text break
    uint16_t lastAnswer_ = 0;
    bool lastWasCellStop_ = false;
    bool readEnded_ = false;
    bool readFailed_ = false;
};

// A trace as readable lines, for the report when two traces differ.
inline std::string Describe(const std::string& trace) {
    std::string out;
    size_t at = 0;
    auto word = [&](size_t bytes) {
        uint64_t value = 0;
        if (at + bytes <= trace.size()) std::memcpy(&value, trace.data() + at, bytes);
        at += bytes;
        return value;
    };
    char line[160];
    while (at < trace.size()) {
        const char kind = trace[at++];
        switch (kind) {
            case 't': {
                const auto count = static_cast<uint16_t>(word(2));
                std::string text;
                for (uint16_t i = 0; i < count; ++i) {
                    const auto unit = static_cast<uint16_t>(word(2));
                    if (unit >= 0x20 && unit < 0x7F) {
                        text += static_cast<char>(unit);
                    } else {
                        std::snprintf(line, sizeof line, "\\u%04X", unit);
                        text += line;
                    }
                }
                out += "text " + std::to_string(count) + " \"" + text + "\"\n";
                continue;
            }
            case 'c': std::snprintf(line, sizeof line, "char U+%04X", static_cast<unsigned>(word(4))); break;
            case 'b': std::snprintf(line, sizeof line, "break %u", static_cast<unsigned>(word(4))); break;
            case 'e': std::snprintf(line, sizeof line, "error %u", static_cast<unsigned>(word(4))); break;
            case 's': std::snprintf(line, sizeof line, "section"); word(4); break;
            case 'h': std::snprintf(line, sizeof line, "charset 0x%X", static_cast<unsigned>(word(4))); break;
            case 'f': std::snprintf(line, sizeof line, "formatcode %u", static_cast<unsigned>(word(4))); break;
            case 'p': std::snprintf(line, sizeof line, "special 0x%X", static_cast<unsigned>(word(4))); break;
            case 'o': {
                const auto type = word(4), id = word(4), data = word(4);
                std::snprintf(line, sizeof line, "open 0x%X %u data=%u", static_cast<unsigned>(type),
                              static_cast<unsigned>(id), static_cast<unsigned>(data));
                break;
            }
            case 'x': {
                const auto type = word(4), id = word(4);
                std::snprintf(line, sizeof line, "close 0x%X %u", static_cast<unsigned>(type), static_cast<unsigned>(id));
                break;
            }
            case 'a': {
                const auto a = word(4), b = word(4), id = word(4);
                std::snprintf(line, sizeof line, "apply %u %u 0x%X", static_cast<unsigned>(a), static_cast<unsigned>(b),
                              static_cast<unsigned>(id));
                break;
            }
            case 'v': {
                const auto kindOf = word(4), zero = word(4), bits = word(8);
                std::snprintf(line, sizeof line, "value %u %u 0x%llX", static_cast<unsigned>(kindOf),
                              static_cast<unsigned>(zero), static_cast<unsigned long long>(bits));
                break;
            }
            case 'd': {
                const auto a = word(4), b = word(4), c = word(4), pointer = word(4);
                std::snprintf(line, sizeof line, "datesetup %u %u %u %s", static_cast<unsigned>(a), static_cast<unsigned>(b),
                              static_cast<unsigned>(c), pointer != 0 ? "pointer" : "null");
                break;
            }
            default: std::snprintf(line, sizeof line, "? %d", kind); break;
        }
        out += line;
        out += '\n';
    }
    return out;
}

// Two traces that must be equal: on a difference both go to stderr first.
inline void CheckSame(const std::string& got, const std::string& want, const char* what) {
    if (got == want) return;
    std::fprintf(stderr, "---- got\n%s---- expected\n%s----\n", Describe(got).c_str(), Describe(want).c_str());
    Fail(what);
}

// Every allocation the filter and the reader made for one input was given
// back: a block closed and freed leaves nothing behind, whatever it read.
class HeapBalance {
public:
    HeapBalance() { SsHeapGetCounts(&before_); }
    void CheckBalanced() const {
        SsHeapCounts after;
        SsHeapGetCounts(&after);
        Check(after.allocations - before_.allocations == after.frees - before_.frees,
              "allocations and frees differ after the blocks were freed");
    }

private:
    SsHeapCounts before_;
};

}  // namespace sheetstream::fuzz

#include "replay_main.h"
