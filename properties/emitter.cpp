// The property emitter: the property tag protocol, the value conversions and
// the three format definitions. No other code of the filter uses the host's
// tag, format, value, special-code or date routines.
#include "properties/emitter.h"

#include "host/output.h"
#include "host/reader.h"

namespace sheetstream::properties {
namespace {

// One step of a format definition: a format code, or a literal character.
struct FormatStep {
    bool literal;
    uint32_t code;
};

constexpr FormatStep Code(uint32_t code) { return {false, code}; }
constexpr FormatStep Char(uint32_t unit) { return {true, unit}; }

// Thirteen digit placeholders: room for every digit of a 32-bit integer
// with its grouping.
constexpr uint32_t DigitCode = 257;
constexpr uint32_t DecimalPointCode = 259;

template <size_t N>
constexpr std::array<FormatStep, N> Digits() {
    std::array<FormatStep, N> steps{};
    for (auto& step : steps) step = Code(DigitCode);
    return steps;
}

constexpr auto IntegerFormat = Digits<13>();

constexpr auto FloatFormat = [] {
    std::array<FormatStep, 27> steps = {};
    const auto digits = Digits<13>();
    for (size_t i = 0; i < 13; ++i) {
        steps[i] = digits[i];
        steps[14 + i] = digits[i];
    }
    steps[13] = Code(DecimalPointCode);
    return steps;
}();

// Date, a space, then the time of day.
constexpr std::array<FormatStep, 12> DateTimeFormat = {
    Code(292), Code(304), Code(290), Code(304), Code(295), Char(u' '),
    Code(306), Code(297), Code(305), Code(299), Code(305), Code(301),
};

// Every numeric property defines its format anew under the same id and
// applies it before its value: the host keeps no format between properties.
template <size_t N>
void DefineFormat(ProcBlock& proc, uint32_t formatId, const std::array<FormatStep, N>& steps) noexcept {
    host::OpenTag(proc, SsFormatTag, formatId, nullptr);
    for (const FormatStep& step : steps) {
        if (step.literal) {
            host::EmitChar(proc, static_cast<uint16_t>(step.code));
        } else {
            host::EmitFormatCode(proc, step.code);
        }
    }
    host::CloseTag(proc, SsFormatTag, formatId);
    host::ApplyFormat(proc, formatId);
}

// The value's own text as a terminated string for the conversions that read
// up to a NUL. The terminator always lands inside the buffer: a read that
// filled all of it gives up its last unit, so a value is never terminated
// past its end and never runs on into what an earlier value left behind.
const SsChar16* TerminatedValue(ProcBlock& proc, uint32_t unitCount) noexcept {
    const uint32_t end = unitCount < SsTextBufferUnits ? unitCount : SsTextBufferUnits - 1;
    proc.textBuffer[end] = 0;
    return proc.textBuffer;
}

void EmitString(ProcBlock& proc, uint32_t unitCount) noexcept {
    if (unitCount == 0) return;
    host::EmitText(proc, proc.textBuffer, static_cast<uint16_t>(unitCount));
}

void EmitBoolean(ProcBlock& proc, uint32_t unitCount) noexcept {
    uint32_t flag = 0;
    (void)UTXMLGetDecDWord(TerminatedValue(proc, unitCount), &flag, 0);
    host::EmitSpecialCode(proc, flag != 0 ? SsBooleanTrueCode : SsBooleanFalseCode);
}

void EmitInteger(ProcBlock& proc, uint32_t unitCount) noexcept {
    const int32_t value = IntegerValue(std::u16string_view(proc.textBuffer, unitCount));
    DefineFormat(proc, SsIntegerFormatId, IntegerFormat);
    host::EmitValue(proc, SsValueInt32, &value);
}

void EmitFloat(ProcBlock& proc, uint32_t unitCount) noexcept {
    DefineFormat(proc, SsFloatFormatId, FloatFormat);
    double value = 0;
    if (UTXMLGetDouble(TerminatedValue(proc, unitCount), &value, 0) != SsReaderOk) return;
    host::EmitValue(proc, SsValueDouble, &value);
}

void EmitDateTime(ProcBlock& proc, uint32_t unitCount) noexcept {
    // A text that is no date-time leaves the record zeroed; its day number
    // is then defined, if meaningless, and still goes out.
    UTXMLDateTime record{};
    (void)UTXMLGetDateTime(TerminatedValue(proc, unitCount), &record, 0);
    const double dayNumber = DayNumber(record);
    host::DateSetup(proc);
    DefineFormat(proc, SsDateTimeFormatId, DateTimeFormat);
    host::EmitValue(proc, SsValueDouble, &dayNumber);
}

}  // namespace

uint16_t EmitProperty(uint32_t propertyId, uint16_t kind, uint32_t decodeName, const SsChar16* name,
                      ProcBlock& proc) noexcept {
    // The host reads the tag id through the data pointer while the tags are
    // open, so the variable lives until the property is closed.
    uint32_t tagId = propertyId;
    if (propertyId == NamedPropertyId) {
        // The counter advances before any host call, and also for a property
        // whose value then fails: the ids stay in document order.
        tagId = NamedTagBase + proc.customCount;
        proc.customCount += 1;
        host::OpenTag(proc, SsPropertyTag, tagId, &tagId);
        host::OpenTag(proc, SsPropertyNameTag, tagId, &tagId);
        const std::u16string_view text = name != nullptr ? std::u16string_view(name) : std::u16string_view();
        auto emit = [&proc](uint16_t unit) { host::EmitChar(proc, unit); };
        if (decodeName != 0) {
            DecodeName(text, emit);
        } else {
            for (const char16_t unit : text) emit(unit);
        }
        host::CloseTag(proc, SsPropertyNameTag, SsCloseAnyTagId);
    } else {
        host::OpenTag(proc, SsPropertyTag, tagId, &tagId);
    }

    // One read: whatever it leaves stays pending for the scanner to skip.
    uint32_t unitCount = 0;
    const uint16_t readResult =
        UTXMLReadContent(host::Reader(proc), 1, proc.textBuffer, SsTextBufferUnits, &unitCount);
    if (readResult != SsReaderOk) {
        // An open tag that is never closed would corrupt the host's tag
        // structure for the rest of the document.
        host::CloseTag(proc, SsPropertyTag, SsCloseAnyTagId);
        return SsPropertyReadFailed;
    }
    // A count past the capacity cannot be honest; never read past the buffer.
    if (unitCount > SsTextBufferUnits) unitCount = SsTextBufferUnits;

    switch (kind) {
        case PropBoolean: EmitBoolean(proc, unitCount); break;
        case PropInteger: EmitInteger(proc, unitCount); break;
        case PropFloat: EmitFloat(proc, unitCount); break;
        case PropDateTime: EmitDateTime(proc, unitCount); break;
        default: EmitString(proc, unitCount); break;
    }
    host::CloseTag(proc, SsPropertyTag, SsCloseAnyTagId);
    return SsReaderOk;
}

}  // namespace sheetstream::properties
