// Fuzz target for the utility library's text conversions: UTXMLGetDouble,
// UTXMLGetDecDWord and UTXMLGetDateTime over any text. Each input is tried
// twice, its bytes widened to units and read as UTF-16LE pairs, and every
// answer is checked against what the callers rely on: a defined out-value
// whatever the text, a refused text leaving zeros, an accepted number the
// C library reads the same. Built without libFuzzer it replays the files
// and folders named on its command line.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sheetstream/hostutil.h"

#include "replay_main.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "text_fuzz: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

bool IsXmlSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r'; }

// The units up to the first NUL, which the conversions stop at.
std::u16string UpToNul(const std::u16string& text) { return text.substr(0, text.find(u'\0')); }

void CheckDouble(const std::u16string& text) {
    double value = 12345.0;
    const uint16_t answer = UTXMLGetDouble(text.c_str(), &value, 0);
    if (answer != 0) {
        Check(value == 0.0 && !std::signbit(value), "a refused number left a value");
        return;
    }
    Check(std::isfinite(value), "an accepted number is not finite");
    // An accepted text is short ASCII: the C library must read it the same.
    const std::u16string whole = UpToNul(text);
    Check(whole.size() <= SsTextBufferUnits, "accepted a number longer than the buffer");
    std::string narrow;
    for (const char16_t unit : whole) {
        Check(unit <= 0x7F, "accepted a non-ASCII number");
        narrow += static_cast<char>(unit);
    }
    errno = 0;
    char* end = nullptr;
    const double expected = std::strtod(narrow.c_str(), &end);
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    Check(*end == 0, "accepted a number with trailing text");
    Check(std::memcmp(&expected, &value, sizeof value) == 0, "a number differs from strtod's");
}

void CheckDecDWord(const std::u16string& text) {
    uint32_t value = 0xDEADBEEF;
    const uint16_t answer = UTXMLGetDecDWord(text.c_str(), &value, 0);
    size_t i = 0;
    while (i < text.size() && IsXmlSpace(text[i])) ++i;
    const bool digit = i < text.size() && text[i] >= u'0' && text[i] <= u'9';
    Check((answer == 0) == digit, "answer does not say whether a digit leads");
    uint32_t expected = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) expected = expected * 10u + (text[i] - u'0');
    Check(value == expected, "a decimal value differs from its digits modulo 2^32");
}

void CheckDateTime(const std::u16string& text) {
    UTXMLDateTime record;
    std::memset(&record, 0xA5, sizeof record);
    const uint16_t answer = UTXMLGetDateTime(text.c_str(), &record, 0);
    if (answer != 0) {
        const UTXMLDateTime zero{};
        Check(std::memcmp(&record, &zero, sizeof record) == 0, "a refused date-time left fields set");
        return;
    }
    Check(record.month >= 1 && record.month <= 12, "month out of range");
    Check(record.day >= 1 && record.day <= 31, "day out of range");
    Check(record.year >= 1 && record.year <= 9999, "year out of range");
    Check(record.hour <= 23 && record.minute <= 59 && record.second <= 59, "time out of range");
    Check(record.offsetMinutes >= -14 * 60 && record.offsetMinutes <= 14 * 60, "offset out of range");
}

void CheckAll(const std::u16string& text) {
    CheckDouble(text);
    CheckDecDWord(text);
    CheckDateTime(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string widened(data, data + size);
    CheckAll(widened);
    std::u16string pairs(size / 2, u'\0');
    for (size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    CheckAll(pairs);
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
int main(int argc, char** argv) { return sheetstream::fuzz::ReplayMain(argc, argv, "text_fuzz"); }
#endif
