// Drives the XML pull reader directly, the way the filter does: a block's
// working area, a memory file, the workbook vocabulary registered, and a
// walk that renders every tag and text as one line of a trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sheetstream/hostutil.h"
#include "support/memory_file.h"

namespace sheetstream::test {

enum : uint32_t { SpreadsheetAttributes = 200, DatatypeAttributes = 201 };

// The four namespaces of a workbook with tables like the filter's; each
// table is read in place, so these live for the whole program.
void RegisterWorkbook(void* reader);

struct ReadTag {
    uint16_t result = 0;
    uint32_t identifier = 0;
    bool end = false;
    std::u16string name;
    TagInfo info{};
};

struct ReadText {
    uint16_t result = 0;           // of the last content read
    std::u16string text;           // all pieces together
    std::vector<uint32_t> pieces;  // unit count of each read
};

class ReaderHarness {
public:
    explicit ReaderHarness(std::string bytes, MemoryFileOptions file = {});
    ~ReaderHarness();
    ReaderHarness(const ReaderHarness&) = delete;
    ReaderHarness& operator=(const ReaderHarness&) = delete;

    // UTXMLInit, then (when it answered 0) the registrations and option 1.
    uint16_t Start(bool registerWorkbook = true, uint32_t option = 1);

    void* Reader() { return proc_->ReaderContext; }
    ProcBlock& Proc() { return *proc_; }
    MemoryFile& File() { return *file_; }
    uint32_t Pending() const;
    void SetPending(uint32_t pending);

    ReadTag Next();
    // The next tag, skipping pending content first, as the filter's loops do.
    ReadTag NextSkipping();
    ReadText ReadAll(uint32_t capacity = SsTextBufferUnits);
    std::optional<std::u16string> Attribute(uint32_t attributeNamespace, const char* name);

    // The whole rest of the document as a trace: every tag, the asked-for
    // attributes, the code that ended the walk and, with readContent, the
    // text of every element read right after its start tag (which takes in
    // the children of unregistered namespaces, as for a cell).
    std::string Walk(bool readContent = true);

private:
    std::unique_ptr<MemoryFile> file_;
    std::unique_ptr<ProcBlock> proc_;
    bool started_ = false;
};

// A trace line for one tag.
std::string Describe(const ReadTag& tag);
std::string Hex(uint16_t code);

// UTF-16 code units of UTF-8 text, in either byte order, with a BOM.
std::string Utf16Bytes(const std::string& utf8, bool littleEndian, bool bom = true);

}  // namespace sheetstream::test
