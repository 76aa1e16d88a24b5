// End-to-end microbenchmarks through the counting host: the whole document
// (open, section with the property pass, every read, close) with the host
// taking it in one read or stopping after every N cells, and the property
// pass alone over a workbook of many properties. The plain run's counts must
// equal the generator's; every timed run's must equal the plain run's.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/micro_support.h"

namespace {

using namespace sheetstream::bench;

// What must come out the same in every run; the chunk protocol changes only
// how many reads it takes.
bool SameText(const Counts& a, const Counts& b) {
    return a.sheets == b.sheets && a.sheetNameUnits == b.sheetNameUnits && a.data == b.data &&
           a.textUnits == b.textUnits && a.textRuns == b.textRuns && a.headersFooters == b.headersFooters &&
           a.headerFooterChars == b.headerFooterChars && a.fieldCodes == b.fieldCodes &&
           a.properties == b.properties && a.propertyUnits == b.propertyUnits && a.values == b.values &&
           a.errors == b.errors && a.documentBreaks == b.documentBreaks;
}

std::string Mismatch(const char* what, uint64_t found, uint64_t expected) {
    return std::string(what) + " " + std::to_string(found) + ", generator " + std::to_string(expected);
}

// range(0): cells per read, 0 for one read of the whole document.
void FilterWholePass(benchmark::State& state) {
    const auto& workbook = Workbook();
    if (!workbook.error.empty()) return state.SkipWithError(workbook.error.c_str());
    CountingBlock block(sheetstream::Library::Linked());
    if (!block.Valid()) return state.SkipWithError("VwAllocProc had no memory");
    const auto convert = [&](Counts& counts, Run& run) {
        counts = Counts{};
        counts.chunkCells = static_cast<uint32_t>(state.range(0));
        MemoryFile file{reinterpret_cast<const uint8_t*>(workbook.bytes.data()), workbook.bytes.size(), 0};
        HostFile handle = file.Handle();
        run = Convert(block, &handle, counts);
    };

    Counts plain;
    Run plainRun;
    SsHeapCounts heapBefore{};
    SsHeapCounts heapAfter{};
    SsHeapGetCounts(&heapBefore);
    convert(plain, plainRun);
    SsHeapGetCounts(&heapAfter);
    std::string wrong;
    if (plainRun.failure != nullptr) wrong = plainRun.failure;
    if (plain.sheets != workbook.sheets) wrong = Mismatch("sheets", plain.sheets, workbook.sheets);
    if (plain.data != workbook.DataElements()) wrong = Mismatch("cells", plain.data, workbook.DataElements());
    if (plain.textUnits != workbook.DataUnits()) wrong = Mismatch("text units", plain.textUnits, workbook.DataUnits());
    if (plain.headersFooters != workbook.headersFooters) {
        wrong = Mismatch("headers and footers", plain.headersFooters, workbook.headersFooters);
    }
    if (plain.HeaderFooterUnits() != workbook.headerFooterUnits) {
        wrong = Mismatch("header and footer units", plain.HeaderFooterUnits(), workbook.headerFooterUnits);
    }
    if (plain.sheetNameUnits != workbook.sheetNameUnits) {
        wrong = Mismatch("sheet name units", plain.sheetNameUnits, workbook.sheetNameUnits);
    }
    if (!wrong.empty()) {
        return state.SkipWithError(wrong.c_str());
    }

    Counts timed;
    Run timedRun;
    for (auto _ : state) {
        convert(timed, timedRun);
        if (timedRun.failure != nullptr || !SameText(timed, plain)) {
            return state.SkipWithError("a timed run differs from the checked one");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workbook.bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workbook.DataElements()));
    state.counters["reads"] = static_cast<double>(plainRun.outcome.reads);
    // Allocation is done once per document, at open and reader start.
    state.counters["allocs/doc"] = static_cast<double>(heapAfter.allocations - heapBefore.allocations);
    state.SetLabel(workbook.name);
}
BENCHMARK(FilterWholePass)->ArgName("chunk")->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// range(0): custom properties besides the 26 document properties.
void FilterPropertyPass(benchmark::State& state) {
    uint64_t expected = 0;
    const std::string document = PropertiesWorkbook(static_cast<size_t>(state.range(0)), expected);
    CountingBlock block(sheetstream::Library::Linked());
    if (!block.Valid()) return state.SkipWithError("VwAllocProc had no memory");
    const auto pass = [&](Counts& counts) {
        counts = Counts{};
        MemoryFile file{reinterpret_cast<const uint8_t*>(document.data()), document.size(), 0};
        HostFile handle = file.Handle();
        return Convert(block, &handle, counts, ConvertOptions{.sheetText = false});
    };

    Counts plain;
    const Run plainRun = pass(plain);
    std::string wrong;
    if (plainRun.failure != nullptr) wrong = plainRun.failure;
    if (plain.properties != expected) {
        wrong = "properties " + std::to_string(plain.properties) + ", expected " + std::to_string(expected);
    }
    if (plain.tagDepth != 0) wrong = "a property tag was left open";
    if (!wrong.empty()) {
        return state.SkipWithError(wrong.c_str());
    }

    Counts timed;
    for (auto _ : state) {
        const Run run = pass(timed);
        if (run.failure != nullptr || !SameText(timed, plain) || timed.formatCodes != plain.formatCodes ||
            timed.specialCodes != plain.specialCodes) {
            return state.SkipWithError("a timed run differs from the checked one");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * expected));
}
BENCHMARK(FilterPropertyPass)->ArgName("custom")->Arg(10)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
