// The tests' own copy of the workbook vocabulary.
#include "corpus/workbook_vocabulary.h"

#include <algorithm>
#include <iterator>

namespace sheetstream::test {
namespace {

constexpr TagMapEntry SpreadsheetTable[] = {
    {1101, 0, "Cell"}, {1102, 0, "Data"},   {1108, 0, "Footer"}, {1107, 0, "Header"},
    {1103, 0, "Row"},  {1106, 0, "Styles"}, {1104, 0, "Table"},  {1105, 0, "Worksheet"},
};

constexpr TagMapEntry OfficeTable[] = {
    {1001, 0, "AppName"},       {1002, 0, "Author"},
    {1003, 0, "Bytes"},         {1004, 0, "Category"},
    {1005, 0, "Characters"},    {1006, 0, "CharactersWithSpaces"},
    {1007, 0, "Company"},       {1008, 0, "Created"},
    {1009, 0, "CustomDocumentProperties"},
    {1010, 0, "Description"},   {1011, 0, "DocumentProperties"},
    {1013, 0, "Guid"},          {1014, 0, "HyperlinkBase"},
    {1015, 0, "Keywords"},      {1016, 0, "LastAuthor"},
    {1017, 0, "LastPrinted"},   {1018, 0, "LastSaved"},
    {1019, 0, "Lines"},         {1020, 0, "Manager"},
    {1021, 0, "Pages"},         {1022, 0, "Paragraphs"},
    {1023, 0, "PresentationFormat"},
    {1024, 0, "Revision"},      {1025, 0, "Subject"},
    {1027, 0, "Title"},         {1026, 0, "TotalTime"},
    {1028, 0, "Version"},       {1029, 0, "Words"},
};

constexpr TagMapEntry DatatypeTable[] = {{42, 0, "dummy"}};

struct Registration {
    std::string_view uri;
    uint32_t namespaceId;
    uint32_t attributeNamespace;
    const TagMapEntry* table;
    uint16_t entryCount;
};

// Null-terminated URIs: the reader takes them as C strings.
constexpr Registration Registrations[] = {
    {SpreadsheetNamespace, 100, WorkbookAttributeNamespace, SpreadsheetTable, std::size(SpreadsheetTable)},
    {ExcelNamespace, 103, WorkbookAttributeNamespace, SpreadsheetTable, std::size(SpreadsheetTable)},
    {OfficeNamespace, 101, WorkbookAttributeNamespace, OfficeTable, std::size(OfficeTable)},
    {DatatypeNamespace, 102, DatatypeAttributeNamespace, DatatypeTable, std::size(DatatypeTable)},
};

const Registration* Find(std::string_view uri) {
    for (const auto& r : Registrations) {
        if (r.uri == uri) return &r;
    }
    return nullptr;
}

}  // namespace

void RegisterWorkbookVocabulary(void* reader) {
    for (const auto& r : Registrations) {
        (void)UTXMLAddTagMap(reader, r.uri.data(), r.namespaceId, r.attributeNamespace, r.table, r.entryCount);
    }
}

bool IsSheetNamespace(std::string_view uri) { return uri == SpreadsheetNamespace || uri == ExcelNamespace; }

bool IsRegisteredNamespace(std::string_view uri) { return Find(uri) != nullptr; }

uint32_t ElementIdentifier(std::string_view uri, std::string_view localName) {
    const Registration* r = Find(uri);
    if (r == nullptr) return SsUnknownElement;
    const auto* end = r->table + r->entryCount;
    const auto* entry =
        std::find_if(r->table, end, [&](const TagMapEntry& e) { return localName == e.name; });
    return entry == end ? uint32_t{SsUnknownElement} : entry->identifier;
}

uint32_t AttributeNamespaceOf(std::string_view attributeUri, std::string_view elementUri) {
    const Registration* r = Find(attributeUri.empty() ? elementUri : attributeUri);
    return r == nullptr ? NoAttributeNamespace : r->attributeNamespace;
}

}  // namespace sheetstream::test
