// Recognising properties, sheet names, cells and headers or footers.
#include "cli/document.h"

#include <cstring>

namespace sheetstream::cli {

std::string_view PropertyTypeName(PropertyType type) {
    switch (type) {
        case PropertyType::String: return "string";
        case PropertyType::Integer: return "integer";
        case PropertyType::Float: return "float";
        case PropertyType::Boolean: return "boolean";
        case PropertyType::DateTime: return "datetime";
    }
    return "string";
}

std::string_view NumberedPropertyName(uint32_t propertyId) {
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

namespace {

// Codes are 32-bit but carry one UTF-16 unit; anything wider has no unit.
char16_t UnitOf(uint32_t code) {
    return code <= 0xFFFF ? static_cast<char16_t>(code) : static_cast<char16_t>(0xFFFD);
}

}  // namespace

void Recognizer::FinishProperty(bool complete) {
    if (!inProperty_) return;
    property_.complete = complete;
    sink_.OnProperty(property_);
    inProperty_ = inName_ = inFormat_ = false;
    appliedFormat_ = 0;
    property_ = Property{};
}

void Recognizer::ResolveHeld() {
    if (!holding_) return;
    holding_ = false;
    sink_.OnSheet(held_);
    held_.clear();
}

void Recognizer::ClearPending() {
    pending_.clear();
    pendingText_ = pendingChars_ = false;
}

void Recognizer::EndDocument() {
    FinishProperty(false);
    ResolveHeld();
    // Text that no break ended is still the document's; it goes out as what
    // it looked like.
    if (pendingChars_) {
        sink_.OnHeaderFooter(pending_);
    } else if (pendingText_) {
        sink_.OnCell(pending_);
    }
    ClearPending();
}

void Recognizer::OpenTag(uint32_t tagType, uint32_t tagId, const void*) {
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
        case SsFormatTag:
            inFormat_ = true;
            return;
        default: return;
    }
}

void Recognizer::CloseTag(uint32_t tagType, uint32_t) {
    switch (tagType) {
        case SsPropertyTag: FinishProperty(true); return;
        case SsPropertyNameTag: inName_ = false; return;
        case SsFormatTag: inFormat_ = false; return;
        default: return;
    }
}

void Recognizer::ApplyFormat(uint32_t, uint32_t, uint32_t formatId) {
    if (!inProperty_) return;
    appliedFormat_ = formatId;
    switch (formatId) {
        case SsIntegerFormatId: property_.type = PropertyType::Integer; return;
        case SsFloatFormatId: property_.type = PropertyType::Float; return;
        case SsDateTimeFormatId: property_.type = PropertyType::DateTime; return;
        default: return;
    }
}

void Recognizer::Value(uint32_t valueKind, uint32_t, const void* value) {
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

void Recognizer::SpecialCode(uint32_t code) {
    if (!inProperty_ || (code != SsBooleanTrueCode && code != SsBooleanFalseCode)) return;
    property_.type = PropertyType::Boolean;
    property_.boolean = code == SsBooleanTrueCode;
    property_.hasValue = true;
}

void Recognizer::Char(uint32_t code) {
    if (inProperty_ || inFormat_) {
        if (inName_) property_.name += UnitOf(code);
        return;
    }
    ResolveHeld();
    pending_ += UnitOf(code);
    pendingChars_ = true;
}

void Recognizer::Text(std::u16string_view units, uint32_t) {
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

uint16_t Recognizer::Break(uint32_t breakType, uint32_t) {
    if (breakType == SsBreakCell) {
        if (holding_) {
            holding_ = false;
            sink_.OnCell(held_);
            held_.clear();
        } else {
            // A cell break with no text break before it: still a cell.
            sink_.OnCell(pending_);
            ClearPending();
        }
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
            held_.swap(pending_);
            holding_ = true;
        } else {
            sink_.OnHeaderFooter(pending_);
        }
        ClearPending();
    }
    return 0;
}

void Recognizer::ReportError(uint32_t) { ResolveHeld(); }

void Recognizer::Entered(const char* entry, uint32_t) {
    if (std::strcmp(entry, "VwStreamSection") == 0 && !propertiesEnded_) {
        FinishProperty(false);
        propertiesEnded_ = true;
        sink_.OnPropertiesEnd();
    }
}

bool Recognizer::KeepReading() { return !Cancelled(); }

}  // namespace sheetstream::cli
