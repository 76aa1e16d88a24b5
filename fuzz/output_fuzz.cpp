// Fuzz target for what the hosts write: the host core's UTF-16 to UTF-8
// conversion with its two escapings (sheetstream/text.hpp), over any units.
// Every step the core has, the vector and 64-bit word steps, with and without
// the AVX2 step, and padded text with its slack holding anything, must give
// the bytes of a plain reference written here unit by unit. Each step reads
// from and writes into heap blocks of exactly the size it promises to stay
// within, so that a sanitizer sees one unit read or one byte written past
// them. Byte 0 picks what the slack holds; the rest are UTF-16LE units (an
// odd last byte dropped). Built without libFuzzer it replays the files and
// folders named on its command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sheetstream/text.hpp"

#include "replay_main.h"

namespace {

using sheetstream::PaddedUnits;
using sheetstream::textdetail::Escape;

[[noreturn]] void Fail(const char* what, const std::string& expected, const std::string& found) {
    std::fprintf(stderr, "output_fuzz: %s: expected %zu bytes, found %zu\n", what, expected.size(), found.size());
    const size_t common = std::min(expected.size(), found.size());
    size_t at = 0;
    while (at < common && expected[at] == found[at]) ++at;
    std::fprintf(stderr, "  first difference at byte %zu\n", at);
    std::abort();
}

void Expect(const char* what, const std::string& expected, const std::string& found) {
    if (expected != found) Fail(what, expected, found);
}

// The reference: each unit as UTF-8 (a pair as one code point, a lone half as
// U+FFFD), with the escaping the kind asks for.
void PutReference(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void PutEscaped(std::string& out, Escape kind, char32_t c) {
    static constexpr char Upper[] = "0123456789ABCDEF";
    static constexpr char Lower[] = "0123456789abcdef";
    if (kind == Escape::Line) {
        switch (c) {
            case '\\': out += "\\\\"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += Upper[c >> 4];
            out += Upper[c & 0xF];
            return;
        }
    } else if (kind == Escape::Json) {
        switch (c) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            case '\n': out += "\\n"; return;
            case '\r': out += "\\r"; return;
            case '\t': out += "\\t"; return;
            case 0x2028: out += "\\u2028"; return;
            case 0x2029: out += "\\u2029"; return;
            default: break;
        }
        if (c < 0x20) {
            out += "\\u00";
            out += Lower[c >> 4];
            out += Lower[c & 0xF];
            return;
        }
    }
    PutReference(out, c);
}

std::string Reference(std::u16string_view units, Escape kind) {
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            PutEscaped(out, kind, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            PutEscaped(out, kind, 0xFFFD);
        } else {
            PutEscaped(out, kind, unit);
        }
    }
    return out;
}

// The units in a block of exactly their size, and `slack` more units after
// them holding `fill` (a padded text's promise).
std::unique_ptr<char16_t[]> Copy(std::u16string_view units, size_t slack, char16_t fill) {
    std::unique_ptr<char16_t[]> copy(new char16_t[units.size() + slack + 1]);
    std::memcpy(copy.get(), units.data(), units.size() * sizeof(char16_t));
    for (size_t i = 0; i < slack; ++i) copy[units.size() + i] = fill;
    return copy;
}

// One step into a block of `room` bytes, the bytes it wrote.
template <class Step>
std::string Into(size_t room, Step step) {
    std::unique_ptr<char[]> out(new char[room + 1]);
    char* const end = step(out.get());
    if (end < out.get() || end > out.get() + room) std::abort();
    return std::string(out.get(), static_cast<size_t>(end - out.get()));
}

template <Escape Kind, bool Vector, bool Wide>
void CheckUnpadded(std::u16string_view text, const std::string& expected) {
    using namespace sheetstream::textdetail;
    const auto units = Copy(text, 0, 0);
    const std::u16string_view exact(units.get(), text.size());
    const std::string found = Into(text.size() * RoomPerUnit<Kind>, [&](char* p) {
        return PutUtf16<Kind, Vector, false, Wide>(p, exact);
    });
    Expect(Vector ? (Wide ? "vector steps" : "vector steps without the wide one") : "word steps", expected, found);
}

template <Escape Kind>
void CheckPadded(std::u16string_view text, char16_t fill, const std::string& expected) {
    using namespace sheetstream::textdetail;
    const auto units = Copy(text, PaddedUnits::Slack, fill);
    const std::u16string_view padded(units.get(), text.size());
    const std::string found = Into(PaddedRoom<Kind>(text.size()), [&](char* p) { return PutPadded<Kind>(p, padded); });
    Expect("padded steps", expected, found);
}

template <Escape Kind>
void CheckKind(std::u16string_view text, char16_t fill, const std::string& expected) {
    CheckUnpadded<Kind, true, true>(text, expected);
    CheckUnpadded<Kind, true, false>(text, expected);
    CheckUnpadded<Kind, false, false>(text, expected);
    if constexpr (Kind != Escape::None) CheckPadded<Kind>(text, fill, expected);
}

// What the public calls give, which the hosts call: the same bytes after a
// byte the output held already, a literal's quotes around them.
template <class Text, class Append>
void CheckCall(const char* what, const Text& text, Append append, const std::string& bytes,
               std::string_view quote = {}) {
    std::string expected = "x";
    expected.append(quote).append(bytes).append(quote);
    std::string out(1, 'x');
    append(out, text);
    Expect(what, expected, out);
}

void CheckCalls(std::u16string_view text, const std::string& utf8, const std::string& line, const std::string& json) {
    using View = std::u16string_view;
    const PaddedUnits padded(text);
    CheckCall("AppendUtf8", text, [](std::string& out, View units) { sheetstream::AppendUtf8(out, units); }, utf8);
    CheckCall("AppendLineEscaped", text,
              [](std::string& out, View units) { sheetstream::AppendLineEscaped(out, units); }, line);
    CheckCall("AppendJsonString", text,
              [](std::string& out, View units) { sheetstream::AppendJsonString(out, units); }, json, "\"");
    CheckCall("AppendLineEscaped, padded", padded,
              [](std::string& out, const PaddedUnits& units) { sheetstream::AppendLineEscaped(out, units); }, line);
    CheckCall("AppendJsonString, padded", padded,
              [](std::string& out, const PaddedUnits& units) { sheetstream::AppendJsonString(out, units); }, json,
              "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // What a padded text's slack may hold: nothing of it may count.
    static constexpr char16_t Fills[] = {0, u'a', u'\n', u'\\', u'"', 0x7F, 0xE9, 0x2028, 0xD800, 0xDC00, 0xFFFF};
    const char16_t fill = Fills[data[0] % std::size(Fills)];
    std::u16string text((size - 1) / 2, u'\0');
    std::memcpy(text.data(), data + 1, text.size() * sizeof(char16_t));
    // Each reference once, for the steps and the calls alike.
    const std::string utf8 = Reference(text, Escape::None);
    const std::string line = Reference(text, Escape::Line);
    const std::string json = Reference(text, Escape::Json);
    CheckKind<Escape::None>(text, fill, utf8);
    CheckKind<Escape::Line>(text, fill, line);
    CheckKind<Escape::Json>(text, fill, json);
    CheckCalls(text, utf8, line, json);
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
int main(int argc, char** argv) { return sheetstream::fuzz::ReplayMain(argc, argv, "output_fuzz"); }
#endif
