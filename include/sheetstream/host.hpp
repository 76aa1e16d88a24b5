/* The host core, header-only, C++17: every host in the repository (the CLI,
 * the Python extension, the counting, recording and fuzz hosts) stands on it.
 *
 *   host.hpp      the loaded library and its entry table (Library), one proc
 *                 block with the thirteen routines installed (BasicBlock<H>),
 *                 and the read protocol: open, section, chunked reads resumed
 *                 from the position record, close (Convert; or Begin, Step
 *                 and Finish for a host that returns between reads).
 *   document.hpp  Recognizer<Sink>: runs, units and breaks to properties,
 *                 sheet names, cells and headers or footers.
 *   outcome.hpp   what an outcome is called, its exit code and its message:
 *                 one table for every host.
 *   trace.hpp     the one trace formatter: a line per routine call.
 *   text.hpp      UTF-16 to UTF-8, line escaping and JSON strings, on blocks.
 *
 * A host that prints or collects:
 *
 *   struct Cells : sheetstream::DocumentSink {  // or any class with these members
 *       void OnSheet(std::u16string_view name) override { ... }
 *       void OnCell(std::u16string_view text) override { ... }
 *       ...
 *   };
 *   sheetstream::Library library(path);           // check library.Loaded()
 *   sheetstream::Block block(library);            // once per thread, reused
 *   Cells cells;
 *   sheetstream::Recognizer<sheetstream::DocumentSink> recognizer(cells);
 *   const sheetstream::Outcome outcome = block.Convert(file, recognizer);
 *   recognizer.EndDocument();
 *
 * Block calls its Handler through virtual methods. A host on the hot path
 * names its final handler class instead, BasicBlock<CountingHandler>, and
 * every call from the filter is bound at compile time; a sink that keeps no
 * text gives the recognizer a tally for Text (see UnitTally).
 *
 * Nothing here throws. Library and BasicBlock allocate only the path and
 * the reason a load failed; a Recognizer's text buffers grow to the longest
 * text it has held and are then reused; what a sink does is its own affair.
 * text.hpp converts with Highway when SHEETSTREAM_HOST_SIMD is 1 (the build
 * must then name an instruction set, -mssse3 or better on x86-64), and with
 * 64-bit word steps otherwise. */
#ifndef SHEETSTREAM_HOST_HPP
#define SHEETSTREAM_HOST_HPP

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"

namespace sheetstream {

// Every slot the filter fills is written from this version of the entry
// interface on; older versions leave slots 18 to 33 as the host had them.
constexpr uint16_t HostInterfaceVersion = 30;

// What VwGetInfo answers. `numbers` holds every numeric item by its number
// (items 8 and 9 are text and stay 0 there).
struct FilterFacts {
    uint16_t positionDataBytes = 0;  // item 1
    uint16_t soRtnsOffset = 0;       // item 2
    std::string buildDate;           // item 8, "Mmm dd yyyy"
    std::string buildTime;           // item 9, "hh:mm:ss"
    std::array<uint32_t, SsInfoLastItem + 1> numbers{};
};

// The filter library, loaded with dlopen and reached only through the entry
// table that VwGetRtns fills. Move-only; unloads when destroyed, so it must
// outlive every Block made from it.
class Library {
public:
    Library() = default;
    explicit Library(const char* path) { Load(path); }
    ~Library() { Unload(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    Library(Library&& other) noexcept { *this = std::move(other); }
    Library& operator=(Library&& other) noexcept {
        if (this != &other) {
            Unload();
            handle_ = std::exchange(other.handle_, nullptr);
            attached_ = std::exchange(other.attached_, false);
            getReport_ = std::exchange(other.getReport_, nullptr);
            setRecovery_ = std::exchange(other.setRecovery_, nullptr);
            getRecoveries_ = std::exchange(other.getRecoveries_, nullptr);
            rtns_ = other.rtns_;
            path_ = std::move(other.path_);
            error_ = std::move(other.error_);
        }
        return *this;
    }

    // False, with the reason in Error(), when the file cannot be loaded or is
    // not a filter whose block layout matches these headers. The reason from
    // dlopen names the file itself; the others do not.
    bool Load(const char* path) {
        Unload();
        error_.clear();
        path_ = path;
        handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) return Fail(dlerror());
        void* symbol = dlsym(handle_, "VwGetRtns");
        if (symbol == nullptr) return Fail("it does not export VwGetRtns, so it is no filter");
        if (!Attach(reinterpret_cast<VwGetRtnsFn>(symbol), HostInterfaceVersion)) return false;
        FindReport(handle_);
        return true;
    }

    // The filter linked into this program (the WebAssembly module, the
    // benchmarks), attached once on first use and kept for the program's
    // life. Only a program that links the filter may call it.
    static const Library& Linked() {
        static const Library library = [] {
            Library linked;
            linked.Attach(&VwGetRtns);
            return linked;
        }();
        return library;
    }

    // A filter linked into this program (the fuzz targets): the same checks
    // on the table its VwGetRtns fills, with nothing to unload.
    bool Attach(VwGetRtnsFn getRtns, uint16_t interfaceVersion = HostInterfaceVersion) {
        error_.clear();
        rtns_.fill(SsVwSlot{});
        getRtns(rtns_.data(), interfaceVersion);
        attached_ = true;
#if defined(__EMSCRIPTEN__)
        // One static module, where dlsym finds nothing: the names are linked.
        getReport_ = &SsReaderGetReport;
        setRecovery_ = &SsReaderSetRecovery;
        getRecoveries_ = &SsReaderGetRecoveries;
#else
        FindReport(RTLD_DEFAULT);
#endif
        for (int slot = SsVwSlotStreamOpen; slot <= SsVwSlotStreamClose; ++slot) {
            if (rtns_[slot].routine == nullptr) return Fail("its entry table has an empty slot");
        }
        // A host compiled against these headers indexes the block by these
        // numbers; a filter built with another layout would be written over.
        if (Number(SsInfoPositionDataSize) != sizeof(PositionData) ||
            Number(SsInfoSoRtnsOffset) != offsetof(ProcBlock, SoRtns)) {
            return Fail("its proc block layout differs from the one these headers describe");
        }
        return true;
    }

    bool Loaded() const { return attached_; }

    // The reader's report and recovery switch, from the utility library the
    // filter reads through; a host library without them has neither, and
    // these answer false.
    bool ReaderReport(void* readerContext, SsReaderReport& report) const {
        if (getReport_ == nullptr) return false;
        return getReport_(readerContext, &report) == SsReaderOk;
    }
    // The first recoveries placed, up to `capacity`; how many were filled.
    uint32_t ReaderRecoveries(void* readerContext, SsReaderRecovery* list, uint32_t capacity) const {
        uint32_t kept = 0;
        if (getRecoveries_ == nullptr || getRecoveries_(readerContext, list, capacity, &kept) != SsReaderOk) return 0;
        return kept < capacity ? kept : capacity;
    }
    bool SetReaderRecovery(void* readerContext, bool allowed) const {
        if (setRecovery_ == nullptr) return false;
        return setRecovery_(readerContext, allowed ? 1 : 0) == SsReaderOk;
    }
    const std::string& Path() const { return path_; }
    const std::string& Error() const { return error_; }

    template <class Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(rtns_[slot].routine);
    }

    FilterFacts Facts() const {
        FilterFacts facts;
        for (uint16_t item = 1; item <= SsInfoLastItem; ++item) {
            if (item == SsInfoBuildDate || item == SsInfoBuildTime) continue;
            facts.numbers[item] = Number(item);
        }
        facts.positionDataBytes = static_cast<uint16_t>(facts.numbers[SsInfoPositionDataSize]);
        facts.soRtnsOffset = static_cast<uint16_t>(facts.numbers[SsInfoSoRtnsOffset]);
        facts.buildDate = Text(SsInfoBuildDate);
        facts.buildTime = Text(SsInfoBuildTime);
        return facts;
    }

private:
    // Items 1 to 7, 10 and 11 are 16-bit, 12 and 13 32-bit; a zeroed buffer
    // reads either width correctly on a little-endian machine only, so the
    // width is chosen by item.
    uint32_t Number(uint16_t item) const {
        alignas(8) unsigned char buffer[16] = {};
        if (Entry<VwGetInfoFn>(SsVwSlotGetInfo)(buffer, item) == 0) return 0;
        if (item >= 12) {
            uint32_t value;
            std::memcpy(&value, buffer, sizeof value);
            return value;
        }
        uint16_t value;
        std::memcpy(&value, buffer, sizeof value);
        return value;
    }

    std::string Text(uint16_t item) const {
        char buffer[16] = {};
        if (Entry<VwGetInfoFn>(SsVwSlotGetInfo)(buffer, item) == 0) return {};
        buffer[sizeof buffer - 1] = '\0';
        return buffer;
    }

    bool Fail(const char* why) {
        error_ = why != nullptr ? why : "it cannot be loaded";
        Unload();
        return false;
    }

    void Unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
        attached_ = false;
        getReport_ = nullptr;
        setRecovery_ = nullptr;
        getRecoveries_ = nullptr;
    }

    // Looked up through the filter's own handle, which searches the
    // libraries it was linked with, so a host need not link them itself.
    void FindReport(void* handle) {
        getReport_ = reinterpret_cast<GetReportFn>(dlsym(handle, "SsReaderGetReport"));
        setRecovery_ = reinterpret_cast<SetRecoveryFn>(dlsym(handle, "SsReaderSetRecovery"));
        getRecoveries_ = reinterpret_cast<GetRecoveriesFn>(dlsym(handle, "SsReaderGetRecoveries"));
    }

    using GetReportFn = uint16_t (*)(void*, SsReaderReport*);
    using SetRecoveryFn = uint16_t (*)(void*, uint32_t);
    using GetRecoveriesFn = uint16_t (*)(void*, SsReaderRecovery*, uint32_t, uint32_t*);
    void* handle_ = nullptr;
    bool attached_ = false;
    GetReportFn getReport_ = nullptr;
    SetRecoveryFn setRecovery_ = nullptr;
    GetRecoveriesFn getRecoveries_ = nullptr;
    std::array<SsVwSlot, SsVwRoutineSlots> rtns_{};
    std::string path_;
    std::string error_;
};

// The host's side: one virtual method per routine the filter calls, with the
// user words already taken off. Pointers are valid only during the call.
// Break is the one that answers: for a cell break (11), non-zero ends the
// read after that cell; for the document break (2) the answer becomes the
// read's result.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void Char(uint32_t /*code*/) {}
    virtual void Text(std::u16string_view /*units*/, uint32_t /*charSet*/) {}
    virtual void FormatCode(uint32_t /*code*/) {}
    virtual uint16_t Break(uint32_t /*breakType*/, uint32_t /*second*/) { return 0; }
    virtual void DeclareSection(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/) {}
    virtual void ReportError(uint32_t /*error*/) {}
    virtual void OpenTag(uint32_t /*tagType*/, uint32_t /*tagId*/, const void* /*data*/) {}
    virtual void CloseTag(uint32_t /*tagType*/, uint32_t /*tagId*/) {}
    virtual void ApplyFormat(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*formatId*/) {}
    virtual void Value(uint32_t /*valueKind*/, uint32_t /*second*/, const void* /*value*/) {}
    virtual void SetCharSet(uint32_t /*charSet*/) {}
    virtual void SpecialCode(uint32_t /*code*/) {}
    virtual void DateSetup(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, const void* /*pointer*/) {}

    // Not filter calls: what the host itself did, for hosts that log it.
    // `entry` is "VwStreamOpen", "VwStreamSection" or "VwStreamRead".
    virtual void Entered(const char* /*entry*/, uint32_t /*result*/) {}
    // Between two reads the position record went out with VwGetData and
    // back with VwSetData; the record may be changed here before it goes back.
    virtual void PositionCopied(PositionData& /*record*/) {}
    // Asked before each further read; false abandons the document.
    virtual bool KeepReading() { return true; }
};

// How one document went.
struct Outcome {
    enum class Stage : uint8_t {
        Done,           // the document's end was reached
        NoBlock,        // VwAllocProc had no memory
        OpenFailed,     // VwStreamOpen refused (461: no memory for the text buffer)
        SectionFailed,  // VwStreamSection refused (18: the reader could not start)
        ReadFailed,     // the filter reported a reader failure (error 9)
        Stopped,        // a read ended before the end with no cause the host gave
        Abandoned       // the handler's KeepReading answered false
    };
    Stage stage = Stage::Done;
    uint32_t code = 0;   // the result of the routine that ended the document
    uint32_t reads = 0;  // VwStreamRead calls made
    // The reader's report, once the section was started: why and where it
    // failed, and the damaged spots it read past. False: the utility
    // library gives none.
    bool reported = false;
    SsReaderReport report{};
    // The first of the damaged spots placed (report.recoveryCount counts
    // them all): recoveriesKept of them.
    uint32_t recoveriesKept = 0;
    std::array<SsReaderRecovery, SsReaderKeptRecoveries> recoveries{};
    bool Ok() const { return stage == Stage::Done; }
};

// A reason of the reader's report as hosts name it in their output:
// "mismatched-end-tag", "bare-ampersand"; "" for SsReasonNone.
inline const char* ReaderReasonName(uint32_t reason) {
    switch (reason) {
        case SsReasonNone: return "";
        case SsReasonUnexpectedEnd: return "unexpected-end";
        case SsReasonMismatchedEndTag: return "mismatched-end-tag";
        case SsReasonBadCharacter: return "bad-character";
        case SsReasonBadReference: return "bad-reference";
        case SsReasonUndeclaredEntity: return "undeclared-entity";
        case SsReasonMalformedMarkup: return "malformed-markup";
        case SsReasonLimitReached: return "limit-reached";
        case SsReasonReadError: return "read-error";
        case SsReasonUnsupportedEncoding: return "unsupported-encoding";
        case SsReasonRefusedPosition: return "refused-position";
        case SsReasonMarkContradicts: return "mark-contradicts-declaration";
        case SsReasonBareAmpersand: return "bare-ampersand";
        case SsReasonHtmlEntity: return "html-entity";
        case SsReasonUndeclaredPrefix: return "undeclared-prefix";
        case SsReasonMarkOverDeclaration: return "mark-over-declaration";
        case SsReasonHalfUnit: return "half-unit";
        default: return "unknown";
    }
}

struct ConvertOptions {
    // Off: stop after the section start, which has emitted the properties.
    bool sheetText = true;
    // Off: the reader fails where it would read past a damaged spot.
    bool recoveries = true;
};

// Every routine identifier the filter calls, for hosts that install all.
inline constexpr std::array<int16_t, 13> AllRoutineIds = {
    SsIdEmitChar,    SsIdEmitText, SsIdEmitFormatCode, SsIdEmitBreak,   SsIdDeclareSection,
    SsIdReportError, SsIdOpenTag,  SsIdCloseTag,       SsIdApplyFormat, SsIdEmitValue,
    SsIdSetCharSet,  SsIdEmitSpecialCode, SsIdDateSetup};

// Calls the routines dropped, in this process: those that came with a second
// user word not ours (acting on them would write through a stray pointer),
// and text runs that claim units without a pointer to them. A test host
// shows the count so that the fault is not hidden.
inline std::atomic<uint64_t> strayRoutineCalls{0};

// The thirteen routines as trampolines into an object of type T: the first
// user word is the object, the second marks the call as ours. Any T with
// Handler's call methods will do; they are bound at compile time. Hosts
// that own their proc blocks install these themselves; the others take a
// BasicBlock, which installs them into its own block.
template <class T>
class Routines {
public:
    static constexpr uint64_t UserMagic = 0x7373'686F'7374'0001ull;

    // Installs the routines named (all by default) into a block whose table
    // the caller has reset, and the user words that lead back to `target`.
    static void Install(const Library& library, ProcBlock* proc, T* target, const int16_t* routineIds = AllRoutineIds.data(),
                        size_t routineCount = AllRoutineIds.size()) {
        const auto setRoutine = library.template Entry<VwSetSoRtnFn>(SsVwSlotSetSoRtn);
        for (size_t i = 0; i < routineCount; ++i) {
            const SoRoutine routine = RoutineFor(routineIds[i]);
            if (routine != nullptr) setRoutine(routineIds[i], routine, proc);
        }
        library.template Entry<VwSetUserFn>(SsVwSlotSetUser)(reinterpret_cast<uint64_t>(target), UserMagic, proc);
    }

    // A new block with its table reset and the routines installed; null when
    // the filter had no memory for it. `localWord` goes to VwLocalUp, which
    // hands it back through `localOut` when that is not null.
    static ProcBlock* NewBlock(const Library& library, T* target, const int16_t* routineIds = AllRoutineIds.data(),
                               size_t routineCount = AllRoutineIds.size(), uint64_t localWord = 0,
                               uint64_t* localOut = nullptr) {
        ProcBlock* proc = library.template Entry<VwAllocProcFn>(SsVwSlotAllocProc)();
        if (proc == nullptr) return nullptr;
        // The reset puts the no-op in every slot; the routines go in after it.
        uint64_t local = 0;
        library.template Entry<VwLocalUpFn>(SsVwSlotLocalUp)(localWord, &local, proc);
        if (localOut != nullptr) *localOut = local;
        Install(library, proc, target, routineIds, routineCount);
        return proc;
    }

private:
    // Calls that do not carry our words are dropped and counted.
    static T* From(uint64_t user1, uint64_t user2) {
        if (user2 != UserMagic || user1 == 0) {
            strayRoutineCalls.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
        return reinterpret_cast<T*>(user1);
    }

    static void OnChar(uint32_t code, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->Char(code);
    }
    static void OnText(const SsChar16* units, uint16_t unitCount, uint32_t charSet, uint64_t u1, uint64_t u2) {
        T* t = From(u1, u2);
        if (t == nullptr) return;
        // A run that claims units it does not carry cannot be read.
        if (units == nullptr && unitCount != 0) {
            strayRoutineCalls.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        t->Text(unitCount != 0 ? std::u16string_view(units, unitCount) : std::u16string_view(), charSet);
    }
    static void OnFormatCode(uint32_t code, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->FormatCode(code);
    }
    static uint16_t OnBreak(uint32_t breakType, uint32_t second, uint64_t u1, uint64_t u2) {
        T* t = From(u1, u2);
        return t != nullptr ? t->Break(breakType, second) : 0;
    }
    static void OnDeclareSection(uint32_t a, uint32_t b, uint32_t c, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->DeclareSection(a, b, c);
    }
    static void OnReportError(uint32_t error, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->ReportError(error);
    }
    static void OnOpenTag(uint32_t tagType, uint32_t tagId, const void* data, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->OpenTag(tagType, tagId, data);
    }
    static void OnCloseTag(uint32_t tagType, uint32_t tagId, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->CloseTag(tagType, tagId);
    }
    static void OnApplyFormat(uint32_t a, uint32_t b, uint32_t formatId, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->ApplyFormat(a, b, formatId);
    }
    static void OnValue(uint32_t kind, uint32_t second, const void* value, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->Value(kind, second, value);
    }
    static void OnSetCharSet(uint32_t charSet, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->SetCharSet(charSet);
    }
    static void OnSpecialCode(uint32_t code, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->SpecialCode(code);
    }
    static void OnDateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer, uint64_t u1, uint64_t u2) {
        if (T* t = From(u1, u2)) t->DateSetup(a, b, c, pointer);
    }

    template <class F>
    static SoRoutine As(F* routine) {
        return reinterpret_cast<SoRoutine>(routine);
    }
    static SoRoutine RoutineFor(int16_t id) {
        switch (id) {
            case SsIdEmitChar: return As(&OnChar);
            case SsIdEmitText: return As(&OnText);
            case SsIdEmitFormatCode: return As(&OnFormatCode);
            case SsIdEmitBreak: return As(&OnBreak);
            case SsIdDeclareSection: return As(&OnDeclareSection);
            case SsIdReportError: return As(&OnReportError);
            case SsIdOpenTag: return As(&OnOpenTag);
            case SsIdCloseTag: return As(&OnCloseTag);
            case SsIdApplyFormat: return As(&OnApplyFormat);
            case SsIdEmitValue: return As(&OnValue);
            case SsIdSetCharSet: return As(&OnSetCharSet);
            case SsIdEmitSpecialCode: return As(&OnSpecialCode);
            case SsIdDateSetup: return As(&OnDateSetup);
            default: return nullptr;
        }
    }
};

// One proc block with the host's routines installed, calling a handler of
// type H: Handler dispatches through its virtual methods, a final class
// derived from it is called directly. Reusable for any number of documents,
// one after another, on one thread at a time.
template <class H>
class BasicBlock {
public:
    // `routineIds` names the routines to install; the others keep the no-op
    // the reset put in every slot, as a host that leaves some unset has them.
    explicit BasicBlock(const Library& library, const int16_t* routineIds = AllRoutineIds.data(),
                        size_t routineCount = AllRoutineIds.size())
        : library_(library) {
        // Kept for a block made anew to resume in; a host installs a few
        // dozen at most.
        routineCount_ = routineCount < routineIds_.size() ? routineCount : routineIds_.size();
        std::copy(routineIds, routineIds + routineCount_, routineIds_.begin());
        // The block itself takes every call: it notes what the protocol
        // needs and hands the call on.
        proc_ = Routines<BasicBlock>::NewBlock(library_, this, routineIds, routineCount);
    }
    ~BasicBlock() {
        if (proc_ == nullptr) return;
        Close();
        library_.template Entry<VwFreeProcFn>(SsVwSlotFreeProc)(proc_);
    }
    BasicBlock(const BasicBlock&) = delete;
    BasicBlock& operator=(const BasicBlock&) = delete;

    bool Valid() const { return proc_ != nullptr; }
    ProcBlock* Raw() const { return proc_; }
    const Library& Filter() const { return library_; }
    // Null drops every call until another handler is set.
    void SetHandler(H* handler) { handler_ = handler; }

    // The entry routines one by one, for hosts that drive the protocol
    // themselves. Open also clears what the block noticed of the last document.
    uint32_t Open() {
        ended_ = errorReported_ = false;
        lastCellAnswer_ = 0;
        const uint32_t result =
            library_.template Entry<VwStreamOpenFn>(SsVwSlotStreamOpen)(nullptr, nullptr, nullptr, nullptr, proc_);
        open_ = true;
        if (handler_ != nullptr) handler_->Entered("VwStreamOpen", result);
        return result;
    }
    uint32_t Section(HostFile* file) {
        const uint32_t result = library_.template Entry<VwStreamSectionFn>(SsVwSlotStreamSection)(file, proc_);
        if (handler_ != nullptr) handler_->Entered("VwStreamSection", result);
        return result;
    }
    uint32_t Read() {
        lastCellAnswer_ = 0;
        const uint32_t result = library_.template Entry<VwStreamReadFn>(SsVwSlotStreamRead)(nullptr, proc_);
        if (handler_ != nullptr) handler_->Entered("VwStreamRead", result);
        return result;
    }
    void Close() {
        if (!open_) return;
        library_.template Entry<VwStreamCloseFn>(SsVwSlotStreamClose)(nullptr, proc_);
        open_ = false;
    }
    PositionData Position() const {
        PositionData record;
        library_.template Entry<VwGetDataFn>(SsVwSlotGetData)(&record, proc_);
        return record;
    }
    void SetPosition(const PositionData& record) {
        library_.template Entry<VwSetDataFn>(SsVwSlotSetData)(&record, proc_);
    }

    // Since the last Open: whether the document break came, whether the
    // filter reported an error, and the answer to the last cell break of
    // the current read.
    bool DocumentEnded() const { return ended_; }
    bool ErrorReported() const { return errorReported_; }
    uint16_t LastCellAnswer() const { return lastCellAnswer_; }

    // The whole protocol for one document. A read that ended because the
    // handler answered a cell break with non-zero is followed by another;
    // in between, the position record goes out and back in, so every chunk
    // after the first resumes from the record alone, as a host that kept
    // nothing else between reads would.
    Outcome Convert(HostFile* file, H& handler, ConvertOptions options = {}) {
        struct Restore {
            BasicBlock& block;
            ~Restore() {
                block.Close();
                block.SetHandler(nullptr);
            }
        } restore{*this};
        Outcome outcome;
        if (Begin(file, handler, options, outcome)) {
            while (Step(outcome)) {
            }
        }
        Finish(outcome);
        return outcome;
    }

    // The same protocol a read at a time, for a host that must return to
    // its caller between reads (an iterator of another language): Begin
    // opens the stream and starts the section, each Step is one read, and
    // Finish closes. Begin and Step answer whether another Step is due;
    // `outcome` says how the document ended once they answer false.
    bool Begin(HostFile* file, H& handler, ConvertOptions options, Outcome& outcome) {
        outcome = Outcome{};
        if (proc_ == nullptr) return Stop(outcome, Outcome::Stage::NoBlock, SsResultNoBuffer);
        SetHandler(&handler);
        recoveries_ = options.recoveries;
        outcome.code = Open();
        if (outcome.code != SsResultOk) return Stop(outcome, Outcome::Stage::OpenFailed, outcome.code);
        (void)library_.SetReaderRecovery(proc_->ReaderContext, recoveries_);
        outcome.code = Section(file);
        if (outcome.code != SsResultOk) return Stop(outcome, Outcome::Stage::SectionFailed, outcome.code);
        return options.sheetText;
    }

    // Between two Steps, a host that kept nothing of a document but its
    // position record: the block is freed and a new one made with the same
    // routines, the stream opened, and the record put in before the
    // section start (so the property pass is skipped) and again after it
    // (the start stores the document's beginning over it), on `file`, a
    // new handle of the document. The next Step reads on from the record.
    // False, with `outcome` saying how, when the new block could not be had
    // or started.
    bool ResumeInNewBlock(HostFile* file, const PositionData& record, Outcome& outcome) {
        H* const handler = handler_;
        Close();
        if (proc_ != nullptr) library_.template Entry<VwFreeProcFn>(SsVwSlotFreeProc)(proc_);
        proc_ = Routines<BasicBlock>::NewBlock(library_, this, routineIds_.data(), routineCount_);
        if (proc_ == nullptr) return Stop(outcome, Outcome::Stage::NoBlock, SsResultNoBuffer);
        SetHandler(handler);
        outcome.code = Open();
        if (outcome.code != SsResultOk) return Stop(outcome, Outcome::Stage::OpenFailed, outcome.code);
        (void)library_.SetReaderRecovery(proc_->ReaderContext, recoveries_);
        SetPosition(record);
        outcome.code = Section(file);
        if (outcome.code != SsResultOk) return Stop(outcome, Outcome::Stage::SectionFailed, outcome.code);
        SetPosition(record);
        return true;
    }
    bool Step(Outcome& outcome) {
        if (outcome.reads > 0) {
            if (!handler_->KeepReading()) return Stop(outcome, Outcome::Stage::Abandoned, outcome.code);
            PositionData record = Position();
            handler_->PositionCopied(record);
            SetPosition(record);
        }
        const uint32_t result = Read();
        ++outcome.reads;
        outcome.code = result;
        if (errorReported_) return Stop(outcome, Outcome::Stage::ReadFailed, result);
        if (ended_) return false;
        // Only the handler's own answer may end a read early; anything
        // else would leave the rest of the document unread unnoticed.
        if (result == 0 || result != lastCellAnswer_) return Stop(outcome, Outcome::Stage::Stopped, result);
        return true;
    }
    void Finish(Outcome& outcome) {
        Close();
        SetHandler(nullptr);
        // The report outlives the reader, which the close has ended; a
        // document that never got to the section has none of its own.
        if (outcome.stage != Outcome::Stage::NoBlock && outcome.stage != Outcome::Stage::OpenFailed) {
            outcome.reported = library_.ReaderReport(proc_->ReaderContext, outcome.report);
            if (outcome.reported && outcome.report.recoveryCount > 0) {
                outcome.recoveriesKept = library_.ReaderRecoveries(proc_->ReaderContext, outcome.recoveries.data(),
                                                                   static_cast<uint32_t>(outcome.recoveries.size()));
            }
        }
    }

private:
    friend class Routines<BasicBlock>;

    static bool Stop(Outcome& outcome, Outcome::Stage stage, uint32_t code) {
        outcome.stage = stage;
        outcome.code = code;
        return false;
    }

    // The calls, from the routines: dropped while no handler is set.
    void Char(uint32_t code) {
        if (handler_ != nullptr) handler_->Char(code);
    }
    void Text(std::u16string_view units, uint32_t charSet) {
        if (handler_ != nullptr) handler_->Text(units, charSet);
    }
    void FormatCode(uint32_t code) {
        if (handler_ != nullptr) handler_->FormatCode(code);
    }
    uint16_t Break(uint32_t breakType, uint32_t second) {
        if (handler_ == nullptr) return 0;
        if (breakType == SsBreakDocument) ended_ = true;
        const uint16_t answer = handler_->Break(breakType, second);
        if (breakType == SsBreakCell) lastCellAnswer_ = answer;
        return answer;
    }
    void DeclareSection(uint32_t a, uint32_t b, uint32_t c) {
        if (handler_ != nullptr) handler_->DeclareSection(a, b, c);
    }
    void ReportError(uint32_t error) {
        if (handler_ == nullptr) return;
        errorReported_ = true;
        handler_->ReportError(error);
    }
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) {
        if (handler_ != nullptr) handler_->OpenTag(tagType, tagId, data);
    }
    void CloseTag(uint32_t tagType, uint32_t tagId) {
        if (handler_ != nullptr) handler_->CloseTag(tagType, tagId);
    }
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) {
        if (handler_ != nullptr) handler_->ApplyFormat(a, b, formatId);
    }
    void Value(uint32_t kind, uint32_t second, const void* value) {
        if (handler_ != nullptr) handler_->Value(kind, second, value);
    }
    void SetCharSet(uint32_t charSet) {
        if (handler_ != nullptr) handler_->SetCharSet(charSet);
    }
    void SpecialCode(uint32_t code) {
        if (handler_ != nullptr) handler_->SpecialCode(code);
    }
    void DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer) {
        if (handler_ != nullptr) handler_->DateSetup(a, b, c, pointer);
    }

    const Library& library_;
    std::array<int16_t, 32> routineIds_{};
    size_t routineCount_ = 0;
    ProcBlock* proc_ = nullptr;
    H* handler_ = nullptr;
    bool recoveries_ = true;
    uint16_t lastCellAnswer_ = 0;
    bool open_ = false;
    bool ended_ = false;
    bool errorReported_ = false;
};

// The block most hosts want: any Handler, called through its virtual methods.
using Block = BasicBlock<Handler>;

}  // namespace sheetstream

#endif
