// The property pass: walks the document from its start up to the first
// Worksheet tag or the end of the first CustomDocumentProperties element,
// and turns each property element it meets into one EmitProperty call.
#include "properties/scanner.h"

#include "host/reader.h"
#include "properties/emitter.h"
#include "host/vocabulary.h"

namespace sheetstream::properties {
namespace {

using host::Element;

// What EmitProperty is given for one element inside DocumentProperties.
// A row with a fixed name goes out as a named property under that name.
struct DocumentProperty {
    bool known;
    uint32_t propertyId;
    uint16_t kind;
    const char* fixedName;
};

constexpr uint32_t FirstDocumentElement = Element::AppName;
constexpr uint32_t LastDocumentElement = Element::Words;

// Indexed by identifier - AppName. The holes (CustomDocumentProperties,
// DocumentProperties, 1012) and every identifier outside the range take the
// default row: an unnamed string property whose content is skipped first.
constexpr auto DocumentPropertyTable = [] {
    std::array<DocumentProperty, LastDocumentElement - FirstDocumentElement + 1> table{};
    auto set = [&table](uint32_t element, uint32_t propertyId, uint16_t kind, const char* fixedName = nullptr) {
        table[element - FirstDocumentElement] = {true, propertyId, kind, fixedName};
    };
    set(Element::AppName, SsPropAppName, PropString);
    set(Element::Author, SsPropAuthor, PropString);
    set(Element::Bytes, NamedPropertyId, PropInteger, "Bytes");
    set(Element::Category, SsPropCategory, PropString);
    set(Element::Characters, SsPropCharacters, PropInteger);
    set(Element::CharactersWithSpaces, SsPropCharactersWithSpaces, PropInteger);
    set(Element::Company, SsPropCompany, PropString);
    set(Element::Created, SsPropCreated, PropDateTime);
    set(Element::Description, SsPropDescription, PropString);
    set(Element::Guid, NamedPropertyId, PropString, "GUID");
    set(Element::HyperlinkBase, NamedPropertyId, PropString, "URL Base");
    set(Element::Keywords, SsPropKeywords, PropString);
    set(Element::LastAuthor, SsPropLastAuthor, PropString);
    set(Element::LastPrinted, SsPropLastPrinted, PropDateTime);
    set(Element::LastSaved, SsPropLastSaved, PropDateTime);
    set(Element::Lines, SsPropLines, PropInteger);
    set(Element::Manager, SsPropManager, PropString);
    set(Element::Pages, SsPropPages, PropInteger);
    set(Element::Paragraphs, SsPropParagraphs, PropInteger);
    set(Element::PresentationFormat, NamedPropertyId, PropString, "Presentation Format");
    set(Element::Revision, SsPropRevision, PropInteger);
    set(Element::Subject, SsPropSubject, PropString);
    set(Element::TotalTime, SsPropTotalTime, PropInteger);
    set(Element::Title, SsPropTitle, PropString);
    set(Element::Version, SsPropVersion, PropString);
    set(Element::Words, SsPropWords, PropInteger);
    return table;
}();

static_assert(!DocumentPropertyTable[Element::CustomDocumentProperties - FirstDocumentElement].known);
static_assert(!DocumentPropertyTable[Element::DocumentProperties - FirstDocumentElement].known);
static_assert(!DocumentPropertyTable[1012 - FirstDocumentElement].known);

// Room for the longest fixed name, "Presentation Format", and its NUL.
constexpr size_t NameBufferUnits = 20;

constexpr bool FitsNameBuffer() {
    for (const DocumentProperty& row : DocumentPropertyTable) {
        if (row.fixedName != nullptr && std::string_view(row.fixedName).size() >= NameBufferUnits) return false;
    }
    return true;
}
static_assert(FitsNameBuffer());

constexpr DocumentProperty DefaultRow = {false, NamedPropertyId, PropString, nullptr};

constexpr const DocumentProperty& DocumentPropertyOf(uint32_t identifier) noexcept {
    if (identifier < FirstDocumentElement || identifier > LastDocumentElement) return DefaultRow;
    const DocumentProperty& row = DocumentPropertyTable[identifier - FirstDocumentElement];
    return row.known ? row : DefaultRow;
}

// The kinds a custom property's "dt" attribute can name, compared in this
// order; any other value, or none, is a string. No custom property is an
// integer: workbooks write their integers as "float" or "string".
struct DataType {
    const char* value;
    uint16_t kind;
};

constexpr DataType DataTypeTable[] = {
    {"string", PropString},
    {"dateTime.tz", PropDateTime},
    {"float", PropFloat},
    {"boolean", PropBoolean},
};

constexpr bool IsStop(uint16_t code) noexcept { return code != SsReaderOk && code != SsReaderContent; }

class PropertyPass {
public:
    PropertyPass(ProcBlock& proc, bool canRewind) noexcept
        : proc_(proc), reader_(host::Reader(proc)), canRewind_(canRewind) {}

    PassEnd Run() noexcept {
        TagInfo tag{};
        const SsChar16* localName = nullptr;
        for (;;) {
            SkipPendingContent();
            // Taken with nothing pending, so that a pass ending at the first
            // Worksheet start tag leaves the position in front of it: the
            // sheet text reader then reads that tag and sends the first
            // sheet's name like every other.
            if (canRewind_) (void)UTXMLGetStateInfo(reader_, &proc_);
            const uint16_t code = UTXMLReadNextTag(reader_, &tag, &localName);
            if (code == SsReaderContent) {
                (void)UTXMLSkipContent(reader_);
                continue;
            }
            if (code != SsReaderOk) {
                (void)UTXMLSkipContent(reader_);
                return PassEnd::Elsewhere;
            }
            switch (tag.identifier) {
                case Element::CustomDocumentProperties:
                    if (host::IsEndTag(tag)) continue;
                    ReadCustomProperties();
                    return PassEnd::Elsewhere;
                case Element::DocumentProperties:
                    if (!host::IsEndTag(tag)) ReadDocumentProperties();
                    continue;
                case Element::Worksheet:
                    (void)UTXMLSkipContent(reader_);
                    return host::IsEndTag(tag) || !canRewind_ ? PassEnd::Elsewhere : PassEnd::BeforeWorksheet;
                default:
                    (void)UTXMLSkipContent(reader_);
                    continue;
            }
        }
    }

private:
    // Every start tag inside DocumentProperties, at any depth, is one
    // property. The loop ends at the next DocumentProperties tag of either
    // kind, tested before the result, so a failing read after one still ends
    // it; a failing read ends it too, and the pass reads on.
    void ReadDocumentProperties() noexcept {
        TagInfo tag{};
        const SsChar16* localName = nullptr;
        SsChar16 nameBuffer[NameBufferUnits];
        for (;;) {
            SkipPendingContent();
            const uint16_t code = UTXMLReadNextTag(reader_, &tag, &localName);
            const bool stop = IsStop(code);
            if (tag.identifier == Element::DocumentProperties) return;
            if (code == SsReaderOk && !host::IsEndTag(tag)) {
                const DocumentProperty& row = DocumentPropertyOf(tag.identifier);
                nameBuffer[0] = 0;
                if (row.fixedName != nullptr) (void)UTwsstrcpy(nameBuffer, row.fixedName);
                // An element the table does not name loses its content, so
                // it goes out as an unnamed property with no text of its own.
                if (!row.known) (void)UTXMLSkipContent(reader_);
                (void)EmitProperty(row.propertyId, row.kind, 0, nameBuffer, proc_);
            }
            if (stop) return;
        }
    }

    // Every start tag inside CustomDocumentProperties, whatever its
    // namespace, is a named property under its own local name, typed by its
    // "dt" attribute. Only a CustomDocumentProperties tag ends the loop, or
    // a failing read.
    void ReadCustomProperties() noexcept {
        TagInfo tag{};
        const SsChar16* localName = nullptr;
        for (;;) {
            SkipPendingContent();
            const uint16_t code = UTXMLReadNextTag(reader_, &tag, &localName);
            const bool stop = IsStop(code);
            if (tag.identifier == Element::CustomDocumentProperties) return;
            if (code == SsReaderOk && !host::IsEndTag(tag)) {
                // The name is emitted before the content read moves the reader
                // on, so the reader's pointer is still valid when it is used.
                (void)EmitProperty(NamedPropertyId, DataTypeKind(), 1, localName != nullptr ? localName : u"",
                                   proc_);
            }
            if (stop) return;
        }
    }

    uint16_t DataTypeKind() noexcept {
        const SsChar16* value = nullptr;
        uint32_t unitCount = 0;
        if (UTXMLGetAttribute(reader_, host::DatatypeAttributes, "dt", &value, &unitCount) != SsReaderOk ||
            value == nullptr) {
            return PropString;
        }
        for (const DataType& type : DataTypeTable) {
            if (UTwsstrcmp(value, type.value) == 0) return type.kind;
        }
        return PropString;
    }

    void SkipPendingContent() noexcept {
        if (host::ContentPending(proc_) != 0) (void)UTXMLSkipContent(reader_);
    }

    ProcBlock& proc_;
    void* reader_;
    bool canRewind_;
};

}  // namespace

PassEnd ScanProperties(ProcBlock& proc, bool canRewind) noexcept { return PropertyPass(proc, canRewind).Run(); }

}  // namespace sheetstream::properties
