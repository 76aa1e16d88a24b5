// Fuzz target for position records put back with VwSetData, then read
// from. A host keeps the 56-byte record for as long as it likes and may hand
// back anything: a record of another file, an old one, a damaged copy,
// zeros. Whatever it is, the reads that follow must end cleanly, and a
// record the filter itself stored must resume exactly where it was taken.
//
//   byte 0  bits 0-2  the workbook: four fixed ones, or while the shared
//                     corpus is beside the repository, four of its files
//           bit 3     propertiesDone forced to 1 in the record
//           bits 4-5  the record: 0 the bytes as they are; 1 the bytes
//                     XORed over a record this workbook's reading stored
//                     after cell k; 2 the same, signed again the way the
//                     reader signs its positions; 3 as 2 over a record of
//                     the next workbook
//           bit 6     put the record into a block that has read j cells
//                     instead of a fresh one
//           bit 7     stop after every cell, instead of reading on
//   byte 1  k (low five bits) and j (high three)
//   bytes 2 to 57: the record or the bits to flip in it
//
// Built without libFuzzer it replays the files named on its command line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter_host.h"
#include "xml/chars.h"

namespace {

using sheetstream::fuzz::Answers;
using sheetstream::fuzz::Check;
using sheetstream::fuzz::CheckSame;
using sheetstream::fuzz::Entries;
using sheetstream::fuzz::FuzzHost;
using sheetstream::fuzz::HeapBalance;
using sheetstream::fuzz::MemoryInput;

constexpr size_t ControlBytes = 2;

constexpr const char* Head =
    "<?xml version=\"1.0\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n";

std::string Cell(const std::string& text) { return "<Cell><Data ss:Type=\"String\">" + text + "</Data></Cell>"; }

// Properties, named properties, two sheets, headers and footers.
std::string PropertiesWorkbook() {
    return std::string(Head) +
           "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>Plan</Title>"
           "<Author>A. Writer</Author><Created>2004-05-06T07:08:09Z</Created><Pages>3</Pages>"
           "</DocumentProperties>\n"
           "<CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">"
           "<Budget dt:dt=\"float\" xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\">12.5</Budget>"
           "<Done dt:dt=\"boolean\" xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\">1</Done>"
           "</CustomDocumentProperties>\n"
           "<Styles><Style ss:ID=\"s1\"><Data>never</Data></Style></Styles>\n"
           "<Worksheet ss:Name=\"First\"><Table><Row>" +
           Cell("a") + Cell("b&amp;c") + "<Cell/>" + Cell("") + "</Row><Row>" + Cell("2004-05-06T00:00:00") +
           "</Row></Table><x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"&amp;CPage &amp;P of &amp;N\"/>"
           "<x:Footer x:Data=\"&amp;&amp;x&amp;\"/></x:PageSetup></x:WorksheetOptions></Worksheet>\n"
           "<Worksheet ss:Name=\"Second\"><Table><Row>" +
           Cell("z") + Cell("y") + Cell("x") + "</Row></Table></Worksheet>\n</Workbook>\n";
}

// Text longer than the buffer, rich text, CDATA and references.
std::string LongTextWorkbook() {
    std::string longText;
    for (int i = 0; i < 2500; ++i) longText += static_cast<char>('a' + i % 26);
    return std::string(Head) + "<Worksheet ss:Name=\"Long\"><Table><Row>" + Cell(longText) +
           "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>bold</B>"
           "<Font html:Color=\"#FF0000\">red</Font></ss:Data></Cell>" +
           Cell("<![CDATA[<not a tag>]]>&#x1F363;&#10;&lt;") + Cell(std::string(1024, 'k')) +
           "</Row></Table></Worksheet>\n<Worksheet ss:Name=\"Two\"><Table><Row>" + Cell("end") +
           "</Row></Table></Worksheet>\n</Workbook>\n";
}

// Stored as UTF-16LE with a byte order mark, every element ss:-prefixed.
std::string Utf16Workbook() {
    const std::string utf8 =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<ss:Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">"
        "<ss:Worksheet ss:Name=\"Wide\"><ss:Table><ss:Row><ss:Cell><ss:Data ss:Type=\"String\">one</ss:Data>"
        "</ss:Cell><ss:Cell><ss:Data ss:Type=\"Number\">2</ss:Data></ss:Cell><ss:Cell><ss:Data>three</ss:Data>"
        "</ss:Cell></ss:Row></ss:Table></ss:Worksheet></ss:Workbook>\n";
    std::string out = "\xFF\xFE";
    for (char c : utf8) {
        out += c;
        out += '\0';
    }
    return out;
}

// Well-formed for three cells, then broken.
std::string BrokenWorkbook() {
    return std::string(Head) + "<Worksheet ss:Name=\"Broken\"><Table><Row>" + Cell("1") + Cell("2") + Cell("3") +
           "</Row><Row><Cell><Data>4</Cell></Row></Table></Worksheet>\n</Workbook>\n";
}

// What reading a workbook stored: the record and the chunk that followed
// it, for every point the host could stop at (the section start, then
// after each cell).
struct Workbook {
    std::string bytes;
    std::vector<PositionData> records;
    std::vector<std::string> chunks;
};

void Learn(Workbook& w) {
    const Entries& e = Entries::Get();
    Answers every;
    every.stopEvery = 1;
    FuzzHost host(every);
    MemoryInput input;
    input.bytes = reinterpret_cast<const uint8_t*>(w.bytes.data());
    input.size = w.bytes.size();
    HostFile file = input.Handle();
    ProcBlock* proc = host.NewBlock();
    Check(proc != nullptr && e.StreamOpen(nullptr, nullptr, nullptr, nullptr, proc) == SsResultOk &&
              e.StreamSection(&file, proc) == SsResultOk,
          "a fixed workbook does not start");
    for (;;) {
        PositionData record;
        e.GetData(&record, proc);
        std::string chunk;
        host.RecordInto(&chunk);
        host.BeginRead();
        const uint32_t result = e.StreamRead(nullptr, proc);
        host.RecordInto(nullptr);
        host.EndRead(result);
        w.records.push_back(record);
        w.chunks.push_back(std::move(chunk));
        if (!host.StoppedAtCell()) break;
    }
    e.StreamClose(nullptr, proc);
    e.FreeProc(proc);
}

std::vector<Workbook> LoadWorkbooks() {
    std::vector<Workbook> books;
    for (auto make : {&PropertiesWorkbook, &LongTextWorkbook, &Utf16Workbook, &BrokenWorkbook}) {
        books.push_back(Workbook{make(), {}, {}});
    }
#ifdef SHEETSTREAM_CORPUS_DIR
    for (const char* name : {"all-document-properties-typed-custom.xml", "header-footer-devanagari.xml",
                             "minimal-two-namespaces-sparse-rows.xml", "corrupted-body-malformed.xml"}) {
        std::ifstream in(std::string(SHEETSTREAM_CORPUS_DIR) + "/" + name, std::ios::binary);
        if (!in) break;
        books.push_back(Workbook{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                 {},
                                 {}});
    }
#endif
    for (auto& book : books) Learn(book);
    return books;
}

const std::vector<Workbook>& Workbooks() {
    static const std::vector<Workbook> books = LoadWorkbooks();
    return books;
}

// The reader's own signature over its 48-byte position: a check value over
// the first 40 bytes. With it the fuzzer gets past the first test and
// reaches the walk that proves a position against the document. Kept in
// step with platform/xml/reader.cpp; SignedAgain checks that on start.
constexpr uint64_t CheckSeed = 0x452821E638D01377ull;

void Sign(PositionData& record) {
    const uint64_t check = sheetstream::xml::HashBytes(record.readerSnapshot, 40, CheckSeed);
    std::memcpy(record.readerSnapshot + 40, &check, sizeof check);
}

void CheckSigningMatchesTheReader() {
    static const bool checked = [] {
        for (const auto& book : Workbooks()) {
            for (const auto& record : book.records) {
                PositionData copy = record;
                Sign(copy);
                Check(std::memcmp(&copy, &record, sizeof copy) == 0,
                      "the reader signs its positions otherwise than this target does");
            }
        }
        return true;
    }();
    (void)checked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ControlBytes) return 0;
    const std::vector<Workbook>& books = Workbooks();
    CheckSigningMatchesTheReader();
    const Entries& e = Entries::Get();

    const size_t bookIndex = (data[0] & 7) % books.size();
    const Workbook& book = books[bookIndex];
    const bool forceDone = (data[0] & 0x08) != 0;
    const int mode = (data[0] >> 4) & 3;
    const bool usedBlock = (data[0] & 0x40) != 0;
    const bool stopEveryCell = (data[0] & 0x80) != 0;
    std::array<uint8_t, sizeof(PositionData)> bits{};
    std::memcpy(bits.data(), data + ControlBytes, std::min(size - ControlBytes, bits.size()));

    PositionData record;
    if (mode == 0) {
        std::memcpy(&record, bits.data(), sizeof record);
    } else {
        const Workbook& source = mode == 3 ? books[(bookIndex + 1) % books.size()] : book;
        record = source.records[(data[1] & 0x1F) % source.records.size()];
        for (size_t i = 0; i < sizeof record; ++i) reinterpret_cast<uint8_t*>(&record)[i] ^= bits[i];
        if (mode >= 2) Sign(record);
    }
    if (forceDone) record.propertiesDone = 1;
    // A record this workbook's own reading stored, put back unchanged.
    const bool ownRecord = mode != 0 && mode != 3 && !forceDone && [&] {
        for (uint8_t b : bits)
            if (b != 0) return false;
        return true;
    }();

    const HeapBalance balance;
    Answers answers;
    answers.stopEvery = stopEveryCell ? 1 : 0;
    FuzzHost host(answers);
    MemoryInput input;
    input.bytes = reinterpret_cast<const uint8_t*>(book.bytes.data());
    input.size = book.bytes.size();
    HostFile file = input.Handle();
    ProcBlock* proc = host.NewBlock();
    Check(proc != nullptr && e.StreamOpen(nullptr, nullptr, nullptr, nullptr, proc) == SsResultOk,
          "a block cannot be opened");
    if (usedBlock) {
        Check(e.StreamSection(&file, proc) == SsResultOk, "a fixed workbook does not start");
        // Into a block that is part way through the document.
        Answers every;
        every.stopEvery = 1;
        host.SetAnswers(every);
        for (int cells = data[1] >> 5; cells > 0; --cells) {
            host.BeginRead();
            host.EndRead(e.StreamRead(nullptr, proc));
            if (!host.StoppedAtCell()) break;
        }
        host.SetAnswers(answers);
        e.SetData(&record, proc);
    } else {
        // As a host resuming in a fresh block: the record goes in before
        // the section start, which then skips the property pass if the
        // record says it ran, and once more after it.
        e.SetData(&record, proc);
        host.BeginRead();
        Check(e.StreamSection(&file, proc) == SsResultOk, "a fixed workbook does not start");
        e.SetData(&record, proc);
    }

    // A position never holds more cells ahead than the whole document.
    const size_t maxReads = book.records.size() + 16;
    std::string reads;
    for (size_t readCount = 0;; ++readCount) {
        Check(readCount < maxReads, "reads go on without reaching the end");
        std::string chunk;
        host.RecordInto(&chunk);
        host.BeginRead();
        const uint32_t result = e.StreamRead(nullptr, proc);
        host.RecordInto(nullptr);
        host.EndRead(result);
        reads += chunk;
        if (!host.StoppedAtCell()) break;
    }
    e.StreamClose(nullptr, proc);
    e.FreeProc(proc);
    balance.CheckBalanced();

    if (ownRecord) {
        std::string expected;
        for (size_t k = (data[1] & 0x1F) % book.records.size(); k < book.chunks.size(); ++k) expected += book.chunks[k];
        CheckSame(reads, expected, "a stored record did not resume where it was taken");
    }
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
int main(int argc, char** argv) { return sheetstream::fuzz::ReplayMain(argc, argv, "position_fuzz"); }
#endif
