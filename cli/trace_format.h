// How trace lines spell numbers, tag types and doubles; shared by the CLI's
// --trace and the test host, so the two read alike.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sheetstream/host.h"

namespace sheetstream::cli::trace {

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
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace sheetstream::cli::trace
