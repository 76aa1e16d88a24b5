/* What a document is made of, as every host sees it: properties, sheet
 * names, cells and header or footer texts, recognised from the filter's
 * calls. Header-only, C++17; part of the host core (see host.hpp). */
#ifndef SHEETSTREAM_DOCUMENT_HPP
#define SHEETSTREAM_DOCUMENT_HPP

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "sheetstream/host.hpp"

namespace sheetstream {

enum class PropertyType : uint8_t { String, Integer, Float, Boolean, DateTime };

inline std::string_view PropertyTypeName(PropertyType type) {
    switch (type) {
        case PropertyType::String: return "string";
        case PropertyType::Integer: return "integer";
        case PropertyType::Float: return "float";
        case PropertyType::Boolean: return "boolean";
        case PropertyType::DateTime: return "datetime";
    }
    return "string";
}

// The readable name of a numbered property ("title" for 6); empty for an
// identifier the filter is not known to send.
inline std::string_view NumberedPropertyName(uint32_t propertyId) {
    switch (propertyId) {
        case SsPropDescription: return "description";
        case SsPropKeywords: return "keywords";
        case SsPropLastAuthor: return "last_author";
        case SsPropAuthor: return "author";
        case SsPropSubject: return "subject";
        case SsPropTitle: return "title";
        case SsPropCategory: return "category";
        case SsPropCharacters: return "characters";
        case SsPropPages: return "pages";
        case SsPropWords: return "words";
        case SsPropCreated: return "created";
        case SsPropTotalTime: return "total_time";
        case SsPropLastPrinted: return "last_printed";
        case SsPropRevision: return "revision";
        case SsPropAppName: return "app_name";
        case SsPropManager: return "manager";
        case SsPropCompany: return "company";
        case SsPropLastSaved: return "last_saved";
        case SsPropLines: return "lines";
        case SsPropParagraphs: return "paragraphs";
        case SsPropCharactersWithSpaces: return "characters_with_spaces";
        case SsPropVersion: return "version";
        default: return {};
    }
}

// A text that keeps only its length, for hosts that count: the members are
// those of std::u16string that the recognizer uses.
struct UnitTally {
    uint64_t units = 0;
    uint64_t fieldCodes = 0;  // header or footer field codes among the units

    void append(std::u16string_view text) { units += text.size(); }
    void push_back(char16_t unit) {
        ++units;
        if (unit == SsHeaderFieldCode) ++fieldCodes;
    }
    void clear() { units = fieldCodes = 0; }
    void swap(UnitTally& other) { std::swap(*this, other); }
};

template <class Text>
struct BasicProperty {
    uint32_t tagId = 0;    // the numbered identifier, or 500 + n for the n-th named property
    bool named = false;    // its name came in a name tag
    Text name{};           // named properties: the decoded name
    PropertyType type = PropertyType::String;
    bool hasValue = false;
    Text text{};           // String
    int32_t integer = 0;   // Integer
    double number = 0;     // Float; DateTime as a day number
    bool boolean = false;  // Boolean
    // False when the filter never closed the tag: its content read failed.
    bool complete = true;
};

using Property = BasicProperty<std::u16string>;

// A sink the recognizer calls through virtual methods, for hosts that pick
// their output at run time. A sink need not derive from it: any class with
// a Text type and these five members will do.
class DocumentSink {
public:
    using Text = std::u16string;
    virtual ~DocumentSink() = default;
    virtual void OnProperty(const Property& property) = 0;
    // The section start is over: no property follows.
    virtual void OnPropertiesEnd() {}
    virtual void OnSheet(std::u16string_view name) = 0;
    virtual void OnCell(std::u16string_view text) = 0;
    // Units as sent, each field code as SsHeaderFieldCode.
    virtual void OnHeaderFooter(std::u16string_view units) = 0;
};

// Turns the filter's calls into document items. Sheet names, cells and
// headers or footers all end in a type-1 break, so what preceded it decides:
// SOEmitChar units make a header or footer; a text run makes a cell when a
// type-11 break follows the type-1 break and a sheet name otherwise, so that
// text is held until the next call shows which. Calls inside an open
// property tag belong to the property.
template <class Sink>
class Recognizer : public Handler {
public:
    // What sheet text and property text collect into: std::u16string, or a
    // UnitTally for a host that only counts.
    using Buffer = typename Sink::Text;
    using PropertyOf = BasicProperty<Buffer>;

    explicit Recognizer(Sink& sink) : sink_(sink) {}

    // End each read after this many cells (0: never), to show the resume
    // protocol on a real document or to hand cells over in chunks.
    void SetCellsPerRead(uint32_t cells) { cellsPerRead_ = cells; }
    // Once set, the next cell break ends the read and no further read follows.
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // The document is over, however it ended: held text was a sheet name.
    void EndDocument() {
        FinishProperty(false);
        ResolveHeld();
        // Text that no break ended is still the document's; it goes out as
        // what it looked like.
        if (pendingChars_) {
            sink_.OnHeaderFooter(pending_);
        } else if (pendingText_) {
            sink_.OnCell(pending_);
        }
        ClearPending();
    }

    uint64_t Cells() const { return cells_; }
    // Whether a call now belongs to a property (or a format) rather than
    // to the sheet text.
    bool InPropertyContent() const { return inProperty_ || inFormat_; }

    void Char(uint32_t code) override {
        if (inProperty_ || inFormat_) {
            if (inName_) property_.name.push_back(UnitOf(code));
            return;
        }
        ResolveHeld();
        pending_.push_back(UnitOf(code));
        pendingChars_ = true;
    }

    void Text(std::u16string_view units, uint32_t) override {
        if (inProperty_) {
            if (inName_ || inFormat_) return;
            property_.text.append(units);
            property_.type = PropertyType::String;
            property_.hasValue = true;
            return;
        }
        ResolveHeld();
        pending_.append(units);
        pendingText_ = true;
    }

    uint16_t Break(uint32_t breakType, uint32_t) override {
        if (breakType == SsBreakCell) {
            // Held text or not (a cell break with no text break before it
            // is still a cell), the cell is what pending_ holds.
            holding_ = false;
            sink_.OnCell(pending_);
            ClearPending();
            ++cells_;
            if (Cancelled() || (cellsPerRead_ != 0 && ++cellsThisRead_ >= cellsPerRead_)) {
                cellsThisRead_ = 0;
                return StopAnswer;
            }
            return 0;
        }
        ResolveHeld();
        if (breakType == SsBreakText) {
            if (pendingText_ && !pendingChars_) {
                // Held where it is: the next call says whether it was a
                // cell or a sheet name, and nothing is added before that.
                holding_ = true;
                pendingText_ = false;
                return 0;
            }
            sink_.OnHeaderFooter(pending_);
            ClearPending();
        }
        return 0;
    }

    void ReportError(uint32_t) override { ResolveHeld(); }

    void OpenTag(uint32_t tagType, uint32_t tagId, const void*) override {
        switch (tagType) {
            case SsPropertyTag:
                // A property still open is one whose content read failed: the
                // filter goes on with the next without closing it.
                FinishProperty(false);
                inProperty_ = true;
                property_.tagId = tagId;
                return;
            case SsPropertyNameTag:
                if (!inProperty_) return;
                inName_ = true;
                property_.named = true;
                return;
            case SsFormatTag: inFormat_ = true; return;
            default: return;
        }
    }

    void CloseTag(uint32_t tagType, uint32_t) override {
        switch (tagType) {
            case SsPropertyTag: FinishProperty(true); return;
            case SsPropertyNameTag: inName_ = false; return;
            case SsFormatTag: inFormat_ = false; return;
            default: return;
        }
    }

    void ApplyFormat(uint32_t, uint32_t, uint32_t formatId) override {
        if (!inProperty_) return;
        appliedFormat_ = formatId;
        switch (formatId) {
            case SsIntegerFormatId: property_.type = PropertyType::Integer; return;
            case SsFloatFormatId: property_.type = PropertyType::Float; return;
            case SsDateTimeFormatId: property_.type = PropertyType::DateTime; return;
            default: return;
        }
    }

    void Value(uint32_t valueKind, uint32_t, const void* value) override {
        if (!inProperty_ || value == nullptr) return;
        if (valueKind == SsValueInt32) {
            std::memcpy(&property_.integer, value, sizeof property_.integer);
            property_.type = PropertyType::Integer;
            property_.hasValue = true;
        } else if (valueKind == SsValueDouble) {
            std::memcpy(&property_.number, value, sizeof property_.number);
            property_.type = appliedFormat_ == SsDateTimeFormatId ? PropertyType::DateTime : PropertyType::Float;
            property_.hasValue = true;
        }
    }

    void SpecialCode(uint32_t code) override {
        if (!inProperty_ || (code != SsBooleanTrueCode && code != SsBooleanFalseCode)) return;
        property_.type = PropertyType::Boolean;
        property_.boolean = code == SsBooleanTrueCode;
        property_.hasValue = true;
    }

    void Entered(const char* entry, uint32_t) override {
        if (std::strcmp(entry, "VwStreamSection") == 0 && !propertiesEnded_) {
            FinishProperty(false);
            propertiesEnded_ = true;
            sink_.OnPropertiesEnd();
        }
    }

    bool KeepReading() override { return !Cancelled(); }

    // The answer that ends a read early.
    static constexpr uint16_t StopAnswer = 1;

private:
    // Codes are 32-bit but carry one UTF-16 unit; anything wider has no unit.
    static char16_t UnitOf(uint32_t code) {
        return code <= 0xFFFF ? static_cast<char16_t>(code) : static_cast<char16_t>(0xFFFD);
    }

    void FinishProperty(bool complete) {
        if (!inProperty_) return;
        property_.complete = complete;
        sink_.OnProperty(property_);
        inProperty_ = inName_ = inFormat_ = false;
        appliedFormat_ = 0;
        property_ = PropertyOf{};
    }
    void ResolveHeld() {
        if (!holding_) return;
        holding_ = false;
        sink_.OnSheet(pending_);
        ClearPending();
    }
    void ClearPending() {
        pending_.clear();
        pendingText_ = pendingChars_ = false;
    }
    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

    Sink& sink_;
    uint32_t cellsPerRead_ = 0;
    uint32_t cellsThisRead_ = 0;
    uint64_t cells_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;

    // Properties.
    bool inProperty_ = false;
    bool inName_ = false;
    bool inFormat_ = false;
    uint32_t appliedFormat_ = 0;
    PropertyOf property_;
    bool propertiesEnded_ = false;

    // Sheet text.
    Buffer pending_{};
    bool pendingText_ = false;   // a text run came since the last break
    bool pendingChars_ = false;  // SOEmitChar units came since the last break
    // pending_ is a text that a type-1 break ended: a cell if 11 follows,
    // a sheet name otherwise. Every other call resolves it first.
    bool holding_ = false;
};

// How many bytes of a file's head LooksLikeWorkbook needs.
inline constexpr size_t SniffBytes = 64 * 1024;

// Whether the head of a file names the workbook namespace
// "urn:schemas-microsoft-com:office:spreadsheet", in UTF-8 or any 8-bit
// encoding, or in UTF-16 of either byte order.
inline bool LooksLikeWorkbook(std::string_view head) {
    constexpr std::string_view Namespace = "urn:schemas-microsoft-com:office:spreadsheet";
    if (head.find(Namespace) != std::string_view::npos) return true;
    for (const bool bigEndian : {false, true}) {
        char wide[2 * Namespace.size()];
        for (size_t i = 0; i < Namespace.size(); ++i) {
            wide[2 * i + (bigEndian ? 1 : 0)] = Namespace[i];
            wide[2 * i + (bigEndian ? 0 : 1)] = '\0';
        }
        if (head.find(std::string_view(wide, sizeof wide)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace sheetstream

#endif
