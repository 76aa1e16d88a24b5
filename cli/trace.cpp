// The trace handler. Lines read like the calls: "text \"Sales\"",
// "break 11 -> 0", "open property 6 data=6".
#include "cli/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "cli/text.h"
#include "cli/trace_format.h"

namespace sheetstream::cli {
using trace::Double;
using trace::Hex;
using trace::Number;
using trace::TagName;

std::string QuoteUtf16(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, text.substr(i, 2));
            ++i;
            continue;
        }
        char buffer[8];
        if (high || low) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
            out += buffer;
        } else if (unit == u'"') {
            out += "\\\"";
        } else if (unit < 0x20 || unit == 0x7F || unit == u'\\') {
            std::string escaped;
            AppendLineEscaped(escaped, std::string(1, static_cast<char>(unit)));
            out += escaped;
        } else {
            AppendUtf8(out, text.substr(i, 1));
        }
    }
    out += '"';
    return out;
}

void TraceHandler::Line(std::string line) {
    out_ += line;
    out_ += '\n';
    if (drain_ && out_.size() > 64 * 1024) drain_(out_);
}

void TraceHandler::Char(uint32_t code) {
    std::string line = "char ";
    if (code >= 0x20 && code < 0x7F && code != '\'' && code != '\\') {
        line += '\'';
        line += static_cast<char>(code);
        line += '\'';
    } else {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "U+%04X", code);
        line += buffer;
    }
    Line(std::move(line));
    inner_.Char(code);
}

void TraceHandler::Text(std::u16string_view units, uint32_t charSet) {
    std::string line = "text " + QuoteUtf16(units);
    if (charSet != SsFilterCharSet) line += " charset=" + Hex(charSet);
    Line(std::move(line));
    inner_.Text(units, charSet);
}

void TraceHandler::FormatCode(uint32_t code) {
    Line("formatcode " + Number(code));
    inner_.FormatCode(code);
}

uint16_t TraceHandler::Break(uint32_t breakType, uint32_t second) {
    const uint16_t answer = inner_.Break(breakType, second);
    std::string line = "break " + Number(breakType);
    if (second != 0) line += " second=" + Number(second);
    Line(line + " -> " + std::to_string(answer));
    return answer;
}

void TraceHandler::DeclareSection(uint32_t a, uint32_t b, uint32_t c) {
    Line("section " + Number(a) + " " + Number(b) + " " + Number(c));
    inner_.DeclareSection(a, b, c);
}

void TraceHandler::ReportError(uint32_t error) {
    Line("error " + Number(error));
    inner_.ReportError(error);
}

void TraceHandler::OpenTag(uint32_t tagType, uint32_t tagId, const void* data) {
    std::string line = "open " + TagName(tagType) + " " + Number(tagId) + " data=";
    if (data == nullptr) {
        line += "null";
    } else {
        uint32_t value;
        std::memcpy(&value, data, sizeof value);
        line += Number(value);
    }
    Line(std::move(line));
    inner_.OpenTag(tagType, tagId, data);
}

void TraceHandler::CloseTag(uint32_t tagType, uint32_t tagId) {
    Line("close " + TagName(tagType) + " " + Number(tagId));
    inner_.CloseTag(tagType, tagId);
}

void TraceHandler::ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) {
    Line("apply " + Number(a) + " " + Number(b) + " " + Number(formatId));
    inner_.ApplyFormat(a, b, formatId);
}

void TraceHandler::Value(uint32_t valueKind, uint32_t second, const void* value) {
    std::string line = "value ";
    if (valueKind == SsValueInt32 && value != nullptr) {
        int32_t number;
        std::memcpy(&number, value, sizeof number);
        line += "int " + std::to_string(number);
    } else if (valueKind == SsValueDouble && value != nullptr) {
        double number;
        std::memcpy(&number, value, sizeof number);
        line += "double " + Double(number);
    } else {
        line += "kind=" + Number(valueKind) + (value == nullptr ? " null" : "");
    }
    if (second != 0) line += " second=" + Number(second);
    Line(std::move(line));
    inner_.Value(valueKind, second, value);
}

void TraceHandler::SetCharSet(uint32_t charSet) {
    Line("charset " + Hex(charSet));
    inner_.SetCharSet(charSet);
}

void TraceHandler::SpecialCode(uint32_t code) {
    Line("special " + Hex(code));
    inner_.SpecialCode(code);
}

void TraceHandler::DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer) {
    Line("datesetup " + Number(a) + " " + Number(b) + " " + Number(c) + (pointer == nullptr ? " null" : " pointer"));
    inner_.DateSetup(a, b, c, pointer);
}

void TraceHandler::Entered(const char* entry, uint32_t result) {
    Line(std::string("= ") + entry + " -> " + std::to_string(result));
    inner_.Entered(entry, result);
}

void TraceHandler::PositionCopied(PositionData& record) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        hex += Digits[bytes[i] >> 4];
        hex += Digits[bytes[i] & 0xF];
    }
    Line("= VwGetData -> " + hex);
    inner_.PositionCopied(record);
    Line("= VwSetData");
}

}  // namespace sheetstream::cli
