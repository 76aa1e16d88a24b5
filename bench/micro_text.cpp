// The host core's text conversion alone: every cell of a workbook, as the
// recognizer hands the CLI's renderers a cell, copied into padded text and
// converted as the text renderer writes a line (line escaping) and as the
// JSON writer writes a string in a list. The workbook is the one named by
// SHEETSTREAM_MICRO_TEXT, else the generated one. The plain runs take the
// same cells with every unit that is not plain ASCII made an 'x': the floor
// that the stray units' cost is read against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/micro_support.h"
#include "sheetstream/document.hpp"
#include "sheetstream/host.hpp"
#include "sheetstream/text.hpp"

namespace {

using namespace sheetstream;
using textdetail::Escape;

struct CellStore {
    using Text = PaddedUnits;
    std::vector<std::u16string> cells;
    uint64_t units = 0;

    void OnProperty(const BasicProperty<PaddedUnits>&) {}
    void OnPropertiesEnd() {}
    void OnSheet(const PaddedUnits&) {}
    void OnCell(const PaddedUnits& text) {
        cells.emplace_back(std::u16string_view(text));
        units += text.size();
    }
    void OnHeaderFooter(const PaddedUnits&) {}
};

class CellReader final : public Recognizer<CellStore> {
public:
    using Recognizer::Recognizer;
};

struct Cells {
    CellStore store;
    CellStore plain;
    std::string name;
    std::string error;
};

Cells LoadCells() {
    Cells cells;
    std::string bytes;
    if (const char* path = std::getenv("SHEETSTREAM_MICRO_TEXT"); path != nullptr && *path != '\0') {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        cells.name = path;
        if (bytes.empty()) cells.error = std::string("cannot read ") + path;
    } else {
        const auto& workbook = bench::Workbook();
        bytes = workbook.bytes;
        cells.name = workbook.name;
        cells.error = workbook.error;
    }
    if (!cells.error.empty()) return cells;
    BasicBlock<CellReader> block(Library::Linked());
    CellReader reader(cells.store);
    bench::MemoryFile file{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    HostFile handle = file.Handle();
    const Outcome outcome = block.Convert(&handle, reader, ConvertOptions{});
    reader.EndDocument();
    if (outcome.stage != Outcome::Stage::Done) cells.error = "the workbook was not read to its end";
    for (const auto& cell : cells.store.cells) {
        std::u16string plain = cell;
        for (char16_t& unit : plain) {
            if (unit < 0x20 || unit >= 0x7F || unit == u'\\' || unit == u'"') unit = u'x';
        }
        cells.plain.cells.push_back(std::move(plain));
    }
    cells.plain.units = cells.store.units;
    return cells;
}

const Cells& TheCells() {
    static const Cells cells = LoadCells();
    return cells;
}

// Each cell as the renderers write it, the buffer emptied as the renderers'
// drain empties theirs.
template <Escape Kind>
void ConvertCells(benchmark::State& state, bool plain) {
    const Cells& cells = TheCells();
    if (!cells.error.empty()) return state.SkipWithError(cells.error.c_str());
    const CellStore& store = plain ? cells.plain : cells.store;
    PaddedUnits padded;
    std::string out;
    out.reserve(1 << 20);
    for (auto _ : state) {
        for (const auto& cell : store.cells) {
            padded.clear();
            padded.append(cell);
            textdetail::AppendInPlace(out, textdetail::PaddedRoom<Kind>(padded.size()) + 3, [&](char* p) {
                if (Kind == Escape::Json) *p++ = ',', *p++ = '"';
                p = textdetail::PutPadded<Kind>(p, padded);
                *p++ = Kind == Escape::Json ? '"' : '\n';
                return p;
            });
            if (out.size() > 256 * 1024) {
                benchmark::DoNotOptimize(out.data());
                out.clear();
            }
        }
        benchmark::DoNotOptimize(out.data());
        out.clear();
    }
    state.SetLabel(cells.name + ", " + std::to_string(store.cells.size()) + " cells");
    state.counters["units"] = benchmark::Counter(static_cast<double>(store.units) * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void TextCellsLine(benchmark::State& state) { ConvertCells<Escape::Line>(state, false); }
void TextCellsJson(benchmark::State& state) { ConvertCells<Escape::Json>(state, false); }
void TextCellsLinePlain(benchmark::State& state) { ConvertCells<Escape::Line>(state, true); }
void TextCellsJsonPlain(benchmark::State& state) { ConvertCells<Escape::Json>(state, true); }

}  // namespace

BENCHMARK(TextCellsLine)->Unit(benchmark::kMillisecond);
BENCHMARK(TextCellsJson)->Unit(benchmark::kMillisecond);
BENCHMARK(TextCellsLinePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(TextCellsJsonPlain)->Unit(benchmark::kMillisecond);
