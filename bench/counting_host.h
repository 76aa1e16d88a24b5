// The counting host, shared by count_host and the whole-pass microbenchmarks:
// the host core's recognizer with a sink that keeps only counts, so sheet
// names, cells, headers and footers and properties are told apart exactly
// as every other host tells them, and a handler that counts the rest of
// what the filter sends. Its block is BasicBlock<CountingHandler>, so every
// call is bound at compile time. Header-only, C++20; it prints nothing and
// allocates nothing while reading.
#pragma once

#include <cstdint>
#include <cstring>

#include "sheetstream/document.hpp"
#include "sheetstream/host.hpp"

namespace sheetstream::bench {

using sheetstream::ConvertOptions;
using sheetstream::HostInterfaceVersion;

// The recognizer's sink: what it recognised, by kind, with its length.
struct Counts {
    using Text = UnitTally;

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
    // Tags open now; non-zero after a document means one was never closed.
    uint32_t tagDepth = 0;
    // End every read after this many cells (0: never).
    uint32_t chunkCells = 0;

    // Each field code stands for the two units "&" and its letter, so this
    // is the length of the attribute values as the workbook holds them.
    uint64_t HeaderFooterUnits() const { return headerFooterChars + fieldCodes; }

    void OnProperty(const BasicProperty<UnitTally>&) {}
    void OnPropertiesEnd() {}
    void OnSheet(const UnitTally& name) {
        ++sheets;
        sheetNameUnits += name.units;
    }
    void OnCell(const UnitTally& text) {
        ++data;
        textUnits += text.units;
    }
    void OnHeaderFooter(const UnitTally& units) {
        ++headersFooters;
        headerFooterChars += units.units;
        fieldCodes += units.fieldCodes;
    }
};

// The recognizer, plus a counter for every call it has no use for.
class CountingHandler final : public Recognizer<Counts> {
public:
    explicit CountingHandler(Counts& counts) : Recognizer(counts), c_(counts) {
        SetCellsPerRead(counts.chunkCells);
    }

    void Char(uint32_t code) override {
        if (InPropertyContent()) ++c_.propertyUnits;
        Recognizer::Char(code);
    }
    void Text(std::u16string_view units, uint32_t charSet) override {
        if (InPropertyContent()) {
            c_.propertyUnits += units.size();
        } else {
            ++c_.textRuns;
        }
        Recognizer::Text(units, charSet);
    }
    uint16_t Break(uint32_t breakType, uint32_t second) override {
        if (breakType == SsBreakDocument) ++c_.documentBreaks;
        return Recognizer::Break(breakType, second);
    }
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) override {
        ++c_.tagDepth;
        if (tagType == SsPropertyTag) ++c_.properties;
        Recognizer::OpenTag(tagType, tagId, data);
    }
    void CloseTag(uint32_t tagType, uint32_t tagId) override {
        if (c_.tagDepth != 0) --c_.tagDepth;
        Recognizer::CloseTag(tagType, tagId);
    }
    void FormatCode(uint32_t) override { ++c_.formatCodes; }
    void DeclareSection(uint32_t, uint32_t, uint32_t) override { ++c_.sections; }
    void ReportError(uint32_t error) override {
        ++c_.errors;
        Recognizer::ReportError(error);
    }
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) override {
        ++c_.applyFormats;
        Recognizer::ApplyFormat(a, b, formatId);
    }
    void Value(uint32_t valueKind, uint32_t second, const void* value) override {
        ++c_.values;
        Recognizer::Value(valueKind, second, value);
    }
    void SetCharSet(uint32_t) override { ++c_.charSets; }
    void SpecialCode(uint32_t code) override {
        ++c_.specialCodes;
        Recognizer::SpecialCode(code);
    }
    void DateSetup(uint32_t, uint32_t, uint32_t, const void*) override { ++c_.dateSetups; }

private:
    Counts& c_;
};

using CountingBlock = BasicBlock<CountingHandler>;

struct Run {
    Outcome outcome;
    const char* failure = nullptr;  // why the document was not read to its end
};

// One document, open to close, on the core's protocol; the text that no
// break ended still counts.
inline Run Convert(CountingBlock& block, HostFile* file, Counts& counts, ConvertOptions options = {}) {
    CountingHandler handler(counts);
    Run run;
    run.outcome = block.Convert(file, handler, options);
    handler.EndDocument();
    switch (run.outcome.stage) {
        case Outcome::Stage::Done: break;
        case Outcome::Stage::NoBlock: run.failure = "VwAllocProc had no memory"; break;
        case Outcome::Stage::OpenFailed: run.failure = "VwStreamOpen refused"; break;
        case Outcome::Stage::SectionFailed: run.failure = "VwStreamSection refused"; break;
        case Outcome::Stage::ReadFailed: run.failure = "the filter reported a read failure"; break;
        case Outcome::Stage::Stopped:
        case Outcome::Stage::Abandoned: run.failure = "a read ended before the document did"; break;
    }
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
