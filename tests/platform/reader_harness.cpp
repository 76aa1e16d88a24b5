// The reader's test harness: a zeroed block, a memory file and the walk.
#include "reader_harness.h"

#include <cstdio>
#include <cstring>

#include "support/text.h"

namespace sheetstream::test {
namespace {

// Like the filter's tables: sorted by name, read in place.
constexpr TagMapEntry SpreadsheetTable[] = {
    {1101, 0, "Cell"},  {1102, 0, "Data"},   {1108, 0, "Footer"}, {1107, 0, "Header"},
    {1103, 0, "Row"},   {1106, 0, "Styles"}, {1104, 0, "Table"},  {1105, 0, "Worksheet"}};
constexpr TagMapEntry OfficeTable[] = {
    {1001, 0, "AppName"},      {1002, 0, "Author"},     {1003, 0, "Bytes"},
    {1004, 0, "Category"},     {1005, 0, "Characters"}, {1006, 0, "CharactersWithSpaces"},
    {1007, 0, "Company"},      {1008, 0, "Created"},    {1009, 0, "CustomDocumentProperties"},
    {1010, 0, "Description"},  {1011, 0, "DocumentProperties"}, {1013, 0, "Guid"},
    {1014, 0, "HyperlinkBase"}, {1015, 0, "Keywords"},  {1016, 0, "LastAuthor"},
    {1017, 0, "LastPrinted"},  {1018, 0, "LastSaved"},  {1019, 0, "Lines"},
    {1020, 0, "Manager"},      {1021, 0, "Pages"},      {1022, 0, "Paragraphs"},
    {1023, 0, "PresentationFormat"}, {1024, 0, "Revision"}, {1025, 0, "Subject"},
    {1027, 0, "Title"},        {1026, 0, "TotalTime"},  {1028, 0, "Version"},
    {1029, 0, "Words"}};
constexpr TagMapEntry DatatypeTable[] = {{42, 0, "dummy"}};

}  // namespace

void RegisterWorkbook(void* reader) {
    (void)UTXMLAddTagMap(reader, "urn:schemas-microsoft-com:office:spreadsheet", 100, 200, SpreadsheetTable, 8);
    (void)UTXMLAddTagMap(reader, "urn:schemas-microsoft-com:office:excel", 103, 200, SpreadsheetTable, 8);
    (void)UTXMLAddTagMap(reader, "urn:schemas-microsoft-com:office:office", 101, 200, OfficeTable, 28);
    (void)UTXMLAddTagMap(reader, "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882", 102, 201, DatatypeTable, 1);
}

ReaderHarness::ReaderHarness(std::string bytes, MemoryFileOptions file)
    : file_(std::make_unique<MemoryFile>(std::move(bytes), file)), proc_(std::make_unique<ProcBlock>()) {}

ReaderHarness::~ReaderHarness() { (void)UTXMLDeInit(Reader()); }

uint16_t ReaderHarness::Start(bool registerWorkbook, uint32_t option) {
    const uint16_t result = UTXMLInit(Reader(), file_->Handle());
    if (result != SsReaderOk) return result;
    started_ = true;
    if (registerWorkbook) RegisterWorkbook(Reader());
    (void)UTXMLSetOption(Reader(), 1, option);
    return result;
}

uint32_t ReaderHarness::Pending() const {
    uint32_t pending;
    std::memcpy(&pending, proc_->ReaderContext + SsContentPendingOffset, sizeof pending);
    return pending;
}

void ReaderHarness::SetPending(uint32_t pending) {
    std::memcpy(proc_->ReaderContext + SsContentPendingOffset, &pending, sizeof pending);
}

ReadTag ReaderHarness::Next() {
    ReadTag tag;
    const SsChar16* name = nullptr;
    tag.result = UTXMLReadNextTag(Reader(), &tag.info, &name);
    if (tag.result == SsReaderOk) {
        tag.identifier = tag.info.identifier;
        tag.end = (tag.info.flags & SsTagEndFlag) != 0;
        tag.name = name;
    }
    return tag;
}

ReadTag ReaderHarness::NextSkipping() {
    for (;;) {
        if (Pending() != 0) {
            const uint16_t skipped = UTXMLSkipContent(Reader());
            if (skipped != SsReaderOk) {
                ReadTag failed;
                failed.result = skipped;
                return failed;
            }
        }
        ReadTag tag = Next();
        if (tag.result != SsReaderContent) return tag;
    }
}

ReadText ReaderHarness::ReadAll(uint32_t capacity) {
    ReadText text;
    std::vector<SsChar16> buffer(capacity + 1, u'\xEEEE');
    do {
        uint32_t count = 0xDEAD;
        text.result = UTXMLReadContent(Reader(), 1, buffer.data(), capacity, &count);
        text.pieces.push_back(count);
        if (count <= capacity) text.text.append(buffer.data(), count);
        if (buffer[capacity] != u'\xEEEE') text.result = 0xBAD;  // wrote past the capacity
    } while (Pending() != 0 && text.result == SsReaderOk && text.pieces.size() < 100000);
    return text;
}

std::optional<std::u16string> ReaderHarness::Attribute(uint32_t attributeNamespace, const char* name) {
    const SsChar16* value = nullptr;
    uint32_t count = 0;
    if (UTXMLGetAttribute(Reader(), attributeNamespace, name, &value, &count) != SsReaderOk) return std::nullopt;
    return std::u16string(value, count);
}

std::string Hex(uint16_t code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", code);
    return buffer;
}

std::string Describe(const ReadTag& tag) {
    return std::string(tag.end ? "</" : "<") + Utf8(tag.name) + " " + std::to_string(tag.identifier) + ">";
}

std::string ReaderHarness::Walk(bool readContent) {
    std::string trace;
    for (size_t guard = 0; guard < 10000000; ++guard) {
        if (Pending() != 0) {
            const uint16_t skipped = UTXMLSkipContent(Reader());
            if (skipped != SsReaderOk) return trace + "skip " + Hex(skipped) + "\n";
            continue;
        }
        const ReadTag tag = Next();
        if (tag.result == SsReaderContent) {
            trace += "content ahead\n";
            continue;
        }
        if (tag.result != SsReaderOk) return trace + "result " + Hex(tag.result) + "\n";
        if (tag.end) {
            trace += Describe(tag) + "\n";
            continue;
        }
        std::string line = Describe(tag);
        line.pop_back();
        for (const char* name : {"Name", "Data"}) {
            if (auto value = Attribute(SpreadsheetAttributes, name)) line += std::string(" ") + name + "=" + Quote(*value);
        }
        if (auto value = Attribute(DatatypeAttributes, "dt")) line += " dt=" + Quote(*value);
        trace += line + ">\n";
        if (!readContent) continue;
        const ReadText text = ReadAll();
        if (!text.text.empty()) trace += "text " + Quote(text.text) + "\n";
        if (text.result != SsReaderOk) return trace + "content " + Hex(text.result) + "\n";
    }
    return trace + "walk did not end\n";
}

std::string Utf16Bytes(const std::string& utf8, bool littleEndian, bool bom) {
    std::u16string units = Utf16(utf8);
    if (bom) units.insert(units.begin(), u'\xFEFF');
    std::string bytes;
    for (char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

}  // namespace sheetstream::test
