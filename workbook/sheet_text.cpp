// The sheet text reader: one chunk of sheet names, cell text and header and
// footer text per call, ending where the host asks, at the end of the
// document, or when the reader fails.
#include <array>

#include "frame/export.h"
#include "host/output.h"
#include "host/reader.h"
#include "host/vocabulary.h"

namespace sheetstream::workbook {
namespace {

// The element tables live below the workbook and the properties alike.
using namespace sheetstream::host;

constexpr bool IsReaderFailure(uint16_t code) noexcept {
    return code == SsReaderLimit || code == SsReaderIoError || code == SsReaderMalformed;
}

// The header and footer field and section codes: "&" and one of these ten
// capitals. Indexed by the letter's distance from "A".
constexpr std::array<bool, 26> FieldCodeLetters = [] {
    std::array<bool, 26> letters{};
    for (char c : {'A', 'C', 'D', 'F', 'L', 'N', 'P', 'R', 'T', 'Z'}) letters[c - 'A'] = true;
    return letters;
}();

constexpr bool IsFieldCodeLetter(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z' && FieldCodeLetters[unit - u'A'];
}

class SheetTextReader {
public:
    explicit SheetTextReader(ProcBlock& proc) noexcept : proc_(proc), reader_(host::Reader(proc)) {}

    uint16_t Run() noexcept {
        // Only a started stream has a reader and a buffer to read into.
        if (proc_.readerOpen == 0 || proc_.textBuffer == nullptr) return Fail();
        // A record the reader refuses must not read on from wherever the
        // reader happens to stand.
        if (IsReaderFailure(UTXMLRestoreStateInfo(reader_, &proc_))) return Fail();

        uint16_t answer = 0;
        for (;;) {
            const uint16_t code = NextPass(answer);
            if (code == SsReaderEnd) {
                const uint16_t result = host::EmitBreak(proc_, SsBreakDocument);
                (void)UTXMLGetStateInfo(reader_, &proc_);
                return result;
            }
            if (IsReaderFailure(code)) return Fail();
            if (answer != 0) {
                // Right after a cell's text: nothing is pending, so the next
                // call goes on with what follows the cell.
                (void)UTXMLGetStateInfo(reader_, &proc_);
                return answer;
            }
        }
    }

private:
    // One pass of the loop: skip pending content, or read a tag and act on
    // it by its element identifier alone. Returns the code to judge.
    uint16_t NextPass(uint16_t& answer) noexcept {
        if (host::ContentPending(proc_) != 0) return UTXMLSkipContent(reader_);

        TagInfo tag{};
        const SsChar16* name = nullptr;
        const uint16_t code = UTXMLReadNextTag(reader_, &tag, &name);
        if (code == SsReaderContent) {
            host::SetContentPending(proc_, 1);
            return SsReaderOk;
        }
        if (code != SsReaderOk || host::IsEndTag(tag)) return code;

        switch (tag.identifier) {
            case Data: return EmitCellText(answer);
            case Worksheet: EmitSheetName(); return SsReaderOk;
            case Styles: (void)UTXMLSkipTag(reader_, tag); return SsReaderOk;
            case Header:
            case Footer: EmitHeaderFooter(); return SsReaderOk;
            default: return SsReaderOk;
        }
    }

    // Pieces of at most a buffer each, straight from the text buffer, then
    // the breaks; the host's answer to the cell break decides whether the
    // call ends here.
    uint16_t EmitCellText(uint16_t& answer) noexcept {
        uint16_t code;
        do {
            uint32_t unitCount = 0;
            code = UTXMLReadContent(reader_, 1, proc_.textBuffer, SsTextBufferUnits, &unitCount);
            if (unitCount > SsTextBufferUnits) unitCount = SsTextBufferUnits;
            host::EmitText(proc_, proc_.textBuffer, static_cast<uint16_t>(unitCount));
        } while (host::ContentPending(proc_) != 0 && !IsReaderFailure(code));
        (void)host::EmitBreak(proc_, SsBreakText);
        answer = host::EmitBreak(proc_, SsBreakCell);
        return code;
    }

    // Straight from the reader's attribute value; an absent name is an empty
    // run, so the host still sees where the sheet begins.
    void EmitSheetName() noexcept {
        std::u16string_view name = Attribute("Name");
        if (name.data() == nullptr) name = std::u16string_view(proc_.textBuffer, 0);
        host::EmitTextRuns(proc_, name);
        (void)host::EmitBreak(proc_, SsBreakText);
    }

    void EmitHeaderFooter() noexcept {
        const std::u16string_view text = Attribute("Data");
        if (text.data() == nullptr) return;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == u'&' && i + 1 < text.size() && IsFieldCodeLetter(text[i + 1])) {
                host::EmitChar(proc_, SsHeaderFieldCode);
                i += 2;
            } else {
                host::EmitChar(proc_, text[i]);
                i += 1;
            }
        }
        (void)host::EmitBreak(proc_, SsBreakText);
    }

    // The attribute's text by its length, never by a terminator; a null view
    // when the tag has no such attribute.
    std::u16string_view Attribute(const char* localName) noexcept {
        const SsChar16* value = nullptr;
        uint32_t unitCount = 0;
        if (UTXMLGetAttribute(reader_, WorkbookAttributes, localName, &value, &unitCount) != SsReaderOk ||
            value == nullptr) {
            return {};
        }
        return {value, unitCount};
    }

    uint16_t Fail() noexcept {
        host::ReportError(proc_, SsErrorReadFailed);
        return SsResultReadFailed;
    }

    ProcBlock& proc_;
    void* reader_;
};

}  // namespace
}  // namespace sheetstream::workbook

SHEETSTREAM_EXPORT uint32_t VwStreamRead(void*, ProcBlock* proc) noexcept {
    return sheetstream::workbook::SheetTextReader(*proc).Run();
}
