// Opening, starting and closing a document stream in a block.
#include "frame/export.h"
#include "host/output.h"
#include "host/reader.h"
#include "properties/scanner.h"
#include "host/vocabulary.h"

namespace {

constexpr size_t TextBufferBytes = SsTextBufferUnits * sizeof(SsChar16);

// The option the reader is always given after the vocabulary.
constexpr uint32_t ReaderOption = 1;
constexpr uint32_t ReaderOptionValue = 1;

void ReleaseStream(ProcBlock& proc) noexcept {
    if (proc.textBufferAlloc != nullptr) {
        HeapFree(GetProcessHeap(), 0, proc.textBufferAlloc);
        proc.textBufferAlloc = nullptr;
    }
    if (proc.readerOpen != 0) {
        (void)UTXMLDeInit(sheetstream::host::Reader(proc));
        proc.readerOpen = 0;
    }
}

}  // namespace

SHEETSTREAM_EXPORT uint32_t VwStreamOpen(void*, void*, void*, void*, ProcBlock* proc) noexcept {
    // A host that opens again without closing would otherwise lose the old
    // buffer and leave the reader's memory behind; a buffer freed here must
    // not stay reachable either, even when the new allocation fails.
    const bool hadBuffer = proc->textBufferAlloc != nullptr;
    ReleaseStream(*proc);
    if (hadBuffer) proc->textBuffer = nullptr;

    auto* buffer = static_cast<SsChar16*>(HeapAlloc(GetProcessHeap(), 0, TextBufferBytes));
    proc->textBufferAlloc = buffer;
    if (buffer == nullptr) return SsResultNoBuffer;
    proc->textBuffer = buffer;
    proc->propertiesDone = 0;
    proc->customCount = 0;
    proc->readerOpen = 0;
    return SsResultOk;
}

SHEETSTREAM_EXPORT uint32_t VwStreamSection(HostFile* file, ProcBlock* proc) noexcept {
    using sheetstream::properties::PassEnd;
    // The host has its section and character set even when the reader
    // cannot start.
    sheetstream::host::DeclareSection(*proc);
    sheetstream::host::SetCharSet(*proc);
    // The reader starts at the file's beginning anyway; whether the file can
    // go back there decides whether the position in front of the first
    // Worksheet can be kept for the sheet text reader.
    const bool canRewind = file != nullptr && file->seek != nullptr && file->seek(file->context, 0) == 0;
    void* reader = sheetstream::host::Reader(*proc);
    if (UTXMLInit(reader, file) != SsReaderOk) return SsResultReaderStart;
    sheetstream::host::RegisterVocabulary(reader);
    (void)UTXMLSetOption(reader, ReaderOption, ReaderOptionValue);
    proc->readerOpen = 1;

    PassEnd passEnd = PassEnd::Elsewhere;
    if (proc->propertiesDone == 0) {
        passEnd = sheetstream::properties::ScanProperties(*proc, canRewind);
        // Whatever the pass met, it is not tried again for this document.
        proc->propertiesDone = 1;
    }
    // A pass that ended on the first Worksheet start tag has already stored
    // the position in front of it, so the sheet text reader sees that tag
    // and emits the first sheet's name like every other. A file that cannot
    // seek goes on from where the pass stopped: its first sheet's name is
    // lost, but the rest of the document is read.
    if (passEnd != PassEnd::BeforeWorksheet) (void)UTXMLGetStateInfo(reader, proc);
    return SsResultOk;
}

SHEETSTREAM_EXPORT void VwStreamClose(void*, ProcBlock* proc) noexcept { ReleaseStream(*proc); }
