// Builders for expected property traces.
#include "properties/expected_trace.h"

#include <charconv>
#include <cstdio>

#include "support/text.h"

namespace sheetstream::test {
namespace {

std::string Repeat(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line;
    return out;
}

std::string Format(const std::string& id, const std::string& sequence) {
    return "open format " + id + " data=null\n" + sequence + "close format " + id + "\napply 2 0 " + id + "\n";
}

}  // namespace

std::string DoubleText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string Chars(std::u16string_view units) {
    std::string out;
    for (const char16_t unit : units) {
        if (unit >= 0x20 && unit < 0x7F && unit != u'\'' && unit != u'\\') {
            out += "char '";
            out += static_cast<char>(unit);
            out += "'\n";
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "char U+%04X\n", unsigned{unit});
            out += buffer;
        }
    }
    return out;
}

std::string OpenNamed(uint32_t tagId, std::u16string_view name) {
    const std::string id = std::to_string(tagId);
    return "open property " + id + " data=" + id + "\nopen name " + id + " data=" + id + "\n" + Chars(name) +
           "close name 0xFFFFFFFF\n";
}

std::string OpenNumbered(uint32_t tagId) {
    const std::string id = std::to_string(tagId);
    return "open property " + id + " data=" + id + "\n";
}

const std::string ClosePropertyLine = "close property 0xFFFFFFFF\n";

const std::string IntegerFormat = Format("0xFFFFFFF0", Repeat("formatcode 257\n", 13));
const std::string FloatFormat =
    Format("0xFFFFFFF2", Repeat("formatcode 257\n", 13) + "formatcode 259\n" + Repeat("formatcode 257\n", 13));
const std::string DateTimeFormat = Format("0xFFFFFFF1",
                                          "formatcode 292\nformatcode 304\nformatcode 290\nformatcode 304\n"
                                          "formatcode 295\nchar ' '\nformatcode 306\nformatcode 297\n"
                                          "formatcode 305\nformatcode 299\nformatcode 305\nformatcode 301\n");

std::string TextValue(std::u16string_view text) { return text.empty() ? "" : "text " + Quote(text) + "\n"; }

std::string IntegerValueLines(int32_t value) { return IntegerFormat + "value int " + std::to_string(value) + "\n"; }

std::string FloatValueLines(double value) { return FloatFormat + "value double " + DoubleText(value) + "\n"; }

std::string DateValueLines(double whole, double seconds) {
    return "datesetup 84 1 0 null\n" + DateTimeFormat + "value double " + DoubleText(whole + seconds / 86400.0) +
           "\n";
}

std::string BooleanLines(bool value) { return value ? "special 0x1012D\n" : "special 0x1012E\n"; }

std::string Numbered(uint32_t propertyId, const std::string& valueLines) {
    return OpenNumbered(propertyId) + valueLines + ClosePropertyLine;
}

std::string Named(uint32_t tagId, std::u16string_view name, const std::string& valueLines) {
    return OpenNamed(tagId, name) + valueLines + ClosePropertyLine;
}

}  // namespace sheetstream::test
