// --trace: every call of a host routine, with its arguments, one line each,
// plus the entry calls the CLI itself makes. Forwards every call to an inner
// handler, whose answers the trace shows and returns.
#pragma once

#include <functional>
#include <string>

#include "sheetstream/host.hpp"

namespace sheetstream::cli {

class TraceHandler final : public Handler {
public:
    // Lines go to `out`; once it holds more than 64 KiB, `drain` takes them.
    TraceHandler(Handler& inner, std::string& out, std::function<void(std::string&)> drain = {})
        : inner_(inner), out_(out), drain_(std::move(drain)) {}

    void Char(uint32_t code) override;
    void Text(std::u16string_view units, uint32_t charSet) override;
    void FormatCode(uint32_t code) override;
    uint16_t Break(uint32_t breakType, uint32_t second) override;
    void DeclareSection(uint32_t a, uint32_t b, uint32_t c) override;
    void ReportError(uint32_t error) override;
    void OpenTag(uint32_t tagType, uint32_t tagId, const void* data) override;
    void CloseTag(uint32_t tagType, uint32_t tagId) override;
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t formatId) override;
    void Value(uint32_t valueKind, uint32_t second, const void* value) override;
    void SetCharSet(uint32_t charSet) override;
    void SpecialCode(uint32_t code) override;
    void DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* pointer) override;
    void Entered(const char* entry, uint32_t result) override;
    void PositionCopied(PositionData& record) override;
    bool KeepReading() override { return inner_.KeepReading(); }

private:
    void Line(std::string line);

    Handler& inner_;
    std::string& out_;
    std::function<void(std::string&)> drain_;
};

// A UTF-16 text as the trace shows it: quoted, with quotes, backslashes and
// control characters escaped and a lone surrogate shown as \uD800.
std::string QuoteUtf16(std::u16string_view text);

}  // namespace sheetstream::cli
