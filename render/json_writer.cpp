// The streaming JSON writer.
#include "render/json_writer.h"

#include <cmath>

#include "sheetstream/shortest.hpp"

namespace sheetstream::cli {

void AppendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[ShortestDoubleBytes];
    out.append(buffer, ShortestDouble(value, buffer));
}

void JsonWriter::NewLine() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

// Inlined into every value: a cell is one String call, and the separator's
// test costs less than a call to make it.
[[gnu::always_inline]] inline void JsonWriter::BeforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    NewLine();
}

void JsonWriter::Open(char bracket, bool object) {
    BeforeValue();
    out_ += bracket;
    levels_.push_back({object, true});
}

void JsonWriter::Close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    if (!empty) NewLine();
    out_ += bracket;
}

void JsonWriter::Key(std::string_view utf8) {
    BeforeValue();
    AppendJsonString(out_, utf8);
    out_ += pretty_ ? ": " : ":";
    afterKey_ = true;
}

void JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    AppendJsonString(out_, utf8);
}

void JsonWriter::String(std::u16string_view units) {
    BeforeValue();
    AppendJsonString(out_, units);
}

void JsonWriter::String(const PaddedUnits& units) {
    // Compact output has no line to begin, so a string in a list (a cell,
    // most of what a document is) and the comma before it are written in
    // one step, with no call between.
    if (pretty_ || afterKey_ || levels_.empty()) {
        BeforeValue();
        AppendJsonString(out_, units);
        return;
    }
    Level& level = levels_.back();
    const bool comma = !level.empty;
    level.empty = false;
    using namespace textdetail;
    AppendInPlace(out_, PaddedRoom<Escape::Json>(units.size()) + 3, [&](char* p) {
        *p = ',';
        p += comma;
        *p++ = '"';
        p = PutPadded<Escape::Json>(p, units);
        *p++ = '"';
        return p;
    });
}

void JsonWriter::Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Double(double value) {
    BeforeValue();
    AppendJsonNumber(out_, value);
}

void JsonWriter::RawNumber(std::string_view digits) {
    BeforeValue();
    out_ += digits;
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

}  // namespace sheetstream::cli
