// Fuzz target for a whole document through the filter: open, section start
// with the property pass, reads until the end or an error, close, with the
// host's calls checked one by one (fuzz/filter_host.h). The first three
// bytes are the host, the rest the document:
//
//   byte 0  bits 0-3  stop after every k-th cell (0: never)
//           bits 4-5  the stopping answer: 3, 1, 0xFFFF or 9
//           bit 6     resume each chunk in a fresh block from the copied
//                     position record, on a fresh handle of the file
//           bit 7     put a record with propertiesDone set back before the
//                     section start, so the property pass does not run
//   byte 1  bits 0-2  most bytes one host read hands out: any, 1, 2, 3, 7,
//                     64, 4096, 65537
//           bit 3     answer 5 to the document's end instead of 0
//           bit 4     host reads fail from offset size * byte 2 / 256 on
//           bit 5     every host read claims one byte more than it wrote
//           bit 6     the byte-2-th heap allocation fails
//           bit 7     copy the record out and back in between chunks
//   byte 2  the offset fraction or allocation number above
//
// Each input also runs once with a host that never stops and reads whole
// blocks; unless the heap or an over-reporting file interferes, what the
// host received must be the same call for call. Built without libFuzzer
// it replays files; after --documents each file is a whole document, run
// under a fixed set of hosts.
#include <cstdint>
#include <string>
#include <vector>

#include "filter_host.h"

namespace {

using sheetstream::fuzz::Answers;
using sheetstream::fuzz::Check;
using sheetstream::fuzz::CheckSame;
using sheetstream::fuzz::Entries;
using sheetstream::fuzz::Fail;
using sheetstream::fuzz::FuzzHost;
using sheetstream::fuzz::HeapBalance;
using sheetstream::fuzz::MemoryInput;

constexpr size_t HostBytes = 3;
// Each fresh block walks the document again from its start to resume, so
// past this many the chunks go on in the block they stopped in.
constexpr int MaxFreshBlocks = 32;

struct Setup {
    Answers answers;
    bool freshBlocks = false;
    bool skipPropertyPass = false;
    bool copyRecordBack = false;
    uint64_t maxPiece = UINT64_MAX;
    uint64_t failAt = UINT64_MAX;
    uint64_t overReport = 0;
    int failAllocation = -1;
};

Setup Decode(const uint8_t* host, size_t documentBytes) {
    static constexpr uint16_t StopAnswers[] = {3, 1, 0xFFFF, 9};
    static constexpr uint64_t Pieces[] = {UINT64_MAX, 1, 2, 3, 7, 64, 4096, 65537};
    Setup s;
    s.answers.stopEvery = host[0] & 0x0F;
    s.answers.stopAnswer = StopAnswers[(host[0] >> 4) & 3];
    s.freshBlocks = (host[0] & 0x40) != 0;
    s.skipPropertyPass = (host[0] & 0x80) != 0;
    s.maxPiece = Pieces[host[1] & 7];
    s.answers.endAnswer = (host[1] & 0x08) ? 5 : 0;
    if (host[1] & 0x10) s.failAt = documentBytes * host[2] / 256;
    if (host[1] & 0x20) s.overReport = 1;
    if (host[1] & 0x40) s.failAllocation = host[2];
    s.copyRecordBack = (host[1] & 0x80) != 0;
    return s;
}

struct Outcome {
    bool started = false;  // a block, a buffer and a section start were had
    bool ended = false;
    bool failed = false;
    std::string section;   // the calls of the first section start
    std::string reads;     // of every read, in order
    std::string lastRead;  // of the read that ended the document or failed
};

// A block, set up and opened, with the section started; null when the heap
// refused something on the way, and then nothing is left allocated.
ProcBlock* StartBlock(FuzzHost& host, HostFile& file, bool skipPropertyPass, const PositionData* record,
                      std::string* sectionSink) {
    const Entries& e = Entries::Get();
    ProcBlock* proc = host.NewBlock();
    if (proc == nullptr) return nullptr;
    const uint32_t opened = e.StreamOpen(nullptr, nullptr, nullptr, nullptr, proc);
    if (opened != SsResultOk) {
        Check(opened == SsResultNoBuffer, "VwStreamOpen failed with a code other than 461");
        e.StreamClose(nullptr, proc);
        e.FreeProc(proc);
        return nullptr;
    }
    if (record != nullptr) {
        e.SetData(record, proc);
    } else if (skipPropertyPass) {
        PositionData done;
        e.GetData(&done, proc);
        done.propertiesDone = 1;
        e.SetData(&done, proc);
    }
    host.RecordInto(sectionSink);
    host.BeginRead();
    const uint32_t started = e.StreamSection(&file, proc);
    host.RecordInto(nullptr);
    if (started != SsResultOk) {
        Check(started == SsResultReaderStart, "VwStreamSection failed with a code other than 18");
        Check(!host.ReadFailed(), "a section start reported an error");
        e.StreamClose(nullptr, proc);
        e.FreeProc(proc);
        return nullptr;
    }
    Check(proc->propertiesDone == 1, "a started section left propertiesDone at 0");
    // The section start stored the document's beginning over the record.
    if (record != nullptr) e.SetData(record, proc);
    return proc;
}

void EndBlock(ProcBlock* proc) {
    const Entries& e = Entries::Get();
    e.StreamClose(nullptr, proc);
    e.StreamClose(nullptr, proc);  // a second close does nothing
    e.FreeProc(proc);
}

// The protocol is driven here call by call, not through the host core's
// BasicBlock: the target checks what a well-behaved block never does (a
// second close, a read after the end or the failure, a record put back
// before a first section start, each call's result under a failing heap).
Outcome Run(const Setup& setup, const uint8_t* document, size_t documentBytes) {
    const Entries& e = Entries::Get();
    Outcome out;
    FuzzHost host(setup.answers);
    auto input = std::make_unique<MemoryInput>();
    auto newInput = [&] {
        input = std::make_unique<MemoryInput>();
        input->bytes = document;
        input->size = documentBytes;
        input->maxPiece = setup.maxPiece;
        input->failAt = setup.failAt;
        input->overReport = setup.overReport;
    };
    newInput();
    HostFile file = input->Handle();
    ProcBlock* proc = StartBlock(host, file, setup.skipPropertyPass, nullptr, &out.section);
    if (proc == nullptr) return out;
    out.started = true;

    // Every chunk but the last ends after at least one cell, and a cell
    // takes more than one byte of the document.
    const size_t maxReads = documentBytes + 16;
    int freshBlocks = 0;
    for (size_t reads = 0;; ++reads) {
        Check(reads < maxReads, "reads go on without reaching the end");
        std::string chunk;
        host.RecordInto(&chunk);
        host.BeginRead();
        const uint32_t result = e.StreamRead(nullptr, proc);
        host.RecordInto(nullptr);
        host.EndRead(result);
        out.reads += chunk;
        if (host.ReadEnded() || host.ReadFailed()) {
            out.ended = host.ReadEnded();
            out.failed = host.ReadFailed();
            out.lastRead = std::move(chunk);
            break;
        }
        if (setup.freshBlocks && freshBlocks < MaxFreshBlocks) {
            ++freshBlocks;
            PositionData record;
            e.GetData(&record, proc);
            EndBlock(proc);
            newInput();
            file = input->Handle();
            proc = StartBlock(host, file, false, &record, nullptr);
            if (proc == nullptr) {
                out.started = false;  // the heap ran out; nothing to compare
                return out;
            }
        } else if (setup.copyRecordBack) {
            PositionData record;
            e.GetData(&record, proc);
            e.SetData(&record, proc);
        }
    }

    // Once more: after the end only the end again; after a failure the same
    // chunk again up to the same failure, from the position stored before it.
    // The host now reads on at every cell, as it did through the failing chunk.
    Answers readOn = setup.answers;
    readOn.stopEvery = 0;
    host.SetAnswers(readOn);
    std::string again;
    host.RecordInto(&again);
    host.BeginRead();
    const uint32_t result = e.StreamRead(nullptr, proc);
    host.RecordInto(nullptr);
    host.EndRead(result);
    if (out.ended) {
        std::string endOnly(1, 'b');
        const uint32_t type = SsBreakDocument;
        endOnly.append(reinterpret_cast<const char*>(&type), sizeof type);
        Check(host.ReadEnded(), "a read after the end did not end again");
        CheckSame(again, endOnly, "a read after the end emitted more than the end");
    } else if (setup.failAllocation < 0) {
        Check(host.ReadFailed(), "a read after a failure did not fail again");
        CheckSame(again, out.lastRead, "a read after a failure did not repeat the failing chunk");
    }
    EndBlock(proc);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HostBytes) return 0;
    const uint8_t* document = data + HostBytes;
    const size_t documentBytes = size - HostBytes;
    const Setup setup = Decode(data, documentBytes);

    const HeapBalance balance;
    Setup plain;
    plain.skipPropertyPass = setup.skipPropertyPass;
    plain.answers.endAnswer = setup.answers.endAnswer;
    plain.failAt = setup.failAt;
    plain.overReport = setup.overReport;
    const Outcome reference = Run(plain, document, documentBytes);
    balance.CheckBalanced();

    if (setup.failAllocation >= 0) SsHeapFailAfter(static_cast<uint64_t>(setup.failAllocation), 1);
    const Outcome chunked = Run(setup, document, documentBytes);
    SsHeapFailAfter(0, 0);
    balance.CheckBalanced();

    // A host that over-reports within what it was asked for is believed, so
    // small reads see other bytes than whole ones; the heap failing changes
    // what is read.
    if (setup.failAllocation >= 0 || setup.overReport != 0) return 0;
    Check(chunked.started == reference.started, "one run started and the other did not");
    CheckSame(chunked.section, reference.section, "the property pass differs with the host's read size");
    CheckSame(chunked.reads, reference.reads, "chunked reading differs from reading in one call");
    Check(chunked.ended == reference.ended && chunked.failed == reference.failed,
          "chunked reading ended otherwise than reading in one call");
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
namespace {

// Whole documents (the shared corpus, say) under hosts that stop at every
// cell or none, resume in fresh blocks, read a byte at a time, skip the
// property pass.
void Expand(const std::vector<uint8_t>& bytes, bool asDocument) {
    if (!asDocument) {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        return;
    }
    static constexpr uint8_t Hosts[][HostBytes] = {
        {0x00, 0x00, 0x00}, {0x01, 0x00, 0x00}, {0x41, 0x88, 0x00}, {0x13, 0x84, 0x00}, {0x82, 0x01, 0x00},
    };
    for (const auto& host : Hosts) {
        std::vector<uint8_t> input(host, host + HostBytes);
        input.insert(input.end(), bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace

int main(int argc, char** argv) { return sheetstream::fuzz::ReplayMain(argc, argv, "filter_fuzz", &Expand); }
#endif
