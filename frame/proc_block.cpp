// The per-document block: allocation, the host routine table and user words,
// and the position record the host may copy out and back.
#include <cstring>

#include "frame/export.h"
#include "frame/slot_map.h"
#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"

using sheetstream::frame::NoSlot;
using sheetstream::frame::SlotForIdentifier;

namespace {

// Do-nothing routines of each shape the filter calls. SODummy would do on
// targets that ignore surplus arguments, but an indirect call checked
// against the callee's type (WebAssembly) traps on it.
void NoChar(uint32_t, uint64_t, uint64_t) noexcept {}
void NoText(const SsChar16*, uint16_t, uint32_t, uint64_t, uint64_t) noexcept {}
uint16_t NoBreak(uint32_t, uint32_t, uint64_t, uint64_t) noexcept { return 0; }
void NoThreeWords(uint32_t, uint32_t, uint32_t, uint64_t, uint64_t) noexcept {}
void NoTag(uint32_t, uint32_t, const void*, uint64_t, uint64_t) noexcept {}
void NoCloseTag(uint32_t, uint32_t, uint64_t, uint64_t) noexcept {}
void NoDateSetup(uint32_t, uint32_t, uint32_t, const void*, uint64_t, uint64_t) noexcept {}

template <class F>
SoRoutine AsRoutine(F* routine) noexcept {
    return reinterpret_cast<SoRoutine>(routine);
}

// The do-nothing routine for a slot: one of the slot's own shape where the
// filter calls it, SODummy elsewhere.
SoRoutine DoNothingFor(int slot) noexcept {
    using sheetstream::frame::SlotOf;
    if (slot == SlotOf[SsIdEmitChar] || slot == SlotOf[SsIdEmitFormatCode] || slot == SlotOf[SsIdReportError] ||
        slot == SlotOf[SsIdSetCharSet] || slot == SlotOf[SsIdEmitSpecialCode]) {
        return AsRoutine(&NoChar);
    }
    if (slot == SlotOf[SsIdEmitText]) return AsRoutine(&NoText);
    if (slot == SlotOf[SsIdEmitBreak]) return AsRoutine(&NoBreak);
    if (slot == SlotOf[SsIdDeclareSection] || slot == SlotOf[SsIdApplyFormat]) return AsRoutine(&NoThreeWords);
    if (slot == SlotOf[SsIdOpenTag] || slot == SlotOf[SsIdEmitValue]) return AsRoutine(&NoTag);
    if (slot == SlotOf[SsIdCloseTag]) return AsRoutine(&NoCloseTag);
    if (slot == SlotOf[SsIdDateSetup]) return AsRoutine(&NoDateSetup);
    return &SODummy;
}

// A whole slot, its other half zeroed where pointers are 4 bytes.
SsSoSlot WholeSlot(SoRoutine routine) noexcept {
    SsSoSlot slot{};
    slot.routine = routine;
    return slot;
}

}  // namespace

SHEETSTREAM_EXPORT ProcBlock* VwAllocProc(void) noexcept {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(ProcBlock));
    if (memory == nullptr) return nullptr;
    std::memset(memory, 0, sizeof(ProcBlock));
    auto* proc = static_cast<ProcBlock*>(memory);
    proc->selfRef = proc;
    return proc;
}

// Releases through selfRef, not the argument: a block whose selfRef the host
// cleared is left alone rather than freed twice.
SHEETSTREAM_EXPORT void VwFreeProc(ProcBlock* proc) noexcept {
    ProcBlock* self = proc->selfRef;
    if (self != nullptr) HeapFree(GetProcessHeap(), 0, self);
}

SHEETSTREAM_EXPORT void VwLocalUp(uint64_t value, uint64_t* location, ProcBlock* proc) noexcept {
    *location = value;
    // The filter calls every slot unconditionally, so each reachable slot must
    // hold a routine before the first stream call; the host installs its own
    // after this.
    for (int id = sheetstream::frame::FirstIdentifier; id <= sheetstream::frame::LastIdentifier; ++id) {
        const int slot = sheetstream::frame::SlotOf[id];
        if (slot != NoSlot) proc->SoRtns[slot] = WholeSlot(DoNothingFor(slot));
    }
}

SHEETSTREAM_EXPORT void VwLocalDown(uint64_t value, uint64_t* location) noexcept { *location = value; }

SHEETSTREAM_EXPORT void VwSetUser(uint64_t userWord1, uint64_t userWord2, ProcBlock* proc) noexcept {
    proc->userWord1 = userWord1;
    proc->userWord2 = userWord2;
}

SHEETSTREAM_EXPORT void VwSetSoRtn(int16_t identifier, SoRoutine routine, ProcBlock* proc) noexcept {
    const int slot = SlotForIdentifier(identifier);
    if (slot == NoSlot) return;
    proc->SoRtns[slot] = WholeSlot(routine != nullptr ? routine : DoNothingFor(slot));
}

SHEETSTREAM_EXPORT void VwGetData(void* destination, ProcBlock* proc) noexcept {
    std::memcpy(destination, proc, sizeof(PositionData));
}

SHEETSTREAM_EXPORT void VwSetData(const void* source, ProcBlock* proc) noexcept {
    std::memcpy(proc, source, sizeof(PositionData));
}
