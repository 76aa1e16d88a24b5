// Typed calls into the host's output routines. Only this file indexes
// SoRtns; every call passes the host's user words last, and every slot holds
// a routine (the host's or a do-nothing of the slot's shape), so calls are
// unconditional.
#pragma once

#include <cstdint>
#include <string_view>

#include "sheetstream/host.h"

namespace sheetstream::host {

// Slots of the routines the filter calls, by the identifier map.
enum class Slot : int {
    EmitChar = 0,
    EmitText = 3,
    EmitFormatCode = 6,
    EmitBreak = 9,
    DeclareSection = 22,
    ReportError = 24,
    OpenTag = 61,
    CloseTag = 62,
    ApplyFormat = 73,
    EmitValue = 74,
    SetCharSet = 104,
    EmitSpecialCode = 111,
    DateSetup = 113,
};

template <class Fn>
inline Fn RoutineAt(const ProcBlock& proc, Slot slot) noexcept {
    return reinterpret_cast<Fn>(proc.SoRtns[static_cast<int>(slot)].routine);
}

inline void EmitChar(ProcBlock& proc, uint16_t unit) noexcept {
    RoutineAt<SOEmitCharFn>(proc, Slot::EmitChar)(unit, proc.userWord1, proc.userWord2);
}

// One run; the host's count is 16-bit, so callers split longer text.
inline void EmitText(ProcBlock& proc, const char16_t* units, uint16_t unitCount) noexcept {
    RoutineAt<SOEmitTextFn>(proc, Slot::EmitText)(units, unitCount, SsFilterCharSet, proc.userWord1,
                                                  proc.userWord2);
}

// Text of any length as runs of at most 65535 units, so nothing is cut off by
// the 16-bit count. An empty text still goes out as one empty run.
inline void EmitTextRuns(ProcBlock& proc, std::u16string_view text) noexcept {
    constexpr size_t MaxRun = 0xFFFF;
    do {
        const size_t run = text.size() < MaxRun ? text.size() : MaxRun;
        EmitText(proc, text.data(), static_cast<uint16_t>(run));
        text.remove_prefix(run);
    } while (!text.empty());
}

inline void EmitFormatCode(ProcBlock& proc, uint32_t code) noexcept {
    RoutineAt<SOEmitFormatCodeFn>(proc, Slot::EmitFormatCode)(code, proc.userWord1, proc.userWord2);
}

// The only routine that answers; only end-of-cell and end-of-document use it.
inline uint16_t EmitBreak(ProcBlock& proc, uint32_t breakType) noexcept {
    return RoutineAt<SOEmitBreakFn>(proc, Slot::EmitBreak)(breakType, 0, proc.userWord1,
                                                           proc.userWord2);
}

inline void DeclareSection(ProcBlock& proc) noexcept {
    RoutineAt<SODeclareSectionFn>(proc, Slot::DeclareSection)(0, 0, 0, proc.userWord1, proc.userWord2);
}

inline void ReportError(ProcBlock& proc, uint32_t error) noexcept {
    RoutineAt<SOReportErrorFn>(proc, Slot::ReportError)(error, proc.userWord1, proc.userWord2);
}

inline void OpenTag(ProcBlock& proc, uint32_t tagType, uint32_t tagId, const void* data) noexcept {
    RoutineAt<SOOpenTagFn>(proc, Slot::OpenTag)(tagType, tagId, data, proc.userWord1, proc.userWord2);
}

inline void CloseTag(ProcBlock& proc, uint32_t tagType, uint32_t tagId) noexcept {
    RoutineAt<SOCloseTagFn>(proc, Slot::CloseTag)(tagType, tagId, proc.userWord1, proc.userWord2);
}

inline void ApplyFormat(ProcBlock& proc, uint32_t formatId) noexcept {
    RoutineAt<SOApplyFormatFn>(proc, Slot::ApplyFormat)(SsApplyFormatKind, 0, formatId, proc.userWord1,
                                                        proc.userWord2);
}

inline void EmitValue(ProcBlock& proc, uint32_t valueKind, const void* value) noexcept {
    RoutineAt<SOEmitValueFn>(proc, Slot::EmitValue)(valueKind, 0, value, proc.userWord1, proc.userWord2);
}

inline void SetCharSet(ProcBlock& proc) noexcept {
    RoutineAt<SOSetCharSetFn>(proc, Slot::SetCharSet)(SsFilterCharSet, proc.userWord1, proc.userWord2);
}

inline void EmitSpecialCode(ProcBlock& proc, uint32_t code) noexcept {
    RoutineAt<SOEmitSpecialCodeFn>(proc, Slot::EmitSpecialCode)(code, proc.userWord1, proc.userWord2);
}

inline void DateSetup(ProcBlock& proc) noexcept {
    RoutineAt<SODateSetupFn>(proc, Slot::DateSetup)(SsDateSetupA, SsDateSetupB, 0, nullptr,
                                                    proc.userWord1, proc.userWord2);
}

}  // namespace sheetstream::host
