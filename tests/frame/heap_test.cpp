// The heap stand-in's seam: counted allocations and failures on demand.
#include <gtest/gtest.h>

#include "sheetstream/hostutil.h"

namespace sheetstream::test {
namespace {

TEST(ProcessHeap, FailsExactlyTheAllocationsAskedFor) {
    void* heap = GetProcessHeap();
    SsHeapFailAfter(2, 2);
    void* first = HeapAlloc(heap, 0, 16);
    void* second = HeapAlloc(heap, 0, 16);
    void* third = HeapAlloc(heap, 0, 16);
    void* fourth = HeapAlloc(heap, 0, 16);
    void* fifth = HeapAlloc(heap, 0, 16);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(fourth, nullptr);
    EXPECT_NE(fifth, nullptr);
    for (void* memory : {first, second, fifth}) EXPECT_NE(HeapFree(heap, 0, memory), 0);
}

TEST(ProcessHeap, CountsBalance) {
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    void* heap = GetProcessHeap();
    void* memory = HeapAlloc(heap, 0, 0);
    EXPECT_NE(memory, nullptr);
    HeapFree(heap, 0, memory);
    HeapFree(heap, 0, nullptr);
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.frees - before.frees, 1u);
}

TEST(StackProtection, HostSwitchLeavesTheRuntimesReport) { EXPECT_EQ(Win32VGetUseNewSBOHandler(), 0u); }

}  // namespace
}  // namespace sheetstream::test
