// The reader alone beside libxml2's xmlTextReader and expat, over the same
// bytes in memory and in the same run: the generated workbook and every real
// workbook of the shared corpus that all three walkers read to the end.
// Every walker's counts are taken once by a plain run first; the three must
// report the same elements, and every timed run must give its plain run's
// counts: a fast wrong answer is no result.
//
// What each walk does that the others do not:
// - reader: reports every tag with its element identifier, looked up in the
//   registered tables, and its local name in UTF-16 (counted here to its
//   NUL); delivers all character content as UTF-16, 1024 units at a time;
//   checks every attribute's syntax and uniqueness but hands none over;
//   passes white space that follows an end tag without delivering it; reads
//   the defects real workbooks have (option 1), which is why files the
//   others refuse are left out rather than measured.
// - libxml2: builds a node per markup item in its dictionary and hands over
//   every element name, every attribute's name and value and every text,
//   CDATA and white-space node, all in UTF-8; resolves namespaces.
// - expat: hands over every element name with its attributes as decoded,
//   normalised name and value strings, and every run of character data,
//   white space included, in UTF-8; copies each 256 KiB piece into its own
//   buffer; no namespace processing (XML_ParserCreate, as walk_expat.c).
//
// The reader is started with the workbook vocabulary and, besides it, every
// namespace the document declares, each with an empty table. A content read
// passes through children of unregistered namespaces (the filter relies on
// that for rich text runs); registered, every child element ends the read
// and comes back as a tag, so the reader sees each element the others see.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/micro_support.h"

#ifdef SHEETSTREAM_BENCH_LIBXML2
#include <libxml/xmlreader.h>
#endif
#ifdef SHEETSTREAM_BENCH_EXPAT
#include <expat.h>
#endif

namespace {

using sheetstream::bench::ReaderBlock;
using sheetstream::bench::Workbook;

enum class Walker { Reader, Libxml2, Expat };
constexpr const char* WalkerNames[] = {"reader", "libxml2", "expat"};

constexpr bool Built(Walker walker) {
    switch (walker) {
        case Walker::Reader:
            return true;
        case Walker::Libxml2:
#ifdef SHEETSTREAM_BENCH_LIBXML2
            return true;
#else
            return false;
#endif
        case Walker::Expat:
#ifdef SHEETSTREAM_BENCH_EXPAT
            return true;
#else
            return false;
#endif
    }
    return false;
}

// Units are each walker's own: UTF-16 units for the reader, UTF-8 bytes for
// the others. Only elements are compared between walkers.
struct WalkCounts {
    uint64_t elements = 0;
    uint64_t ends = 0;  // the reader's end tags; the others leave it 0
    uint64_t attributes = 0;
    uint64_t nameUnits = 0;
    uint64_t valueUnits = 0;
    uint64_t textUnits = 0;
    bool complete = false;  // read to the document's end without a failure
    std::string failure;

    bool operator==(const WalkCounts& other) const {
        return elements == other.elements && ends == other.ends && attributes == other.attributes &&
               nameUnits == other.nameUnits && valueUnits == other.valueUnits && textUnits == other.textUnits &&
               complete == other.complete;
    }
};

// ---- the reader ------------------------------------------------------------

// A document as the reader walk gets it: its bytes and the namespaces it
// declares, which must outlive each reader started over it.
struct ReaderDocument {
    std::string_view bytes;
    std::vector<std::string> namespaces;
};

// The declarations are found by their bytes; a document in UTF-16 is looked
// at through every other byte, which is enough for the ASCII of a URI.
std::vector<std::string> DeclaredNamespaces(std::string_view bytes) {
    std::string narrow;
    const auto lead = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((lead(0) == 0xFF && lead(1) == 0xFE) || (lead(0) == 0xFE && lead(1) == 0xFF))) {
        const size_t low = lead(0) == 0xFF ? 0 : 1;
        narrow.reserve(bytes.size() / 2);
        for (size_t i = 2 + low; i < bytes.size(); i += 2) narrow += bytes[i];
        bytes = narrow;
    }
    std::vector<std::string> found;
    for (size_t at = bytes.find("xmlns"); at != std::string_view::npos; at = bytes.find("xmlns", at + 5)) {
        size_t p = at + 5;
        if (p < bytes.size() && bytes[p] == ':') {
            while (p < bytes.size() && bytes[p] != '=' && bytes[p] != '>' && bytes[p] != ' ') ++p;
        }
        while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t' || bytes[p] == '\r' || bytes[p] == '\n')) ++p;
        if (p >= bytes.size() || bytes[p] != '=') continue;
        ++p;
        while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t' || bytes[p] == '\r' || bytes[p] == '\n')) ++p;
        if (p >= bytes.size() || (bytes[p] != '"' && bytes[p] != '\'')) continue;
        const size_t close = bytes.find(bytes[p], p + 1);
        if (close == std::string_view::npos) break;
        std::string uri(bytes.substr(p + 1, close - p - 1));
        if (!uri.empty() && std::find(found.begin(), found.end(), uri) == found.end()) found.push_back(std::move(uri));
    }
    return found;
}

ReaderDocument MakeReaderDocument(std::string_view bytes) { return ReaderDocument{bytes, DeclaredNamespaces(bytes)}; }

// Identifiers of the extra registrations: above every vocabulary number.
constexpr uint32_t ExtraNamespaceIds = 900;

uint16_t StartReader(ReaderBlock& block, const ReaderDocument& document) {
    const uint16_t result = block.Start(document.bytes);
    if (result != SsReaderOk) return result;
    // A URI the vocabulary holds already is found at its first registration;
    // a refused one leaves its elements read through, and the counts say so.
    for (size_t i = 0; i < document.namespaces.size(); ++i) {
        const auto id = static_cast<uint32_t>(ExtraNamespaceIds + i);
        (void)UTXMLAddTagMap(block.Reader(), document.namespaces[i].c_str(), id, id, nullptr, 0);
    }
    return result;
}

constexpr bool IsReaderFailure(uint16_t code) {
    return code == SsReaderLimit || code == SsReaderIoError || code == SsReaderMalformed;
}

std::string ReaderAnswer(const char* routine, uint16_t code) {
    const char* name = code == SsReaderLimit       ? "SsReaderLimit"
                       : code == SsReaderIoError   ? "SsReaderIoError"
                       : code == SsReaderMalformed ? "SsReaderMalformed"
                                                   : nullptr;
    return std::string(routine) + " answered " + (name != nullptr ? name : std::to_string(code));
}

// Every tag through UTXMLReadNextTag with its UTF-16 local name; after every
// start tag, and wherever the reader announces content (101), the text read
// in full, piece by piece while content is pending, as the sheet text reader
// reads a cell.
WalkCounts ReaderWalk(ReaderBlock& block, const ReaderDocument& document, SsChar16* buffer) {
    WalkCounts c;
    if (const uint16_t result = StartReader(block, document); result != SsReaderOk) {
        c.failure = ReaderAnswer("UTXMLInit", result);
        return c;
    }
    void* reader = block.Reader();
    TagInfo tag{};
    const SsChar16* name = nullptr;
    for (;;) {
        uint16_t code = UTXMLReadNextTag(reader, &tag, &name);
        if (code == SsReaderEnd) {
            c.complete = true;
            return c;
        }
        if (code != SsReaderOk && code != SsReaderContent) {
            c.failure = ReaderAnswer("UTXMLReadNextTag", code);
            return c;
        }
        if (code == SsReaderOk) {
            if (tag.flags & SsTagEndFlag) {
                ++c.ends;
                continue;
            }
            ++c.elements;
            for (const SsChar16* p = name; *p != 0; ++p) ++c.nameUnits;
        }
        do {
            uint32_t unitCount = 0;
            code = UTXMLReadContent(reader, 1, buffer, SsTextBufferUnits, &unitCount);
            c.textUnits += unitCount;
        } while (block.ContentPending() && !IsReaderFailure(code));
        if (IsReaderFailure(code)) {
            c.failure = ReaderAnswer("UTXMLReadContent", code);
            return c;
        }
    }
}

// ---- libxml2 ---------------------------------------------------------------

#ifdef SHEETSTREAM_BENCH_LIBXML2
size_t Length(const xmlChar* text) { return text != nullptr ? std::strlen(reinterpret_cast<const char*>(text)) : 0; }

// Keeps the line of the first error instead of printing it; the line is
// what a reader of the report needs to find the defect.
void FirstReaderError(void* arg, const char*, xmlParserSeverities severity, xmlTextReaderLocatorPtr at) {
    auto& failure = *static_cast<std::string*>(arg);
    if (!failure.empty() || (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR)) {
        return;
    }
    failure = "not well-formed at line " + std::to_string(xmlTextReaderLocatorLineNumber(at));
}
#endif

// The work of bench/walk_libxml2.c, from memory.
WalkCounts Libxml2Walk(std::string_view bytes) {
    WalkCounts c;
#ifdef SHEETSTREAM_BENCH_LIBXML2
    // XML_PARSE_HUGE: long cell texts must not trip the library's size guard.
    xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                                 XML_PARSE_HUGE | XML_PARSE_NONET);
    if (reader == nullptr) {
        c.failure = "xmlReaderForMemory failed";
        return c;
    }
    xmlTextReaderSetErrorHandler(reader, FirstReaderError, &c.failure);
    int status;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        switch (xmlTextReaderNodeType(reader)) {
            case XML_READER_TYPE_ELEMENT:
                ++c.elements;
                c.nameUnits += Length(xmlTextReaderConstName(reader));
                while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                    ++c.attributes;
                    c.nameUnits += Length(xmlTextReaderConstName(reader));
                    c.valueUnits += Length(xmlTextReaderConstValue(reader));
                }
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                c.textUnits += Length(xmlTextReaderConstValue(reader));
                break;
            default:
                break;
        }
    }
    xmlFreeTextReader(reader);
    c.complete = status == 0 && c.failure.empty();
    if (!c.complete && c.failure.empty()) c.failure = "not well-formed";
#else
    (void)bytes;
    c.failure = "built without libxml2 (libxml2-dev)";
#endif
    return c;
}

// ---- expat -----------------------------------------------------------------

#ifdef SHEETSTREAM_BENCH_EXPAT
void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto& c = *static_cast<WalkCounts*>(user);
    ++c.elements;
    c.nameUnits += std::strlen(name);
    for (; attrs[0] != nullptr; attrs += 2) {
        ++c.attributes;
        c.nameUnits += std::strlen(attrs[0]);
        c.valueUnits += std::strlen(attrs[1]);
    }
}

void XMLCALL OnEnd(void*, const XML_Char*) {}

void XMLCALL OnText(void* user, const XML_Char*, int byteCount) {
    static_cast<WalkCounts*>(user)->textUnits += static_cast<uint64_t>(byteCount);
}
#endif

// The work of bench/walk_expat.c, fed from memory in 256 KiB pieces.
WalkCounts ExpatWalk(std::string_view bytes) {
    WalkCounts c;
#ifdef SHEETSTREAM_BENCH_EXPAT
    constexpr size_t PieceBytes = size_t{256} << 10;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        c.failure = "XML_ParserCreate failed";
        return c;
    }
    XML_SetUserData(parser, &c);
    XML_SetElementHandler(parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser, OnText);
    c.complete = true;
    for (size_t offset = 0;;) {
        const size_t byteCount = std::min(PieceBytes, bytes.size() - offset);
        const bool last = offset + byteCount == bytes.size();
        if (XML_Parse(parser, bytes.data() + offset, static_cast<int>(byteCount), last) == XML_STATUS_ERROR) {
            c.complete = false;
            c.failure = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(parser));
            break;
        }
        offset += byteCount;
        if (last) break;
    }
    XML_ParserFree(parser);
#else
    (void)bytes;
    c.failure = "built without expat (libexpat1-dev)";
#endif
    return c;
}

// ---- the documents -----------------------------------------------------------

// One document's plain runs, one per walker that is built.
struct Checked {
    std::string name;
    std::string bytes;  // empty for the generated workbook, which Workbook() holds
    ReaderDocument document;
    WalkCounts plain[3];
    std::string wrong;  // why the document is no fair measure; empty when it is
};

WalkCounts Walk(Walker walker, ReaderBlock& block, const ReaderDocument& document, SsChar16* buffer) {
    switch (walker) {
        case Walker::Reader:
            return ReaderWalk(block, document, buffer);
        case Walker::Libxml2:
            return Libxml2Walk(document.bytes);
        case Walker::Expat:
            return ExpatWalk(document.bytes);
    }
    return {};
}

const char* NotBuilt(Walker walker) {
    return walker == Walker::Libxml2 ? "built without libxml2 (libxml2-dev)" : "built without expat (libexpat1-dev)";
}

// The plain run of every walker, and whether they agree: each read the
// document to its end, the reader's start and end tags pair up, and every
// walker reports the same number of elements.
void CheckDocument(Checked& d, ReaderBlock& block, SsChar16* buffer) {
    for (Walker walker : {Walker::Reader, Walker::Libxml2, Walker::Expat}) {
        if (!Built(walker)) continue;
        WalkCounts& plain = d.plain[static_cast<int>(walker)];
        plain = Walk(walker, block, d.document, buffer);
        if (plain.complete) continue;
        d.wrong += d.wrong.empty() ? "refused by " : "; ";
        d.wrong += std::string(WalkerNames[static_cast<int>(walker)]) + " (" + plain.failure + ")";
    }
    if (!d.wrong.empty()) return;
    const WalkCounts& reader = d.plain[static_cast<int>(Walker::Reader)];
    if (reader.elements != reader.ends) {
        d.wrong = "the reader read " + std::to_string(reader.elements) + " start tags and " +
                  std::to_string(reader.ends) + " end tags";
        return;
    }
    for (Walker walker : {Walker::Libxml2, Walker::Expat}) {
        const WalkCounts& peer = d.plain[static_cast<int>(walker)];
        if (Built(walker) && peer.elements != reader.elements) {
            d.wrong = "the reader saw " + std::to_string(reader.elements) + " elements, " +
                      WalkerNames[static_cast<int>(walker)] + " " + std::to_string(peer.elements);
            return;
        }
    }
}

const Checked& GeneratedDocument() {
    static const Checked checked = [] {
        Checked d;
        const auto& workbook = Workbook();
        d.name = workbook.name;
        if (!workbook.error.empty()) {
            d.wrong = workbook.error;
            return d;
        }
        d.document = MakeReaderDocument(workbook.bytes);
        ReaderBlock block;
        std::vector<SsChar16> buffer(SsTextBufferUnits);
        CheckDocument(d, block, buffer.data());
        // The Data elements' text is part of what the reader delivers.
        const WalkCounts& reader = d.plain[static_cast<int>(Walker::Reader)];
        if (d.wrong.empty() && reader.textUnits < workbook.DataUnits()) {
            d.wrong = "the reader delivered " + std::to_string(reader.textUnits) + " units, the Data text alone is " +
                      std::to_string(workbook.DataUnits());
        }
        return d;
    }();
    return checked;
}

struct CorpusSet {
    std::vector<Checked> files;  // the usable ones
    size_t found = 0;
    uint64_t bytes = 0;
    std::string error;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every *.xml of the corpus, read from where it lies; those a walker refuses
// or on which the walkers disagree are left out, each named once on stderr.
const CorpusSet& Corpus() {
    static const CorpusSet set = [] {
        CorpusSet s;
        const std::string dir = SHEETSTREAM_CORPUS_DIR;
        DIR* folder = opendir(dir.c_str());
        if (folder == nullptr) {
            s.error = "no corpus at " + dir;
            return s;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") names.emplace_back(name);
        }
        closedir(folder);
        std::sort(names.begin(), names.end());
        s.found = names.size();
        ReaderBlock block;
        std::vector<SsChar16> buffer(SsTextBufferUnits);
        for (const std::string& name : names) {
            Checked d;
            d.name = name;
            d.bytes = ReadFile(dir + "/" + name);
            if (d.bytes.empty()) {
                std::fprintf(stderr, "micro_bench: corpus %s left out: cannot read it\n", name.c_str());
                continue;
            }
            d.document = MakeReaderDocument(d.bytes);
            CheckDocument(d, block, buffer.data());
            if (!d.wrong.empty()) {
                std::fprintf(stderr, "micro_bench: corpus %s left out: %s\n", name.c_str(), d.wrong.c_str());
                continue;
            }
            s.bytes += d.bytes.size();
            s.files.push_back(std::move(d));
        }
        // The views point into each file's own bytes, which moved with it.
        for (Checked& d : s.files) d.document.bytes = d.bytes;
        if (s.files.empty()) s.error = "no corpus file that every walker reads";
        return s;
    }();
    return set;
}

void SetCounters(benchmark::State& state, const WalkCounts& total, uint64_t byteCount) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * byteCount));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * total.elements));
    state.counters["elements"] = benchmark::Counter(static_cast<double>(total.elements));
    state.counters["text_units"] = benchmark::Counter(static_cast<double>(total.textUnits));
    state.counters["input_bytes"] = benchmark::Counter(static_cast<double>(byteCount));
}

void PeerWalk(benchmark::State& state, Walker walker) {
    if (!Built(walker)) return state.SkipWithError(NotBuilt(walker));
    const Checked& d = GeneratedDocument();
    if (!d.wrong.empty()) return state.SkipWithError(d.wrong.c_str());
    const WalkCounts& plain = d.plain[static_cast<int>(walker)];
    ReaderBlock block;
    std::vector<SsChar16> buffer(SsTextBufferUnits);
    for (auto _ : state) {
        const WalkCounts timed = Walk(walker, block, d.document, buffer.data());
        if (!(timed == plain)) return state.SkipWithError("a timed walk differs from the checked one");
        benchmark::DoNotOptimize(timed.textUnits);
    }
    SetCounters(state, plain, d.document.bytes.size());
    state.SetLabel(d.name);
}

void PeerCorpus(benchmark::State& state, Walker walker) {
    if (!Built(walker)) return state.SkipWithError(NotBuilt(walker));
    const CorpusSet& set = Corpus();
    if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
    ReaderBlock block;
    std::vector<SsChar16> buffer(SsTextBufferUnits);
    WalkCounts total;
    for (const Checked& d : set.files) {
        const WalkCounts& plain = d.plain[static_cast<int>(walker)];
        total.elements += plain.elements;
        total.textUnits += plain.textUnits;
    }
    for (auto _ : state) {
        for (const Checked& d : set.files) {
            const WalkCounts timed = Walk(walker, block, d.document, buffer.data());
            if (!(timed == d.plain[static_cast<int>(walker)])) {
                const std::string wrong = "a timed walk of " + d.name + " differs from the checked one";
                return state.SkipWithError(wrong.c_str());
            }
            benchmark::DoNotOptimize(timed.textUnits);
        }
    }
    SetCounters(state, total, set.bytes);
    state.counters["files"] = benchmark::Counter(static_cast<double>(set.files.size()));
    state.SetLabel(std::to_string(set.files.size()) + " of " + std::to_string(set.found) + " corpus files");
}

BENCHMARK_CAPTURE(PeerWalk, reader, Walker::Reader)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerWalk, libxml2, Walker::Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerWalk, expat, Walker::Expat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerCorpus, reader, Walker::Reader)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerCorpus, libxml2, Walker::Libxml2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PeerCorpus, expat, Walker::Expat)->Unit(benchmark::kMillisecond);

}  // namespace
