// The counting host's routines and its drive of one document, shared by
// count_host and the whole-pass microbenchmarks: all thirteen output routines
// as counters that tell sheet names, cells, headers and footers and
// properties apart by the break protocol alone, and the open, section,
// read and close sequence with an optional stop after every N cells.
// Header-only, C++20; it prints nothing and allocates nothing.
#pragma once

#include <cstdint>
#include <cstring>

#include "sheetstream/host.h"

namespace sheetstream::bench {

// Any interface version from 30 on fills every slot this host calls.
inline constexpr uint16_t HostInterfaceVersion = 30;
// What the host answers a cell break with to end a chunk; any non-zero value.
inline constexpr uint16_t ChunkAnswer = 1;
// The second user word; a call carrying another is not ours.
inline constexpr uint64_t CountingUserMagic = 0x636f'756e'7468'6f73ull;

// What the next break closes, decided by what came before it and, for a
// text break, by whether a cell break follows.
enum class Pending : uint8_t {
    Nothing,
    TextRuns,   // SOEmitText runs since the last break
    Units,      // SOEmitChar units since the last break: a header or footer
    TextBreak,  // runs, then break 1: a cell if break 11 follows, else a sheet name
};

struct Counts {
    // Sheet text.
    uint64_t sheets = 0;
    uint64_t sheetNameUnits = 0;
    uint64_t data = 0;
    uint64_t textUnits = 0;
    uint64_t textRuns = 0;
    uint64_t headersFooters = 0;
    uint64_t headerFooterChars = 0;  // units and field codes, as SOEmitChar sent them
    uint64_t fieldCodes = 0;
    // The property pass: what arrives inside property tags.
    uint64_t properties = 0;
    uint64_t propertyUnits = 0;
    uint64_t values = 0;
    uint64_t formatCodes = 0;
    uint64_t specialCodes = 0;
    // The rest of what the filter sends.
    uint64_t sections = 0;
    uint64_t charSets = 0;
    uint64_t dateSetups = 0;
    uint64_t applyFormats = 0;
    uint64_t errors = 0;
    uint64_t documentBreaks = 0;

    // Open tags; text inside them belongs to a property, not to a sheet.
    uint32_t tagDepth = 0;
    Pending pending = Pending::Nothing;
    uint64_t pendingUnits = 0;
    uint64_t pendingCodes = 0;

    // The chunk protocol: cells since the read began, and after how many the
    // host ends the read (0: never).
    uint64_t cellsInRead = 0;
    uint64_t chunkCells = 0;
    uint16_t lastCellAnswer = 0;

    // Each field code stands for the two units "&" and its letter, so this
    // is the length of the attribute values as the workbook holds them.
    uint64_t HeaderFooterUnits() const { return headerFooterChars + fieldCodes; }
};

namespace counting {

inline Counts* From(uint64_t user1, uint64_t user2) noexcept {
    if (user2 != CountingUserMagic || user1 == 0) return nullptr;
    return reinterpret_cast<Counts*>(user1);
}

inline void ClearPending(Counts& c) noexcept {
    c.pending = Pending::Nothing;
    c.pendingUnits = 0;
    c.pendingCodes = 0;
}

// A text break followed by anything but a cell break named a sheet.
inline void SettleTextBreak(Counts& c) noexcept {
    if (c.pending != Pending::TextBreak) return;
    ++c.sheets;
    c.sheetNameUnits += c.pendingUnits;
    ClearPending(c);
}

inline void OnChar(uint32_t code, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    if (c->tagDepth != 0) {
        ++c->propertyUnits;
        return;
    }
    SettleTextBreak(*c);
    c->pending = Pending::Units;
    ++c->pendingUnits;
    if (code == SsHeaderFieldCode) ++c->pendingCodes;
}

inline void OnText(const SsChar16*, uint16_t unitCount, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    if (c->tagDepth != 0) {
        c->propertyUnits += unitCount;
        return;
    }
    SettleTextBreak(*c);
    c->pending = Pending::TextRuns;
    c->pendingUnits += unitCount;
    ++c->textRuns;
}

inline uint16_t OnBreak(uint32_t breakType, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return 0;
    if (breakType == SsBreakCell) {
        if (c->pending == Pending::TextBreak) {
            ++c->data;
            c->textUnits += c->pendingUnits;
        }
        ClearPending(*c);
        uint16_t answer = 0;
        if (c->chunkCells != 0 && ++c->cellsInRead == c->chunkCells) answer = ChunkAnswer;
        c->lastCellAnswer = answer;
        return answer;
    }
    SettleTextBreak(*c);
    if (breakType == SsBreakText) {
        if (c->pending == Pending::TextRuns) {
            // A sheet name or a cell: both send a run first, an empty one too.
            c->pending = Pending::TextBreak;
            return 0;
        }
        // Units, or nothing at all: a header or footer, its text perhaps empty.
        ++c->headersFooters;
        c->headerFooterChars += c->pendingUnits;
        c->fieldCodes += c->pendingCodes;
        ClearPending(*c);
        return 0;
    }
    if (breakType == SsBreakDocument) ++c->documentBreaks;
    ClearPending(*c);
    return 0;
}

inline void OnFormatCode(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->formatCodes;
}

inline void OnDeclareSection(uint32_t, uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->sections;
}

inline void OnReportError(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->errors;
}

inline void OnOpenTag(uint32_t tagType, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c == nullptr) return;
    SettleTextBreak(*c);
    ++c->tagDepth;
    if (tagType == SsPropertyTag) ++c->properties;
}

inline void OnCloseTag(uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    Counts* c = From(user1, user2);
    if (c != nullptr && c->tagDepth != 0) --c->tagDepth;
}

inline void OnApplyFormat(uint32_t, uint32_t, uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->applyFormats;
}

inline void OnValue(uint32_t, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->values;
}

inline void OnSetCharSet(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->charSets;
}

inline void OnSpecialCode(uint32_t, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->specialCodes;
}

inline void OnDateSetup(uint32_t, uint32_t, uint32_t, const void*, uint64_t user1, uint64_t user2) {
    if (Counts* c = From(user1, user2)) ++c->dateSetups;
}

}  // namespace counting

// The filter's entry table, as VwGetRtns filled it.
struct EntryTable {
    VwRoutine rtns[SsVwRoutineSlots] = {};

    template <class Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(rtns[slot]);
    }
};

// Resets the block's routine slots and installs the counters, with counts as
// the first user word.
inline void InstallCounters(const EntryTable& filter, ProcBlock* proc, Counts& counts) {
    using namespace counting;
    uint64_t local = 0;
    filter.Entry<VwLocalUpFn>(SsVwSlotLocalUp)(0, &local, proc);
    const auto install = [&](int16_t id, auto routine) {
        filter.Entry<VwSetSoRtnFn>(SsVwSlotSetSoRtn)(id, reinterpret_cast<SoRoutine>(routine), proc);
    };
    install(SsIdEmitChar, &OnChar);
    install(SsIdEmitText, &OnText);
    install(SsIdEmitFormatCode, &OnFormatCode);
    install(SsIdEmitBreak, &OnBreak);
    install(SsIdDeclareSection, &OnDeclareSection);
    install(SsIdReportError, &OnReportError);
    install(SsIdOpenTag, &OnOpenTag);
    install(SsIdCloseTag, &OnCloseTag);
    install(SsIdApplyFormat, &OnApplyFormat);
    install(SsIdEmitValue, &OnValue);
    install(SsIdSetCharSet, &OnSetCharSet);
    install(SsIdEmitSpecialCode, &OnSpecialCode);
    install(SsIdDateSetup, &OnDateSetup);
    filter.Entry<VwSetUserFn>(SsVwSlotSetUser)(reinterpret_cast<uint64_t>(&counts), CountingUserMagic, proc);
}

struct Run {
    uint32_t openResult = 0;
    uint32_t sectionResult = 0;
    uint32_t readResult = 0;
    uint64_t reads = 0;
    const char* failure = nullptr;  // why the document was not read to its end
};

struct ConvertOptions {
    bool sheetText = true;  // off: open, section (the property pass) and close only
};

// One document, open to close. A read may end early only on this host's own
// answer; any other early end would leave the rest unread unnoticed.
// Between reads the position record goes out and back in, as a host that
// keeps nothing else between reads would do.
inline Run Convert(const EntryTable& filter, ProcBlock* proc, HostFile* file, Counts& counts,
                   ConvertOptions options = {}) {
    Run run;
    run.openResult = filter.Entry<VwStreamOpenFn>(SsVwSlotStreamOpen)(nullptr, nullptr, nullptr, nullptr, proc);
    if (run.openResult != SsResultOk) {
        run.failure = "VwStreamOpen refused";
        return run;
    }
    run.sectionResult = filter.Entry<VwStreamSectionFn>(SsVwSlotStreamSection)(file, proc);
    if (run.sectionResult != SsResultOk) {
        run.failure = "VwStreamSection refused";
    } else if (options.sheetText) {
        const auto read = filter.Entry<VwStreamReadFn>(SsVwSlotStreamRead);
        const auto getData = filter.Entry<VwGetDataFn>(SsVwSlotGetData);
        const auto setData = filter.Entry<VwSetDataFn>(SsVwSlotSetData);
        for (;;) {
            counts.cellsInRead = 0;
            counts.lastCellAnswer = 0;
            run.readResult = read(nullptr, proc);
            ++run.reads;
            if (counts.errors != 0) {
                run.failure = "the filter reported a read failure";
                break;
            }
            if (counts.documentBreaks != 0) break;
            if (run.readResult == 0 || run.readResult != counts.lastCellAnswer) {
                run.failure = "a read ended before the document did";
                break;
            }
            PositionData record;
            getData(&record, proc);
            setData(&record, proc);
        }
    }
    filter.Entry<VwStreamCloseFn>(SsVwSlotStreamClose)(nullptr, proc);
    return run;
}

// A document in memory as the host's file; reads and seeks anywhere in it.
struct MemoryFile {
    const uint8_t* bytes = nullptr;
    uint64_t byteCount = 0;
    uint64_t offset = 0;

    static int64_t Read(void* context, void* buffer, uint64_t size) {
        auto* f = static_cast<MemoryFile*>(context);
        const uint64_t left = f->byteCount - f->offset;
        const uint64_t n = size < left ? size : left;
        std::memcpy(buffer, f->bytes + f->offset, n);
        f->offset += n;
        return static_cast<int64_t>(n);
    }
    static int64_t Seek(void* context, uint64_t offset) {
        auto* f = static_cast<MemoryFile*>(context);
        if (offset > f->byteCount) return -1;
        f->offset = offset;
        return 0;
    }
    HostFile Handle() { return HostFile{this, &Read, &Seek}; }
};

}  // namespace sheetstream::bench
