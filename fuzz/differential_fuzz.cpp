// Differential fuzz target: our XML reader against libxml2's xmlTextReader
// on any bytes, as the corpus differential test compares them on the corpus.
// Where libxml2 reads a document to its end, our reader must too, with the
// same tags, identifiers, content texts and attribute answers, both with the
// workbook vocabulary and with nothing registered, and the same again with
// its shortcuts off. Where libxml2 refuses one and ours reads it to the end,
// the document must be one of the reviewed leniencies: libxml2 must accept
// its repair and agree with us on it. Where libxml2 finds an unbound prefix,
// ours may read it as one of the format's conventional prefixes: libxml2
// reads the repair that declares them on the root. Where only libxml2 stops, ours must
// repeat every event before the stop; where both stop, the events both
// report must agree.
//
// Left out, because the two rightly read them apart: a DOCTYPE (libxml2
// expands what it declares, ours never does), a document with no byte order
// mark whose first two bytes hold a NUL or spell EBCDIC (the two guess
// encodings from them differently), a declared encoding the C library's
// converter does not know by that name (libxml2 asks ICU for it, whose
// labels and tables are its own) or that does not read the declaration's
// own ASCII bytes as themselves (UTF-32, UTF-7, EBCDIC: ours refuses the
// contradiction, libxml2 reads on in its own way), a label that ours reads
// with the table browsers read it with where that is not the converter's
// table of the label (Shift_JIS as code page 932, ISO-8859-1 as 1252), a
// byte order mark that contradicts the declared encoding (ours reads as the
// mark says, as browsers do; the libxml2 of this system takes the
// declaration), libxml2's namespace errors that the conventional prefixes'
// repair leaves (any other unbound prefix is an unregistered namespace to
// ours) and its resource limits (depth 256 without XML_PARSE_HUGE's larger
// one).
// A difference that libxml2's stream reader alone makes is none: where it
// reads a document to the end that ours refuses, its whole-document parser
// is asked too ("]]>" in text across the stream reader's chunk edge is a
// fault the one misses and the other finds), and where that refuses it
// too, the two count as both refusing.
//
// The reader's vector scans and their scalar twins must agree on every
// input as well: the bytes, as blocks, masks and searches from every
// start, go through both and through every window kernel this CPU runs.
// Built with SHEETSTREAM_SIMD=OFF the reader compared is the scalar one.
//
// Built without libFuzzer it replays the files and folders named on its
// command line.
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/libxml2_model.h"
#include "corpus/reader_walk.h"

#include "replay_main.h"
#include "xml/encoding_names.h"
#include "xml/index.h"
#include "xml/simd.h"

namespace {

using namespace sheetstream::test;

[[noreturn]] void Fail(const std::string& what, std::string_view bytes) {
    std::fprintf(stderr, "differential_fuzz: %s\n(%zu bytes)\n", what.c_str(), bytes.size());
    std::abort();
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The encoding the XML declaration names, lower case; empty when none does.
// The declaration may stand behind the white space and byte order marks the
// reader passes over.
std::string DeclaredEncoding(std::string_view bytes) {
    for (;;) {
        if (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\r' || bytes[0] == '\n')) {
            bytes.remove_prefix(1);
        } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            bytes.remove_prefix(3);
        } else {
            break;
        }
    }
    if (bytes.substr(0, 5) != "<?xml" || bytes.size() < 6 ||
        (bytes[5] != ' ' && bytes[5] != '\t' && bytes[5] != '\r' && bytes[5] != '\n')) {
        return {};
    }
    const size_t end = bytes.find("?>");
    const std::string_view head = bytes.substr(0, end == std::string_view::npos ? std::min<size_t>(bytes.size(), 256) : end);
    const size_t at = head.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t p = head.find_first_of("\"'", at);
    if (p == std::string_view::npos) return "?";
    const size_t close = head.find(head[p], p + 1);
    if (close == std::string_view::npos) return "?";
    return Lower(head.substr(p + 1, close - p - 1));
}

bool Among(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (name == n) return true;
    }
    return false;
}
bool Utf8Name(const std::string& name) { return Among(name, {"utf-8", "utf8", "us-ascii", "ascii"}); }
bool Utf16Name(const std::string& name) { return Among(name, {"utf-16", "utf-16le", "utf-16be", "utf16"}); }

// Both readers hand a declared name the C library's converter knows to it,
// so both read a document in such an encoding alike, provided the encoding
// reads ASCII as ASCII. A name the converter does not know libxml2 hands to
// ICU, whose labels and tables are its own: left out.
bool ReadableEncoding(const std::string& name) {
    if (name.empty() || Utf8Name(name) || Utf16Name(name)) return true;
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    static const std::string ascii =
        " \t\r\n<?xml version=\"1.0\" encoding='' standalone?>"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    std::string out(ascii.size() * 4, '\0');
    char* in = const_cast<char*>(ascii.data());
    size_t inLeft = ascii.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const bool converted = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                           iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return converted && out == ascii;
}

bool Utf16Bom(std::string_view bytes) {
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// A byte order mark with a declaration that names another encoding: ours
// reads as the mark says, this system's libxml2 as the declaration says.
bool MarkContradictsDeclaration(std::string_view bytes) {
    std::string narrow;
    if (Utf16Bom(bytes)) {
        const size_t low = bytes[0] == '\xFF' ? 2 : 3;
        for (size_t i = low; i < bytes.size(); i += 2) narrow += bytes[i];
        const std::string name = DeclaredEncoding(narrow);
        return !name.empty() && !Utf16Name(name);
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        const std::string name = DeclaredEncoding(bytes);
        return !name.empty() && !Utf8Name(name);
    }
    return false;
}

// What this target does not compare: see the file's head.
bool LeftOut(std::string_view bytes) {
    if (bytes.find("<!DOCTYPE") != std::string_view::npos) return true;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        const bool bom = (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
        if (!bom && (b0 == 0 || b1 == 0)) return true;
        if (b0 == 0x4C && b1 == 0x6F) return true;  // EBCDIC "<?"
    }
    if (MarkContradictsDeclaration(bytes)) return true;
    const std::string declared = DeclaredEncoding(bytes);
    if (!declared.empty() && sheetstream::xml::MatchEncodingName(declared).relabelled) return true;
    return !ReadableEncoding(declared);
}

bool Incomparable(const LibxmlOutcome& outcome) {
    if (outcome.wellFormed) return false;
    return outcome.errorDomain == XML_FROM_NAMESPACE || outcome.errorCode == XML_ERR_INTERNAL_ERROR ||
           outcome.errorCode == XML_ERR_NO_MEMORY || outcome.errorCode == XML_ERR_UNSUPPORTED_ENCODING ||
           outcome.errorDomain == XML_FROM_I18N;
}

// Whether libxml2's whole-document parser reads the bytes, with the stream
// reader's options.
bool WholeDocumentParses(std::string_view bytes) {
    const xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

void ExpectSame(const std::vector<TagEvent>& expected, const std::vector<TagEvent>& actual, bool prefixOnly,
                const char* what, std::string_view bytes) {
    const TagComparison c = CompareTagEvents(expected, actual, prefixOnly);
    if (c.firstDifference != NoDifference) Fail(std::string(what) + ": " + c.message, bytes);
}

// Both refused the document. libxml2 may read on past a fault that ours
// stops at ("]]>" in text, near the edge of its parser's chunk, is one it
// can miss), so only the events both report are compared, and ours' last
// content may be cut at its fault.
void ExpectSameWhereBothRead(const std::vector<TagEvent>& expected, const std::vector<TagEvent>& actual,
                             const char* what, std::string_view bytes) {
    const size_t n = std::min(expected.size(), actual.size());
    std::vector<TagEvent> common(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<TagEvent> ours(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(n));
    if (n > 0 && n == actual.size() && common.back().kind == TagEvent::Content &&
        ours.back().kind == TagEvent::Content && common.back().text.compare(0, ours.back().text.size(), ours.back().text) == 0) {
        common.back().text = ours.back().text;
    }
    ExpectSame(common, ours, false, what, bytes);
}

void ExpectKept(const ReaderWalk& walk, const char* what, std::string_view bytes) {
    if (walk.brokenPromises.empty()) return;
    std::string all;
    for (const auto& p : walk.brokenPromises) all += "\n  " + p;
    Fail(std::string(what) + ": promises broken:" + all, bytes);
}

// Our walks of `bytes` against libxml2's of `libxmlBytes` (the document or
// its repair). Answers whether libxml2 read it to the end.
// The bytes with every repair made, or empty where the repairs cannot be
// made. They write UTF-8, so they are made on UTF-8 documents only; of the
// others, code page 1252's five unassigned bytes alone would differ (their
// C1 controls to ours, as to Windows; iconv refuses them).
std::string Repaired(std::string_view bytes) {
    const std::string encoding = DeclaredEncoding(bytes);
    if (Utf16Bom(bytes) || !(encoding.empty() || encoding == "utf-8" || encoding == "utf8")) return {};
    return RepairLeniencies(bytes, AllRepairs);  // empty: holds the placeholders the repair uses
}

bool Compare(std::string_view bytes, std::string_view libxmlBytes, bool repaired) {
    const TagWalkModel model = ModelTagWalk(libxmlBytes, repaired);
    if (Incomparable(model.outcome)) {
        // An unbound prefix: with the conventional ones declared, and
        // nothing else repaired yet, libxml2 may read it as ours does.
        if (repaired || model.outcome.errorDomain != XML_FROM_NAMESPACE) return false;
        const std::string declared = RepairLeniencies(libxmlBytes, DeclareConventionalPrefixes);
        if (declared == libxmlBytes || Repaired(bytes).empty()) return false;
        return Compare(bytes, declared, false);
    }
    const auto queries = AttributeQueries(model);
    const ReaderWalk walk = WalkReader(bytes, {}, &queries);
    ExpectKept(walk, "vocabulary walk", bytes);
    if (!walk.Started()) {
        if (model.outcome.wellFormed) {
            Fail("UTXMLInit refused a document libxml2 reads: " + CodeName(walk.initResult), bytes);
        }
        return false;
    }
    ReaderWalkOptions general;
    general.shortcuts = false;
    const ReaderWalk generalWalk = WalkReader(bytes, general, &queries);
    if (generalWalk.finalCode != walk.finalCode) {
        Fail("the general way ends with " + CodeName(generalWalk.finalCode) + ", the shortcuts with " +
                 CodeName(walk.finalCode), bytes);
    }
    ExpectSame(walk.events, generalWalk.events, false, "the general way", bytes);

    bool full = model.outcome.wellFormed;
    if (full && !walk.Ended()) {
        if (WholeDocumentParses(libxmlBytes)) {
            Fail("libxml2 reads it to the end, ours ends with " + CodeName(walk.finalCode), bytes);
        }
        full = false;
    }
    if (!full && walk.Failed()) {
        ExpectSameWhereBothRead(model.events, walk.events, "vocabulary walk against libxml2", bytes);
    } else {
        ExpectSame(model.events, walk.events, !full, "vocabulary walk against libxml2", bytes);
    }

    const TagWalkModel elements = ModelElements(libxmlBytes, repaired);
    ReaderWalkOptions bare;
    bare.registerVocabulary = false;
    bare.readContent = false;
    const ReaderWalk bareWalk = WalkReader(bytes, bare);
    ExpectKept(bareWalk, "bare walk", bytes);
    if (bareWalk.finalCode != walk.finalCode) {
        Fail("skipping content ends with " + CodeName(bareWalk.finalCode) + ", reading it with " +
                 CodeName(walk.finalCode), bytes);
    }
    if (!full && bareWalk.Failed()) {
        ExpectSameWhereBothRead(elements.events, bareWalk.events, "bare walk against libxml2", bytes);
    } else {
        ExpectSame(elements.events, bareWalk.events, !full, "bare walk against libxml2", bytes);
    }

    if (!full && !repaired && walk.Ended()) {
        // Ours read what libxml2 refuses: only a reviewed leniency may do that.
        const std::string repair = Repaired(bytes);
        if (repair.empty()) return false;
        if (!Compare(bytes, repair, true)) {
            const TagWalkModel again = ModelTagWalk(repair, true);
            if (!Incomparable(again.outcome)) {
                Fail("ours reads to the end what libxml2 refuses (line " + std::to_string(model.outcome.errorLine) +
                         ": " + model.outcome.error + "), and no leniency explains it", bytes);
            }
        }
    }
    return full;
}

void Quiet(void*, const char*, ...) {}

namespace simd = sheetstream::xml::simd;

[[noreturn]] void Disagree(const char* what, size_t at, std::string_view bytes) {
    Fail(std::string("the vector and the scalar ") + what + " disagree at byte " + std::to_string(at), bytes);
}

// The input as the reader holds it: a NUL sentinel behind it and padding,
// so that every search stops and every vector load stays inside.
void CheckScansAgree(std::string_view bytes) {
    // Searches from every start cost the square of the length: the head is enough.
    constexpr size_t MaxBytes = 1024;
    const size_t size = std::min(bytes.size(), MaxBytes);
    const size_t blocks = size / simd::BlockBytes + 1;
    std::vector<uint8_t> buffer(blocks * simd::BlockBytes + 128, 0);
    std::memcpy(buffer.data(), bytes.data(), size);
    const uint8_t* const data = buffer.data();

    std::vector<simd::BlockMasks> expected(blocks), got(blocks);
    for (size_t b = 0; b < blocks; ++b) simd::scalar::ClassifyBlock(data + b * simd::BlockBytes, expected[b]);
    for (const simd::Kernels* k : simd::Runnable()) {
        k->classify(data, blocks, got.data());
        for (size_t b = 0; b < blocks; ++b) {
            if (!(got[b] == expected[b])) Disagree(k->name, b * simd::BlockBytes, bytes);
        }
    }
    // The structural index's masks, its vector kernel against its twin.
    for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* const p = data + b * simd::BlockBytes;
        if (!(sheetstream::xml::ClassifyBlock(p) == sheetstream::xml::ClassifyBlockScalar(p))) {
            Disagree("index masks", b * simd::BlockBytes, bytes);
        }
    }
    std::vector<char16_t> units(size + 64), twin(size + 64);
    for (const simd::Kernels* k : simd::Runnable()) {
        k->widen(data, size, units.data());
        simd::scalar::WidenAscii(data, size, twin.data());
        if (units != twin) Disagree("widening", 0, bytes);
    }
    for (size_t at = 0; at < size; ++at) {
        const uint8_t* p = data + at;
        if (at % simd::BlockBytes == 0) {
            simd::BlockMasks m;
            simd::ClassifyBlock(p, m);
            if (!(m == expected[at / simd::BlockBytes])) Disagree("block masks", at, bytes);
        }
        if (simd::FindTextStop(p) != simd::scalar::FindTextStop(p)) Disagree("text searches", at, bytes);
        if (simd::FindAsciiTextStop(p) != simd::scalar::FindAsciiTextStop(p)) Disagree("ASCII text searches", at, bytes);
        if (simd::FindCdataStop(p) != simd::scalar::FindCdataStop(p)) Disagree("CDATA searches", at, bytes);
        if (simd::FindByteOrNul(p, '>') != simd::scalar::FindByteOrNul(p, '>')) Disagree("byte searches", at, bytes);
        if (simd::FindMarkupStop(p, '?') != simd::scalar::FindMarkupStop(p, '?')) Disagree("markup searches", at, bytes);
        if (simd::FindValueStop(p, '"') != simd::scalar::FindValueStop(p, '"')) Disagree("value searches", at, bytes);
        if (simd::FindValueStop(p, '\'') != simd::scalar::FindValueStop(p, '\'')) Disagree("value searches", at, bytes);
        if ((simd::MaskOf<48, '>'>(p)) != (simd::scalar::MaskOf<48, '>'>(p))) Disagree("'>' masks", at, bytes);
        if ((simd::MaskOf<16, ' ', '>', '/', '\n', '\t', '\r'>(p)) !=
            (simd::scalar::MaskOf<16, ' ', '>', '/', '\n', '\t', '\r'>(p))) {
            Disagree("name end masks", at, bytes);
        }
        if (simd::SameBytes<48>(p, data) != simd::scalar::SameBytes<48>(p, data)) Disagree("byte comparisons", at, bytes);
        char16_t a[16], b[16];
        if (simd::WidenText16(p, a) != simd::scalar::WidenText16(p, b) || std::memcmp(a, b, sizeof a) != 0) {
            Disagree("text widening", at, bytes);
        }
        if (simd::WidenAscii16(p, a) != simd::scalar::WidenAscii16(p, b) || std::memcmp(a, b, sizeof a) != 0) {
            Disagree("ASCII widening", at, bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckScansAgree(bytes);
    if (LeftOut(bytes)) return 0;
    (void)Compare(bytes, bytes, false);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // libxml2's own reports go to the model's handler; nothing to stderr.
    xmlSetGenericErrorFunc(nullptr, Quiet);
    return 0;
}

#ifndef SHEETSTREAM_LIBFUZZER
int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    return sheetstream::fuzz::ReplayMain(argc, argv, "differential_fuzz");
}
#endif
