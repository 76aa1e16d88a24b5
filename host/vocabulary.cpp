// The namespace registrations and element tables.
#include "host/vocabulary.h"

#include <string_view>

namespace sheetstream::host {

namespace {

constexpr TagMapEntry Entry(uint32_t identifier, const char* name) { return TagMapEntry{identifier, 0, {name}}; }

template <size_t N>
constexpr bool SortedByName(const TagMapEntry (&table)[N]) {
    for (size_t i = 1; i < N; ++i) {
        if (!(std::string_view(table[i - 1].name) < std::string_view(table[i].name))) return false;
    }
    return true;
}

struct Registration {
    const char* uri;
    uint32_t namespaceId;
    uint32_t attributeNamespaceId;
    const TagMapEntry* table;
    uint16_t entryCount;
};

}  // namespace

constexpr TagMapEntry SpreadsheetTagTable[8] = {
    Entry(Cell, "Cell"),   Entry(Data, "Data"),     Entry(Footer, "Footer"), Entry(Header, "Header"),
    Entry(Row, "Row"),     Entry(Styles, "Styles"), Entry(Table, "Table"),   Entry(Worksheet, "Worksheet"),
};

// "Title" (1027) stands before "TotalTime" (1026): the table is sorted by
// name, not by identifier.
constexpr TagMapEntry OfficeTagTable[28] = {
    Entry(AppName, "AppName"),
    Entry(Author, "Author"),
    Entry(Bytes, "Bytes"),
    Entry(Category, "Category"),
    Entry(Characters, "Characters"),
    Entry(CharactersWithSpaces, "CharactersWithSpaces"),
    Entry(Company, "Company"),
    Entry(Created, "Created"),
    Entry(CustomDocumentProperties, "CustomDocumentProperties"),
    Entry(Description, "Description"),
    Entry(DocumentProperties, "DocumentProperties"),
    Entry(Guid, "Guid"),
    Entry(HyperlinkBase, "HyperlinkBase"),
    Entry(Keywords, "Keywords"),
    Entry(LastAuthor, "LastAuthor"),
    Entry(LastPrinted, "LastPrinted"),
    Entry(LastSaved, "LastSaved"),
    Entry(Lines, "Lines"),
    Entry(Manager, "Manager"),
    Entry(Pages, "Pages"),
    Entry(Paragraphs, "Paragraphs"),
    Entry(PresentationFormat, "PresentationFormat"),
    Entry(Revision, "Revision"),
    Entry(Subject, "Subject"),
    Entry(Title, "Title"),
    Entry(TotalTime, "TotalTime"),
    Entry(Version, "Version"),
    Entry(Words, "Words"),
};

// No element of the datatypes namespace is acted on; it is registered for
// its attribute namespace.
constexpr TagMapEntry DatatypeTagTable[1] = {Entry(DatatypeDummy, "dummy")};

static_assert(SortedByName(SpreadsheetTagTable));
static_assert(SortedByName(OfficeTagTable));

namespace {
constexpr Registration Registrations[] = {
    {"urn:schemas-microsoft-com:office:spreadsheet", 100, WorkbookAttributes, SpreadsheetTagTable, 8},
    {"urn:schemas-microsoft-com:office:excel", 103, WorkbookAttributes, SpreadsheetTagTable, 8},
    {"urn:schemas-microsoft-com:office:office", 101, WorkbookAttributes, OfficeTagTable, 28},
    {"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882", 102, DatatypeAttributes, DatatypeTagTable, 1},
};
}  // namespace

void RegisterVocabulary(void* reader) noexcept {
    // Results are not looked at: a registration the reader refuses only
    // means its elements are reported as unknown.
    for (const auto& r : Registrations) {
        (void)UTXMLAddTagMap(reader, r.uri, r.namespaceId, r.attributeNamespaceId, r.table, r.entryCount);
    }
}

}  // namespace sheetstream::host
