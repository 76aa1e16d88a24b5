// A small streaming JSON writer: documents go out while they are read, so a
// large workbook never has to be held as a tree. Input strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sheetstream/text.hpp"

namespace sheetstream::cli {

using sheetstream::AppendJsonString;

// Appends the shortest text that reads back as exactly `value`; JSON has no
// NaN or infinity, so those become null.
void AppendJsonNumber(std::string& out, double value);

class JsonWriter {
public:
    // Pretty output indents by two spaces; compact output has no white space
    // at all, so one value is one line.
    JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void BeginObject() { Open('{', true); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('[', false); }
    void EndArray() { Close(']'); }
    void Key(std::string_view utf8);
    void String(std::string_view utf8);
    // UTF-16 straight into the literal, with no UTF-8 copy in between.
    void String(std::u16string_view units);
    // The same from padded text, by the short step where it can.
    void String(const PaddedUnits& units);
    void Int(int64_t value);
    void Double(double value);
    // Digits the caller vouches for, written as they are: an integer wider
    // than Int takes, from a host whose numbers have no such limit.
    void RawNumber(std::string_view digits);
    void Bool(bool value);
    void Null();

    // Nesting depth; 0 once the outermost value is complete.
    size_t Depth() const { return levels_.size(); }

private:
    struct Level {
        bool object;
        bool empty;
    };
    void BeforeValue();
    void Open(char bracket, bool object);
    void Close(char bracket);
    void NewLine();

    std::string& out_;
    bool pretty_;
    bool afterKey_ = false;
    std::vector<Level> levels_;
};

}  // namespace sheetstream::cli
