// What libxml2's xmlTextReader sees in a document, in the two shapes the
// differential tests compare against ours: the sheet text the filter should
// emit, and the tags and content our reader should report. Also the repairs
// that turn a workbook relying on one of the reader's leniencies into XML
// libxml2 accepts, so those files are compared in full, not only up to where
// a strict parser gives up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetstream::test {

// Where libxml2 stopped and why: the first error it reported, if any.
struct LibxmlOutcome {
    bool wellFormed = true;
    int errorLine = 0;
    std::string error;
    // libxml2's xmlErrorDomain and xmlParserErrors of that first error, so a
    // caller can tell a namespace or resource error from a broken document.
    int errorDomain = 0;
    int errorCode = 0;
};

// ---- Sheet text ----------------------------------------------------------

enum class SheetItem { SheetName, CellText, HeaderFooter };
const char* SheetItemName(SheetItem item);

// One thing the host receives: a sheet name, a cell's whole text, or a header
// or footer as units with U+000E standing for each field code.
struct SheetEvent {
    SheetItem item;
    std::u16string text;
    int line = 0;  // the element's line, from libxml2's side only
};

struct SheetTextModel {
    std::vector<SheetEvent> events;
    LibxmlOutcome outcome;
};

// The sheet text as the filter should emit it, from where the property pass
// hands over (the first Worksheet start tag, or the end of the first
// CustomDocumentProperties if that comes first) to the end, or to where
// libxml2 stopped.
SheetTextModel ModelSheetText(std::string_view bytes, bool undoPlaceholders = false);

// The header and footer code table applied to an attribute value.
std::u16string HeaderFooterUnits(std::u16string_view value);

// ---- Tags and content ----------------------------------------------------

struct AttributeQuery {
    uint32_t attributeNamespace;
    std::string localName;
};

struct AttributeAnswer {
    uint32_t attributeNamespace;
    std::string localName;
    bool found = false;
    std::u16string value;
};

struct TagEvent {
    enum Kind { Start, End, Content } kind;
    std::u16string name;  // local name for Start and End
    uint32_t identifier = 0;
    std::u16string text;  // Content: the text a content read delivers
    std::vector<AttributeAnswer> attributes;  // Start: the queries and answers
    int line = 0;
};

std::string Describe(const TagEvent& event);

struct TagWalkModel {
    std::vector<TagEvent> events;
    LibxmlOutcome outcome;
};

// Every start and end tag our reader should report (with the workbook
// vocabulary registered), and after each start tag the text a content read
// should deliver: character data up to the next tag of a registered namespace
// or the element's own end, flowing through elements of unregistered
// namespaces, which the reader therefore never reports as tags.
TagWalkModel ModelTagWalk(std::string_view bytes, bool undoPlaceholders = false);

// Every element's start and end tag, with no namespace registered: what our
// reader reports when no tag map is given and content is only skipped.
TagWalkModel ModelElements(std::string_view bytes, bool undoPlaceholders = false);

// The attribute queries of each start tag, in order, from a model.
std::vector<std::vector<AttributeQuery>> AttributeQueries(const TagWalkModel& model);

// ---- Leniencies ----------------------------------------------------------

enum Repair : unsigned {
    // White space and byte order marks before the XML declaration.
    StripBeforeDeclaration = 1,
    // C0 control characters (raw, or as character references) become
    // private-use placeholders that undoPlaceholders maps back; NUL becomes
    // U+FFFD, as our reader delivers it.
    PlaceholderControls = 2,
    // Each malformed UTF-8 sequence (its maximal subpart, as the Unicode
    // standard counts it) becomes U+FFFD, as our reader delivers it.
    ReplaceMalformedUtf8 = 4,
    // In text and attribute values, an '&' that begins no well-formed
    // reference becomes "&amp;".
    EscapeBareAmpersands = 8,
    // A reference to one of HTML 4's entities (libxml2's own HTML table
    // says which) becomes a character reference.
    ExpandHtmlEntities = 16,
    // The root element declares the format's conventional prefixes (ss, x,
    // o, dt, html) that it does not declare itself, so that where nothing
    // else binds them they mean what the format means by them.
    DeclareConventionalPrefixes = 32,
    AllRepairs = 63,
};

// The bytes with the repairs applied; UTF-8 documents only.
std::string RepairLeniencies(std::string_view bytes, unsigned repairs);

}  // namespace sheetstream::test
