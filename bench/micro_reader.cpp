// Reader-only microbenchmarks: the tag loop over a whole generated workbook,
// the same loop reading every Data element's text, and element name lookup
// over a document of many distinct names. Each checks one plain run first,
// against the generator's counts (and libxml2's element count where built
// with it), and every timed run against that one: a fast wrong answer is no
// result.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/micro_support.h"
#include "host/vocabulary.h"

#ifdef SHEETSTREAM_BENCH_LIBXML2
#include <libxml/xmlreader.h>
#endif

namespace {

using sheetstream::bench::ReaderBlock;
using sheetstream::bench::Workbook;
namespace wb = sheetstream::host;

constexpr bool IsReaderFailure(uint16_t code) {
    return code == SsReaderLimit || code == SsReaderIoError || code == SsReaderMalformed;
}

struct TagCounts {
    uint64_t starts = 0;
    uint64_t ends = 0;
    uint64_t content = 0;  // 101 answers: text stood before the tag
    uint64_t data = 0;
    uint64_t worksheets = 0;
    uint64_t identifierSum = 0;
    uint16_t last = 0;  // the code that ended the walk

    bool operator==(const TagCounts&) const = default;
};

// Every tag to the end of the document; content the reader announces with
// 101 is passed over by the next read, as the reader promises.
TagCounts WalkTags(void* reader) {
    TagCounts c;
    TagInfo tag{};
    const SsChar16* name = nullptr;
    for (;;) {
        const uint16_t code = UTXMLReadNextTag(reader, &tag, &name);
        if (code == SsReaderContent) {
            ++c.content;
            continue;
        }
        if (code != SsReaderOk) {
            c.last = code;
            return c;
        }
        if (tag.flags & SsTagEndFlag) {
            ++c.ends;
            continue;
        }
        ++c.starts;
        c.identifierSum += tag.identifier;
        if (tag.identifier == wb::Data) ++c.data;
        if (tag.identifier == wb::Worksheet) ++c.worksheets;
    }
}

uint64_t Libxml2Elements(const std::string& document) {
#ifdef SHEETSTREAM_BENCH_LIBXML2
    xmlTextReaderPtr reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr,
                                                 nullptr, XML_PARSE_HUGE);
    if (reader == nullptr) return 0;
    uint64_t elements = 0;
    while (xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) ++elements;
    }
    xmlFreeTextReader(reader);
    return elements;
#else
    (void)document;
    return 0;
#endif
}

void ReaderTagLoop(benchmark::State& state) {
    const auto& workbook = Workbook();
    if (!workbook.error.empty()) return state.SkipWithError(workbook.error.c_str());
    ReaderBlock block;
    if (block.Start(workbook.bytes) != SsReaderOk) return state.SkipWithError("UTXMLInit refused the workbook");
    const TagCounts plain = WalkTags(block.Reader());
    std::string wrong;
    if (plain.last != SsReaderEnd) wrong = "the walk ended with " + std::to_string(plain.last);
    if (plain.data != workbook.DataElements()) {
        wrong = "Data starts " + std::to_string(plain.data) + ", generator " + std::to_string(workbook.DataElements());
    }
    if (plain.worksheets != workbook.sheets) wrong = "Worksheet starts differ from the generator's sheets";
    if (plain.starts != plain.ends) wrong = "start and end tags differ";
    if (const uint64_t elements = Libxml2Elements(workbook.bytes); elements != 0 && elements != plain.starts) {
        wrong = "start tags " + std::to_string(plain.starts) + ", libxml2 elements " + std::to_string(elements);
    }
    if (!wrong.empty()) return state.SkipWithError(wrong.c_str());

    for (auto _ : state) {
        block.Start(workbook.bytes);
        const TagCounts timed = WalkTags(block.Reader());
        if (!(timed == plain)) return state.SkipWithError("a timed walk differs from the checked one");
        benchmark::DoNotOptimize(timed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workbook.bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workbook.DataElements()));
    state.counters["tags"] = benchmark::Counter(static_cast<double>(plain.starts + plain.ends),
                                                benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(workbook.name);
}
BENCHMARK(ReaderTagLoop)->Unit(benchmark::kMillisecond);

struct ContentCounts {
    uint64_t data = 0;
    uint64_t units = 0;
    uint64_t pieces = 0;
    uint16_t last = 0;

    bool operator==(const ContentCounts&) const = default;
};

// The sheet text reader's work without the host: every Data element's text
// read into a 1024-unit buffer, piece by piece, while content is pending.
ContentCounts ReadCells(ReaderBlock& block, SsChar16* buffer) {
    ContentCounts c;
    void* reader = block.Reader();
    TagInfo tag{};
    const SsChar16* name = nullptr;
    for (;;) {
        uint16_t code = UTXMLReadNextTag(reader, &tag, &name);
        if (code == SsReaderContent) continue;
        if (code != SsReaderOk) {
            c.last = code;
            return c;
        }
        if ((tag.flags & SsTagEndFlag) || tag.identifier != wb::Data) continue;
        ++c.data;
        do {
            uint32_t unitCount = 0;
            code = UTXMLReadContent(reader, 1, buffer, SsTextBufferUnits, &unitCount);
            c.units += unitCount;
            ++c.pieces;
        } while (block.ContentPending() && !IsReaderFailure(code));
        if (IsReaderFailure(code)) {
            c.last = code;
            return c;
        }
    }
}

void ReaderContentReads(benchmark::State& state) {
    const auto& workbook = Workbook();
    if (!workbook.error.empty()) return state.SkipWithError(workbook.error.c_str());
    ReaderBlock block;
    std::vector<SsChar16> buffer(SsTextBufferUnits);
    if (block.Start(workbook.bytes) != SsReaderOk) return state.SkipWithError("UTXMLInit refused the workbook");
    const ContentCounts plain = ReadCells(block, buffer.data());
    std::string wrong;
    if (plain.last != SsReaderEnd) wrong = "the walk ended with " + std::to_string(plain.last);
    if (plain.data != workbook.DataElements()) wrong = "Data elements differ from the generator's";
    if (plain.units != workbook.DataUnits()) {
        wrong = "text units " + std::to_string(plain.units) + ", generator " + std::to_string(workbook.DataUnits());
    }
    if (!wrong.empty()) return state.SkipWithError(wrong.c_str());

    for (auto _ : state) {
        block.Start(workbook.bytes);
        const ContentCounts timed = ReadCells(block, buffer.data());
        if (!(timed == plain)) return state.SkipWithError("a timed read differs from the checked one");
        benchmark::DoNotOptimize(timed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workbook.bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workbook.DataElements()));
    state.counters["units"] = benchmark::Counter(static_cast<double>(plain.units),
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(workbook.name);
}
BENCHMARK(ReaderContentReads)->Unit(benchmark::kMillisecond);

// Half the elements carry the registered names under every prefix (and in
// the wrong namespace), half are drawn from range(0) distinct names that no
// table holds: the lookup's hit path and its miss path.
void ReaderNameLookup(benchmark::State& state) {
    constexpr size_t ElementCount = 400000;
    std::vector<uint32_t> expected;
    const std::string document = sheetstream::bench::NamesWorkbook(static_cast<size_t>(state.range(0)),
                                                                    ElementCount, expected);
    ReaderBlock block;
    if (block.Start(document) != SsReaderOk) return state.SkipWithError("UTXMLInit refused the document");
    // The plain run compares every identifier, in order.
    TagInfo tag{};
    const SsChar16* name = nullptr;
    size_t seen = 0;
    uint16_t code;
    while ((code = UTXMLReadNextTag(block.Reader(), &tag, &name)) == SsReaderOk || code == SsReaderContent) {
        if (code == SsReaderContent || (tag.flags & SsTagEndFlag)) continue;
        if (seen >= expected.size() || tag.identifier != expected[seen]) {
            const std::string wrong = "element " + std::to_string(seen) + " reported " +
                                      std::to_string(tag.identifier) + ", expected " +
                                      std::to_string(seen < expected.size() ? expected[seen] : 0);
            return state.SkipWithError(wrong.c_str());
        }
        ++seen;
    }
    if (code != SsReaderEnd || seen != expected.size()) return state.SkipWithError("the document did not end right");
    block.Start(document);
    const TagCounts plain = WalkTags(block.Reader());

    for (auto _ : state) {
        block.Start(document);
        const TagCounts timed = WalkTags(block.Reader());
        if (!(timed == plain)) return state.SkipWithError("a timed walk differs from the checked one");
        benchmark::DoNotOptimize(timed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * expected.size()));
}
BENCHMARK(ReaderNameLookup)->ArgName("unknown_names")->Arg(0)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
