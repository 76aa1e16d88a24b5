// What a document is made of, as the CLI sees it: properties, sheet names,
// cell texts and header or footer texts, recognised from the filter's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheetstream/host.hpp"

namespace sheetstream::cli {

enum class PropertyType : uint8_t { String, Integer, Float, Boolean, DateTime };

std::string_view PropertyTypeName(PropertyType type);

// The readable name of a numbered property ("title" for 6); empty for an
// identifier the filter is not known to send.
std::string_view NumberedPropertyName(uint32_t propertyId);

struct Property {
    uint32_t tagId = 0;    // the numbered identifier, or 500 + n for the n-th named property
    bool named = false;    // its name came in a name tag
    std::u16string name;   // named properties: the decoded name
    PropertyType type = PropertyType::String;
    bool hasValue = false;
    std::u16string text;   // String
    int32_t integer = 0;   // Integer
    double number = 0;     // Float; DateTime as a day number
    bool boolean = false;  // Boolean
    // False when the filter never closed the tag: its content read failed.
    bool complete = true;
};

class DocumentSink {
public:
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
class Recognizer : public Handler {
public:
    explicit Recognizer(DocumentSink& sink) : sink_(sink) {}

    // End each read after this many cells (0: never), to show the resume
    // protocol on a real document.
    void SetCellsPerRead(uint32_t cells) { cellsPerRead_ = cells; }
    // Once set, the next cell break ends the read and no further read follows.
    void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // The document is over, however it ended: held text was a sheet name.
    void EndDocument();

    uint64_t Cells() const { return cells_; }

    void Char(uint32_t code) override;
    void Text(std::u16string_view units, uint32_t charSet) override;
    uint16_t Break(uint32_t breakType, uint32_t second) override;
    void ReportError(uint32_t error) override;
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) override;
    void CloseTag(uint32_t tagType, uint32_t tagId) override;
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) override;
    void Value(uint32_t valueKind, uint32_t second, const void* value) override;
    void SpecialCode(uint32_t code) override;
    void Entered(const char* entry, uint32_t result) override;
    bool KeepReading() override;

    // The answer that ends a read early.
    static constexpr uint16_t StopAnswer = 1;

private:
    void FinishProperty(bool complete);
    void ResolveHeld();
    void ClearPending();
    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

    DocumentSink& sink_;
    uint32_t cellsPerRead_ = 0;
    uint32_t cellsThisRead_ = 0;
    uint64_t cells_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;

    // Properties.
    bool inProperty_ = false;
    bool inName_ = false;
    bool inFormat_ = false;
    uint32_t appliedFormat_ = 0;
    Property property_;
    bool propertiesEnded_ = false;

    // Sheet text.
    std::u16string pending_;
    bool pendingText_ = false;   // a text run came since the last break
    bool pendingChars_ = false;  // SOEmitChar units came since the last break
    std::u16string held_;
    bool holding_ = false;       // held_ ended in a type-1 break; a cell if 11 follows
};

}  // namespace sheetstream::cli
