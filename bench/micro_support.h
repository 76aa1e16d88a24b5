// What the microbenchmarks share: the generated workbook in memory with the
// generator's counts, the two workbooks made here for name lookup and the
// property pass, and a block whose ReaderContext holds a started reader with
// the workbook vocabulary registered as the filter registers it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/counting_host.h"
#include "sheetstream/hostutil.h"

namespace sheetstream::bench {

struct GeneratedWorkbook {
    std::string bytes;
    std::string name;   // the file it was read from
    std::string error;  // set when there is no workbook to measure
    // The generator's counts, as FILE.stats.json gives them; 0 when absent.
    uint64_t sheets = 0;
    uint64_t cells = 0;
    uint64_t comments = 0;
    uint64_t cellTextUnits = 0;
    uint64_t commentTextUnits = 0;
    uint64_t headersFooters = 0;
    uint64_t headerFooterUnits = 0;
    uint64_t sheetNameUnits = 0;

    // Data elements and their text, comments' included.
    uint64_t DataElements() const { return cells + comments; }
    uint64_t DataUnits() const { return cellTextUnits + commentTextUnits; }
};

// bench/data/wb-SIZE.xml (SIZE from SHEETSTREAM_MICRO_SIZE, 10M unless set),
// made with bench/gen_workbook when missing, read once per process.
const GeneratedWorkbook& Workbook();

// Elements named from every registered table under every prefix, a table's
// name under the wrong namespace, and distinctUnknown names no table holds,
// in the spreadsheet namespace and in one that is not registered. Each
// element is empty; expected gets the identifier the reader must report for
// each start tag, in document order.
std::string NamesWorkbook(size_t distinctUnknown, size_t elementCount, std::vector<uint32_t>& expected);

// Every document property element the filter knows, then customCount typed
// custom properties, then one small sheet. expectedProperties gets the number
// of properties the property pass must emit.
std::string PropertiesWorkbook(size_t customCount, uint64_t& expectedProperties);

// A block from VwAllocProc whose ReaderContext the reader runs in, over a
// document in memory. Start may be called once per document read.
class ReaderBlock {
public:
    ReaderBlock();
    ~ReaderBlock();
    ReaderBlock(const ReaderBlock&) = delete;
    ReaderBlock& operator=(const ReaderBlock&) = delete;

    // Starts the reader at the document's first byte, registers the four
    // namespaces and sets option 1, as the section start does. Answers
    // UTXMLInit's result.
    uint16_t Start(std::string_view document);
    void End();

    void* Reader() { return proc_ != nullptr ? proc_->ReaderContext : nullptr; }
    ProcBlock* Proc() { return proc_; }
    // Read where the filter reads it, without a call: the walks test it
    // after every content read.
    bool ContentPending() const {
        uint32_t pending;
        std::memcpy(&pending, proc_->ReaderContext + SsContentPendingOffset, sizeof pending);
        return pending != 0;
    }

private:
    ProcBlock* proc_ = nullptr;
    MemoryFile file_;
    HostFile handle_{};
    bool started_ = false;
};

}  // namespace sheetstream::bench
