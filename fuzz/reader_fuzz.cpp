// Fuzz target for the XML pull reader over any bytes. The input's first four
// bytes choose the host's read size, the option and a stream of calls; the
// rest is the document. The calls (tags, content reads of any capacity,
// skips, attributes, positions stored and restored) run three times: with
// whole reads, with small ones, and with whole reads and the reader's
// shortcuts for tags seen before turned off (option 2); all three must give
// the same trace, and every answer is checked against what the filter relies
// on. Built without
// libFuzzer it replays the files and folders named on its command line.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sheetstream/host.h"
#include "sheetstream/hostutil.h"

#include "replay_main.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reader_fuzz: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

struct Input {
    const uint8_t* bytes;
    size_t size;
    size_t offset = 0;
    uint64_t piece;
};

int64_t ReadInput(void* context, void* buffer, uint64_t size) {
    auto& in = *static_cast<Input*>(context);
    uint64_t n = in.size - in.offset;
    if (n > size) n = size;
    if (n > in.piece) n = in.piece;
    std::memcpy(buffer, in.bytes + in.offset, n);
    in.offset += n;
    return static_cast<int64_t>(n);
}

int64_t SeekInput(void* context, uint64_t offset) {
    auto& in = *static_cast<Input*>(context);
    if (offset > in.size) return -1;
    in.offset = offset;
    return 0;
}

constexpr TagMapEntry SpreadsheetTable[] = {
    {1101, 0, "Cell"}, {1102, 0, "Data"},   {1108, 0, "Footer"}, {1107, 0, "Header"},
    {1103, 0, "Row"},  {1106, 0, "Styles"}, {1104, 0, "Table"},  {1105, 0, "Worksheet"}};
constexpr TagMapEntry OfficeTable[] = {{1002, 0, "Author"},
                                       {1009, 0, "CustomDocumentProperties"},
                                       {1011, 0, "DocumentProperties"},
                                       {1027, 0, "Title"}};
constexpr TagMapEntry DatatypeTable[] = {{42, 0, "dummy"}};

// A trace of everything the reader answered, folded into one number.
struct Trace {
    uint64_t hash = 0xCBF29CE484222325ull;
    void Add(uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
    void Add(const char16_t* units, size_t count) {
        Add(count);
        for (size_t i = 0; i < count; ++i) Add(units[i]);
    }
};

bool IsFailure(uint16_t code) {
    return code == SsReaderLimit || code == SsReaderIoError || code == SsReaderMalformed;
}

uint32_t Pending(const ProcBlock& proc) {
    uint32_t pending;
    std::memcpy(&pending, proc.ReaderContext + SsContentPendingOffset, sizeof pending);
    return pending;
}

uint64_t Run(const uint8_t* data, size_t size, uint64_t piece, uint32_t seed, bool strict, bool shortcuts) {
    Input input{data, size, 0, piece};
    HostFile file{&input, &ReadInput, &SeekInput};
    auto proc = std::make_unique<ProcBlock>();
    void* R = proc->ReaderContext;
    Trace trace;
    const uint16_t started = UTXMLInit(R, &file);
    trace.Add(started);
    if (started != SsReaderOk) {
        Check(UTXMLDeInit(R) == SsReaderOk, "ending a reader that did not start");
        return trace.hash;
    }
    (void)UTXMLAddTagMap(R, "urn:schemas-microsoft-com:office:spreadsheet", 100, 200, SpreadsheetTable, 8);
    (void)UTXMLAddTagMap(R, "urn:schemas-microsoft-com:office:excel", 103, 200, SpreadsheetTable, 8);
    (void)UTXMLAddTagMap(R, "urn:schemas-microsoft-com:office:office", 101, 200, OfficeTable, 4);
    (void)UTXMLAddTagMap(R, "uuid:C2F41010-65B3-11d1-A29F-00AA00C14882", 102, 201, DatatypeTable, 1);
    (void)UTXMLSetOption(R, 1, strict ? 0 : 1);
    (void)UTXMLSetOption(R, 2, shortcuts ? 1 : 0);

    std::vector<std::array<uint8_t, 48>> stored;
    TagInfo lastStart{};
    uint16_t sticky = 0;  // a failure or the end, once answered
    uint32_t rng = seed | 1;
    auto next = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng;
    };
    std::vector<char16_t> buffer(1100);
    for (int step = 0; step < 20000; ++step) {
        const uint32_t choice = next() % 100;
        uint16_t code = 0;
        if (choice < 50) {
            TagInfo tag{};
            tag.identifier = 0xABCD;
            const SsChar16* name = nullptr;
            if (Pending(*proc) != 0 && (next() & 3) != 0) {
                code = UTXMLSkipContent(R);
                Check(Pending(*proc) == 0, "SkipContent leaves contentPending set");
            } else {
                code = UTXMLReadNextTag(R, &tag, &name);
            }
            trace.Add(code);
            if (code == SsReaderOk && name != nullptr) {
                trace.Add(tag.identifier);
                trace.Add(tag.flags);
                size_t length = 0;
                while (name[length] != 0 && length < (1u << 25)) ++length;
                trace.Add(name, length);
                if ((tag.flags & SsTagEndFlag) == 0) lastStart = tag;
            } else if (code != SsReaderOk) {
                Check(tag.identifier == 0xABCD, "TagInfo changed without a tag");
            }
        } else if (choice < 75) {
            const uint32_t capacity = (next() & 1) ? uint32_t{SsTextBufferUnits} : next() % 1030;
            std::fill(buffer.begin(), buffer.end(), u'\xBEEF');
            uint32_t count = 0xFFFFFFFF;
            code = UTXMLReadContent(R, 1, buffer.data(), capacity, &count);
            trace.Add(code);
            Check(count <= capacity, "a content read delivered more than its capacity");
            for (size_t i = capacity; i < buffer.size(); ++i) Check(buffer[i] == u'\xBEEF', "wrote past the capacity");
            if (count > 0 && count <= capacity) {
                const char16_t last = buffer[count - 1];
                // Only a piece of one unit cannot hold a pair.
                Check(!(last >= 0xD800 && last <= 0xDBFF) || capacity == 1, "a surrogate pair split across pieces");
            }
            trace.Add(buffer.data(), count <= capacity ? count : 0);
            trace.Add(Pending(*proc));
            if (code != SsReaderOk) Check(Pending(*proc) == 0, "a failed content read leaves contentPending set");
        } else if (choice < 85) {
            static const char* const names[] = {"Name", "Data", "dt", "Type", "ID"};
            const uint32_t space = (next() & 1) ? 200 : 201;
            const SsChar16* value = nullptr;
            uint32_t count = 0xFFFFFFFF;
            code = UTXMLGetAttribute(R, space, names[next() % 5], &value, &count);
            trace.Add(code);
            if (code == SsReaderOk) {
                Check(value != nullptr && value[count] == 0, "an attribute value without its NUL");
                trace.Add(value, count);
            } else {
                Check(count == 0, "an absent attribute with a length");
            }
        } else if (choice < 90) {
            code = UTXMLSkipTag(R, lastStart);
            trace.Add(code);
            if (code == SsReaderOk) Check(Pending(*proc) == 0, "SkipTag leaves contentPending set");
            if (code == SsReaderPassedOver) code = 0;
        } else if (choice < 95) {
            Check(UTXMLGetStateInfo(R, proc.get()) == SsReaderOk, "GetStateInfo refused");
            std::array<uint8_t, 48> s;
            std::memcpy(s.data(), proc->readerSnapshot, s.size());
            if (stored.size() < 64) stored.push_back(s);
            // Unchanged, the record is taken back as it is.
            Check(UTXMLRestoreStateInfo(R, proc.get()) == SsReaderOk, "restoring the position just taken failed");
        } else if (choice < 99) {
            if (!stored.empty()) {
                const auto& s = stored[next() % stored.size()];
                std::memcpy(proc->readerSnapshot, s.data(), s.size());
                if ((next() & 7) == 0) proc->readerSnapshot[next() % 48] ^= static_cast<uint8_t>(1u << (next() % 8));
                code = UTXMLRestoreStateInfo(R, proc.get());
                trace.Add(code);
                sticky = 0;  // a restore may bring a failed reader back
                continue;
            }
        } else {
            const uint32_t pending = next() & 1;
            std::memcpy(proc->ReaderContext + SsContentPendingOffset, &pending, sizeof pending);
        }
        if (sticky != 0 && code != 0) Check(code == sticky, "an ended reader changed its answer");
        if (sticky == 0 && (IsFailure(code) || code == SsReaderEnd)) sticky = code;
        if (sticky != 0 && step > 200 && (next() & 15) == 0) break;
    }
    Check(UTXMLDeInit(R) == SsReaderOk, "DeInit failed");
    Check(UTXMLDeInit(R) == SsReaderOk, "a second DeInit failed");
    return trace.hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t seed;
    std::memcpy(&seed, data, 4);
    const bool strict = (seed & 0x80000000u) != 0;
    const uint64_t small = 1 + (seed >> 24 & 0x3F);
    const uint64_t whole = Run(data + 4, size - 4, UINT64_MAX, seed, strict, true);
    const uint64_t pieces = Run(data + 4, size - 4, small, seed, strict, true);
    Check(whole == pieces, "small host reads changed what the reader answered");
    const uint64_t general = Run(data + 4, size - 4, UINT64_MAX, seed, strict, false);
    Check(whole == general, "the reader's shortcuts changed what it answered");
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
int main(int argc, char** argv) { return sheetstream::fuzz::ReplayMain(argc, argv, "reader_fuzz"); }
#endif
