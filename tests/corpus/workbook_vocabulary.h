// The workbook vocabulary as the tests know it, written out independently of
// the filter's own tables: the four namespaces, their attribute namespaces and
// the element identifiers the reader should report. The reader-level walks
// register these tables; the libxml2 models use them to predict identifiers.
#pragma once

#include <cstdint>
#include <string_view>

#include "sheetstream/hostutil.h"

namespace sheetstream::test {

inline constexpr std::string_view SpreadsheetNamespace = "urn:schemas-microsoft-com:office:spreadsheet";
inline constexpr std::string_view ExcelNamespace = "urn:schemas-microsoft-com:office:excel";
inline constexpr std::string_view OfficeNamespace = "urn:schemas-microsoft-com:office:office";
inline constexpr std::string_view DatatypeNamespace = "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882";

inline constexpr uint32_t WorkbookAttributeNamespace = 200;
inline constexpr uint32_t DatatypeAttributeNamespace = 201;

// Not a number any registration uses: the attribute namespace of an
// attribute that no registered namespace covers. Such attributes cannot be
// asked for through the reader, so the walks leave them out.
inline constexpr uint32_t NoAttributeNamespace = 0;

// Registers the four namespaces on a started reader, in the filter's order.
void RegisterWorkbookVocabulary(void* reader);

// True for the spreadsheet and excel namespaces, whose elements share one
// table and are the only ones the sheet text reader acts on.
bool IsSheetNamespace(std::string_view uri);
bool IsRegisteredNamespace(std::string_view uri);

// The identifier the reader reports for an element; SsUnknownElement when no
// registered table names it.
uint32_t ElementIdentifier(std::string_view uri, std::string_view localName);

// The attribute namespace under which an attribute is asked for: its own
// namespace's, or for an unprefixed attribute its element's.
uint32_t AttributeNamespaceOf(std::string_view attributeUri, std::string_view elementUri);

}  // namespace sheetstream::test
