// The process heap the filter allocates its blocks and buffers from, with the
// counting and failure seam tests use to prove every allocation is balanced
// and every allocation failure is handled.
#include <atomic>
#include <cstdlib>

#include "sheetstream/hostutil.h"

namespace {

// The one heap handle; its value only has to be non-null and stable.
char processHeap;

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> frees{0};
std::atomic<uint64_t> failures{0};
// Allocations still to succeed before failing ones begin, and how many fail.
std::atomic<uint64_t> succeedBeforeFailing{0};
std::atomic<uint64_t> failuresToGo{0};

bool ShouldFail() noexcept {
    if (failuresToGo.load(std::memory_order_relaxed) == 0) return false;
    uint64_t ahead = succeedBeforeFailing.load(std::memory_order_relaxed);
    while (ahead > 0) {
        if (succeedBeforeFailing.compare_exchange_weak(ahead, ahead - 1)) return false;
    }
    uint64_t left = failuresToGo.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failuresToGo.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

extern "C" {

void* GetProcessHeap(void) { return &processHeap; }

void* HeapAlloc(void* heap, uint32_t /*flags*/, size_t byteCount) {
    if (heap != &processHeap) return nullptr;
    if (ShouldFail()) {
        failures.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // Zero bytes still gives a unique pointer that HeapFree accepts.
    void* memory = std::malloc(byteCount == 0 ? 1 : byteCount);
    if (memory != nullptr) allocations.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

int32_t HeapFree(void* heap, uint32_t /*flags*/, void* memory) {
    if (heap != &processHeap) return 0;
    if (memory == nullptr) return 1;
    frees.fetch_add(1, std::memory_order_relaxed);
    std::free(memory);
    return 1;
}

void SsHeapFailAfter(uint64_t succeedFirst, uint64_t failCount) {
    // Clear the count first so a racing allocation never fails early.
    failuresToGo.store(0);
    succeedBeforeFailing.store(succeedFirst);
    failuresToGo.store(failCount);
}

void SsHeapGetCounts(SsHeapCounts* counts) {
    counts->allocations = allocations.load();
    counts->frees = frees.load();
    counts->failures = failures.load();
}

// The host core asks nothing more of the filter when a stack check fails:
// the runtime's own failure report stands.
uint32_t Win32VGetUseNewSBOHandler(void) { return 0; }

}  // extern "C"
