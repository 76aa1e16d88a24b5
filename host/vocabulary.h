// The workbook's vocabulary as the reader reports it: namespaces, element
// identifiers and the element tables registered with the reader. Everything
// that reads tags decides by these identifiers alone.
#pragma once

#include <cstdint>

#include "sheetstream/hostutil.h"

namespace sheetstream::host {

// Element identifiers. The spreadsheet and excel namespaces share one table,
// so each of these means the same in both.
enum Element : uint32_t {
    DatatypeDummy = 42,

    AppName = 1001,
    Author = 1002,
    Bytes = 1003,
    Category = 1004,
    Characters = 1005,
    CharactersWithSpaces = 1006,
    Company = 1007,
    Created = 1008,
    CustomDocumentProperties = 1009,
    Description = 1010,
    DocumentProperties = 1011,
    Guid = 1013,
    HyperlinkBase = 1014,
    Keywords = 1015,
    LastAuthor = 1016,
    LastPrinted = 1017,
    LastSaved = 1018,
    Lines = 1019,
    Manager = 1020,
    Pages = 1021,
    Paragraphs = 1022,
    PresentationFormat = 1023,
    Revision = 1024,
    Subject = 1025,
    TotalTime = 1026,
    Title = 1027,
    Version = 1028,
    Words = 1029,

    Cell = 1101,
    Data = 1102,
    Row = 1103,
    Table = 1104,
    Worksheet = 1105,
    Styles = 1106,
    Header = 1107,
    Footer = 1108,
};

// Attribute namespaces: the spreadsheet, excel and office namespaces share
// one; the datatypes namespace has its own.
inline constexpr uint32_t WorkbookAttributes = 200;
inline constexpr uint32_t DatatypeAttributes = 201;

// The tables are read in place by the reader for as long as it runs, and are
// sorted by name so a reader may search them.
extern const TagMapEntry SpreadsheetTagTable[8];
extern const TagMapEntry OfficeTagTable[28];
extern const TagMapEntry DatatypeTagTable[1];

// The four registrations, in the order the reader is given them.
void RegisterVocabulary(void* reader) noexcept;

}  // namespace sheetstream::host
