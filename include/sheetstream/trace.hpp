/* The one trace formatter: every call of a host routine as one line that
 * reads like the call ("text \"Sales\"", "break 11 -> 0", "open property 6
 * data=6"), plus the entry calls a host makes ("= VwStreamRead -> 0"). The
 * CLI's --trace and the tests' recording host both write these lines, so
 * that a trace from one reads like one from the other. Header-only, C++17;
 * part of the host core (see host.hpp). */
#ifndef SHEETSTREAM_TRACE_HPP
#define SHEETSTREAM_TRACE_HPP

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sheetstream/host.hpp"
#include "sheetstream/shortest.hpp"
#include "sheetstream/text.hpp"

namespace sheetstream::trace {

// Large codes and ids read better in hex: 0xA0010004, 0xFFFFFFF0.
inline std::string Number(uint32_t value) {
    char buffer[16];
    if (value >= 0x10000000u) {
        std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%u", value);
    }
    return buffer;
}

inline std::string Hex(uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", value);
    return buffer;
}

inline std::string TagName(uint32_t tagType) {
    switch (tagType) {
        case SsPropertyTag: return "property";
        case SsPropertyNameTag: return "name";
        case SsFormatTag: return "format";
        default: return Hex(tagType);
    }
}

// The shortest text that reads back as the same double.
inline std::string Double(double value) {
    char buffer[ShortestDoubleBytes];
    return std::string(buffer, ShortestDouble(value, buffer));
}

// A UTF-16 text as the trace shows it: quoted, with quotes, backslashes and
// control characters escaped as the line formats escape them, and a lone
// surrogate shown as \uD800 rather than hidden behind U+FFFD.
inline std::string Quote(std::u16string_view text) {
    std::string out = "\"";
    size_t start = 0;
    const auto flush = [&](size_t end) { AppendLineEscaped(out, text.substr(start, end - start)); };
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (!high && !low && unit != u'"') continue;
        flush(i);
        start = i + 1;
        if (unit == u'"') {
            out += "\\\"";
            continue;
        }
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(unit));
        out += buffer;
    }
    flush(text.size());
    out += '"';
    return out;
}

// One line per call, without its line feed.
inline std::string CharLine(uint32_t code) {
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
    return line;
}
inline std::string TextLine(std::u16string_view units, uint32_t charSet) {
    std::string line = "text " + Quote(units);
    if (charSet != SsFilterCharSet) line += " charset=" + Hex(charSet);
    return line;
}
inline std::string FormatCodeLine(uint32_t code) { return "formatcode " + Number(code); }
inline std::string BreakLine(uint32_t breakType, uint32_t second, uint16_t answer) {
    std::string line = "break " + Number(breakType);
    if (second != 0) line += " second=" + Number(second);
    return line + " -> " + std::to_string(answer);
}
inline std::string SectionLine(uint32_t a, uint32_t b, uint32_t c) {
    return "section " + Number(a) + " " + Number(b) + " " + Number(c);
}
inline std::string ErrorLine(uint32_t error) { return "error " + Number(error); }
inline std::string OpenTagLine(uint32_t tagType, uint32_t tagId, const void* data) {
    std::string line = "open " + TagName(tagType) + " " + Number(tagId) + " data=";
    if (data == nullptr) return line + "null";
    uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return line + Number(value);
}
inline std::string CloseTagLine(uint32_t tagType, uint32_t tagId) {
    return "close " + TagName(tagType) + " " + Number(tagId);
}
inline std::string ApplyFormatLine(uint32_t a, uint32_t b, uint32_t formatId) {
    return "apply " + Number(a) + " " + Number(b) + " " + Number(formatId);
}
inline std::string ValueLine(uint32_t valueKind, uint32_t second, const void* value) {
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
    return line;
}
inline std::string CharSetLine(uint32_t charSet) { return "charset " + Hex(charSet); }
inline std::string SpecialCodeLine(uint32_t code) { return "special " + Hex(code); }
inline std::string DateSetupLine(uint32_t a, uint32_t b, uint32_t c, const void* pointer) {
    return "datesetup " + Number(a) + " " + Number(b) + " " + Number(c) + (pointer == nullptr ? " null" : " pointer");
}
inline std::string EnteredLine(const char* entry, uint32_t result) {
    return std::string("= ") + entry + " -> " + std::to_string(result);
}
inline std::string PositionLine(const PositionData& record) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string line = "= VwGetData -> ";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        line += Digits[bytes[i] >> 4];
        line += Digits[bytes[i] & 0xF];
    }
    return line;
}

// Where trace lines go.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void Line(std::string line) = 0;
};

// Writes a line for every call and forwards the call to an inner handler,
// whose answers the trace shows and returns. With `entries` off, the entry
// calls and position copies are left out, as the tests' traces have them.
class TraceHandler final : public Handler {
public:
    TraceHandler(Handler& inner, LineSink& out, bool entries = true) : inner_(inner), out_(out), entries_(entries) {}

    void Char(uint32_t code) override {
        out_.Line(CharLine(code));
        inner_.Char(code);
    }
    void Text(std::u16string_view units, uint32_t charSet) override {
        out_.Line(TextLine(units, charSet));
        inner_.Text(units, charSet);
    }
    void FormatCode(uint32_t code) override {
        out_.Line(FormatCodeLine(code));
        inner_.FormatCode(code);
    }
    uint16_t Break(uint32_t breakType, uint32_t second) override {
        const uint16_t answer = inner_.Break(breakType, second);
        out_.Line(BreakLine(breakType, second, answer));
        return answer;
    }
    void DeclareSection(uint32_t a, uint32_t b, uint32_t c) override {
        out_.Line(SectionLine(a, b, c));
        inner_.DeclareSection(a, b, c);
    }
    void ReportError(uint32_t error) override {
        out_.Line(ErrorLine(error));
        inner_.ReportError(error);
    }
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) override {
        out_.Line(OpenTagLine(tagType, tagId, data));
        inner_.OpenTag(tagType, tagId, data);
    }
    void CloseTag(uint32_t tagType, uint32_t tagId) override {
        out_.Line(CloseTagLine(tagType, tagId));
        inner_.CloseTag(tagType, tagId);
    }
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) override {
        out_.Line(ApplyFormatLine(a, b, formatId));
        inner_.ApplyFormat(a, b, formatId);
    }
    void Value(uint32_t valueKind, uint32_t second, const void* value) override {
        out_.Line(ValueLine(valueKind, second, value));
        inner_.Value(valueKind, second, value);
    }
    void SetCharSet(uint32_t charSet) override {
        out_.Line(CharSetLine(charSet));
        inner_.SetCharSet(charSet);
    }
    void SpecialCode(uint32_t code) override {
        out_.Line(SpecialCodeLine(code));
        inner_.SpecialCode(code);
    }
    void DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer) override {
        out_.Line(DateSetupLine(a, b, c, pointer));
        inner_.DateSetup(a, b, c, pointer);
    }
    void Entered(const char* entry, uint32_t result) override {
        if (entries_) out_.Line(EnteredLine(entry, result));
        inner_.Entered(entry, result);
    }
    void PositionCopied(PositionData& record) override {
        if (entries_) out_.Line(PositionLine(record));
        inner_.PositionCopied(record);
        if (entries_) out_.Line("= VwSetData");
    }
    bool KeepReading() override { return inner_.KeepReading(); }

private:
    Handler& inner_;
    LineSink& out_;
    bool entries_;
};

}  // namespace sheetstream::trace

#endif
