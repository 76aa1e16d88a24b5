// The encodings a workbook may be stored in, the documents the reader
// refuses to start on, and the one reviewed table of leniencies.
#include <gtest/gtest.h>

#include <string>

#include "reader_harness.h"
#include "support/text.h"
#include "xml/leniencies.h"

namespace sheetstream::test {
namespace {

// maxPiece 1 hands the reader a byte a read, which every decoder must
// carry across; 0 leaves the file's pieces as large as asked.
std::string WalkOf(const std::string& bytes, uint32_t option = 1, uint64_t maxPiece = 0) {
    MemoryFileOptions file;
    if (maxPiece != 0) file.maxPiece = maxPiece;
    ReaderHarness reader(bytes, file);
    const uint16_t started = reader.Start(true, option);
    if (started != SsReaderOk) return "init " + Hex(started) + "\n";
    return reader.Walk();
}

std::string Sheet(const std::string& declaration, const std::string& name, const std::string& text) {
    return declaration + "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"" + name + "\">" +
           text + "</Worksheet>";
}

std::string Expected(const std::string& name, const std::string& text) {
    return "<Worksheet 1105 Name=\"" + name + "\">\ntext \"" + text + "\"\n</Worksheet 1105>\nresult FF9B\n";
}

TEST(XmlReaderEncodings, ReadsEachEncodingAWorkbookMayUse) {
    const std::string utf8 = Sheet("", "Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x8D\xA3");
    const std::string expected = Expected("Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x8D\xA3");
    const std::string latin = Expected("Feuille \xC3\xA0", "Voil\xC3\xA0");
    struct Case {
        const char* name;
        std::string bytes;
        std::string trace;
    };
    const Case cases[] = {
        {"UTF-8 without BOM or declaration", utf8, expected},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, expected},
        {"UTF-8 declared in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + utf8, expected},
        {"UTF-16LE with BOM", Utf16Bytes(utf8, true), expected},
        {"UTF-16BE with BOM", Utf16Bytes(utf8, false), expected},
        {"UTF-16LE with BOM, declared", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, true), expected},
        {"UTF-16BE without BOM", Utf16Bytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8, false, false),
         expected},
        {"ISO-8859-1", Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"iso-8859-1 in lower case, single quotes",
         Sheet("<?xml version='1.0' encoding='iso-8859-1' standalone='yes'?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"latin1", Sheet("<?xml version=\"1.0\" encoding=\"latin1\"?>", "Feuille \xE0", "Voil\xE0"), latin},
        {"windows-1252", Sheet("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Feuille \xE0", "\x80\x81\x9F\xA0"),
         Expected("Feuille \xC3\xA0", "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC2\xA0")},
        // As browsers and Windows read it: the bytes of code page 1252.
        {"ISO-8859-1 reads 0x80 as the euro sign",
         Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "n", "\x80"), Expected("n", "\xE2\x82\xAC")},
        {"US-ASCII", Sheet("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>", "n", "plain"), Expected("n", "plain")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WalkOf(c.bytes), c.trace);
        EXPECT_EQ(WalkOf(c.bytes, 1, 1), c.trace) << "read a byte at a time";
    }
}

TEST(XmlReaderEncodings, LongLatinDocumentsAreTranscodedThroughout) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        text += "\xE9";
        expected += "\xC3\xA9";
    }
    ReaderHarness reader(Sheet("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "n", text));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadText read = reader.ReadAll();
    EXPECT_EQ(Utf8(read.text), expected);
}

TEST(XmlReaderEncodings, NoncharactersInUtf16EndTheDocument) {
    std::string bytes = Utf16Bytes("<r>a", true);
    bytes += std::string("\xFF\xFF", 2);
    bytes += Utf16Bytes("</r>", true, false);
    ReaderHarness reader(bytes);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadText read = reader.ReadAll();
    EXPECT_EQ(read.text, u"a");
    EXPECT_EQ(read.result, SsReaderMalformed);
}

TEST(XmlReaderEncodings, BrokenUtf16BecomesReplacementCharacters) {
    // A lone high surrogate, then a lone low one.
    std::string bytes = Utf16Bytes("<r>a", true);
    bytes += std::string("\x00\xD8", 2) + "b" + std::string(1, '\0') + std::string("\x00\xDC", 2);
    bytes += Utf16Bytes("c</r>", true, false);
    ReaderHarness reader(bytes);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    EXPECT_EQ(reader.ReadAll().text, u"a\uFFFDb\uFFFDc");
}

TEST(XmlReaderEncodings, RefusesToStartOnWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string bytes;
        MemoryFileOptions file;
        uint16_t result;
    };
    MemoryFileOptions failing;
    failing.failReadsAt = 0;
    const Case cases[] = {
        {"an empty file", "", {}, SsReaderMalformed},
        {"white space only", " \r\n\t ", {}, SsReaderMalformed},
        {"text, no markup", "hello, world", {}, SsReaderMalformed},
        {"binary", std::string("\x50\x4B\x03\x04\x14\x00\x06\x00", 8), {}, SsReaderMalformed},
        {"an unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-foo\"?><r/>", {}, SsReaderMalformed},
        {"an encoding name too long to be one",
         "<?xml version=\"1.0\" encoding=\"" + std::string(200, 'x') + "\"?><r/>", {}, SsReaderMalformed},
        {"an EBCDIC code page declared over ASCII bytes", "<?xml version=\"1.0\" encoding=\"EBCDIC-US\"?><r/>", {},
         SsReaderMalformed},
        {"UTF-32 declared over 8-bit bytes", "<?xml version=\"1.0\" encoding=\"UTF-32\"?><r/>", {}, SsReaderMalformed},
        {"UTF-16 declared over 8-bit bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", {}, SsReaderMalformed},
        {"UTF-32", std::string("\xFF\xFE\x00\x00<\x00\x00\x00", 8), {}, SsReaderMalformed},
        {"a declaration without version", "<?xml encoding=\"UTF-8\"?><r/>", {}, SsReaderMalformed},
        {"version 2.0", "<?xml version=\"2.0\"?><r/>", {}, SsReaderMalformed},
        {"an unclosed declaration", "<?xml version=\"1.0\"", {}, SsReaderMalformed},
        {"a file that cannot be read", "<r/>", failing, SsReaderIoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SsHeapCounts before = [] {
            SsHeapCounts counts{};
            SsHeapGetCounts(&counts);
            return counts;
        }();
        {
            ReaderHarness reader(c.bytes, c.file);
            EXPECT_EQ(reader.Start(), c.result);
            TagInfo tag{};
            EXPECT_NE(UTXMLReadNextTag(reader.Reader(), &tag, nullptr), SsReaderOk) << "a failed start reads nothing";
        }
        SsHeapCounts after{};
        SsHeapGetCounts(&after);
        EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
    }
    ProcBlock proc{};
    EXPECT_NE(UTXMLInit(proc.ReaderContext, nullptr), SsReaderOk) << "no file at all";
}

// ---- code pages through the C library's converter -------------------------

// A document in the declared encoding: the declaration, then a sheet named
// and filled with text, written by the C library's converter as a writer
// on that code page stores it.
std::string CodePageSheet(const char* declared, const char* writtenAs, const std::string& text) {
    return Encoded(Sheet("<?xml version=\"1.0\" encoding=\"" + std::string(declared) + "\"?>", text, text), writtenAs);
}

struct CodePage {
    const char* declared;   // as the document names it
    const char* writtenAs;  // as the converter knows it
    const char* text;       // UTF-8
};

// Each family real writers store workbooks in, under the names they give it.
const CodePage CodePages[] = {
    {"windows-1250", "CP1250", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xC5\x81\xC3\xB3\xC4\x91\xC5\xBA"},
    {"cp1250", "CP1250", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
    {"windows-1251", "CP1251", "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB5\xD1\x89\xD1\x91"},
    {"Windows-1251", "CP1251", "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"},
    {"windows-1253", "CP1253", "\xCE\x9E\xCE\xB5\xCF\x83\xCE\xBA\xCE\xB5\xCF\x80\xCE\xAC\xCE\xB6\xCF\x89"},
    {"windows-1254", "CP1254", "Pijamal\xC4\xB1 ya\xC4\x9F\xC4\xB1z \xC5\x9Fof\xC3\xB6re"},
    {"windows-1255", "CP1255", "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA"},
    {"windows-1256", "CP1256", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},
    {"windows-1257", "CP1257", "\xC4\x84\xC5\xBEuolas \xC4\x97jo \xC4\xAF \xC5\xAB\x6B\xC4\xAF"},
    // Vietnamese letters with two marks are stored as a letter and a
    // combining mark, and read back as the one precomposed letter.
    {"windows-1258", "CP1258", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
    {"windows-874", "CP874", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
    {"ISO-8859-2", "ISO-8859-2", "\xC5\x81\xC3\xB3\xC4\x91\xC5\xBA \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD"},
    {"latin2", "ISO-8859-2", "\xC5\x81\xC3\xB3\xC4\x91\xC5\xBA"},
    {"ISO-8859-3", "ISO-8859-3", "\xC4\x88u \xC5\x9Di \xC4\x9Duas"},
    {"ISO-8859-4", "ISO-8859-4", "\xC4\x80\xC4\xA2\xC4\xAA\xC5\x8C"},
    {"ISO_8859_5", "ISO-8859-5", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"ISO-8859-6", "ISO-8859-6", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"},
    {"ISO-8859-7", "ISO-8859-7", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
    {"ISO-8859-8", "ISO-8859-8", "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA"},
    {"ISO-8859-9", "ISO-8859-9", "\xC4\x9E\xC4\xB0\xC5\x9E"},
    {"ISO-8859-10", "ISO-8859-10", "\xC3\x9E\xC3\xB3r\xC3\xB0ur \xC5\x8B"},
    {"ISO-8859-11", "ISO-8859-11", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
    {"ISO-8859-13", "ISO-8859-13", "\xC4\x84\xC5\xBEuolas"},
    {"ISO-8859-14", "ISO-8859-14", "\xC5\xB4\xC5\xB7 \xE1\xB8\x82"},
    {"iso8859-15", "ISO-8859-15", "\xE2\x82\xAC \xC5\x92uvre"},
    {"latin-9", "ISO-8859-15", "\xE2\x82\xAC"},
    {"ISO-8859-16", "ISO-8859-16", "\xC8\x98tiin\xC8\x9B\xC4\x83"},
    {"KOI8-R", "KOI8-R", "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB5\xD1\x89\xD1\x91"},
    {"koi8r", "KOI8-R", "\xD0\x9A\xD0\xBE\xD1\x82"},
    {"KOI8-U", "KOI8-U", "\xD2\x90\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xBA \xD1\x97\xD0\xB6\xD0\xB0\xD0\xBA\xD0\xB0 \xD1\x94"},
    {"IBM437", "CP437", "\xC3\x87\x61 \xC3\x9C\x62\x65r 25\xC2\xB0\x43 \xC3\xB1 \xE2\x95\x94"},
    {"ibm-850", "CP850", "\xC3\x87\x61 \xC3\x9C\x62\x65r \xC3\x98"},
    {"cp852", "CP852", "\xC5\x81\xC3\xB3\xC4\x91\xC5\xBA"},
    {"cp866", "CP866", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xE2\x95\xA9"},
    {"macintosh", "MACINTOSH", "Caf\xC3\xA9 \xC6\x92 \xE2\x88\x91"},
    {"Shift_JIS", "SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 \xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85"},
    {"sjis", "SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
    // ICU's label, with 0x7E the tilde, not glibc's Shift_JIS overline.
    {"x-sjis", "CP932", "~\xE6\x97\xA5\xE6\x9C\xAC~"},
    {"windows01251", "CP1251", "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"},
    {"cp0866", "CP866", "\xD0\x9F\xD1\x80\xD0\xB8"},
    {"windows-31j", "CP932", "\xE2\x91\xA0\xE3\x88\xB1 \xE6\x97\xA5\xE6\x9C\xAC"},
    {"EUC-JP", "EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB6\xEF\xBE\x85"},
    {"ISO-2022-JP", "ISO-2022-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E a \xE3\x81\xAE"},
    {"GBK", "GBK", "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93\xE5\xAD\x97 \xE9\xBE\x98"},
    {"GB2312", "GB2312", "\xE4\xB8\xAD\xE6\x96\x87"},
    {"GB18030", "GB18030", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\xA0\x80\x80 \xE2\x82\xAC \xC3\xA9"},
    {"Big5", "BIG5", "\xE7\xB9\x81\xE9\xAB\x94\xE4\xB8\xAD\xE6\x96\x87"},
    {"EUC-KR", "EUC-KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8"},
    {"ks_c_5601-1987", "CP949", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEB\x98\xA0"},
};

TEST(XmlReaderEncodings, ReadsTheCodePagesWritersDeclare) {
    for (const auto& c : CodePages) {
        SCOPED_TRACE(c.declared);
        const std::string bytes = CodePageSheet(c.declared, c.writtenAs, c.text);
        ASSERT_FALSE(bytes.empty());
        const std::string expected = Expected(c.text, c.text);
        EXPECT_EQ(WalkOf(bytes), expected);
        EXPECT_EQ(WalkOf(bytes, 0), expected) << "strict";
        EXPECT_EQ(WalkOf(bytes, 1, 1), expected) << "read a byte at a time";
    }
}

// Blocks of the raw input end wherever the file's length puts them: inside
// a character of two or four bytes, inside an escape sequence.
TEST(XmlReaderEncodings, LongCodePageDocumentsAreDecodedAcrossBlocks) {
    const struct {
        const char* encoding;
        std::string unit;  // UTF-8
        size_t count;
    } cases[] = {
        {"SHIFT_JIS", "\xE6\x97\xA5", 150000},
        {"GB18030", "\xF0\xA0\x80\x80\xE4\xB8\xAD", 60000},
        {"ISO-2022-JP", "\xE6\x97\xA5z", 90000},
        {"CP1258", "e\xCC\x81", 150000},
        {"KOI8-R", "\xD0\x96", 400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        std::string text = "x";
        for (size_t i = 0; i < c.count; ++i) text += c.unit;
        const std::string utf8 = Sheet("<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>", "n", text);
        const std::string bytes = Encoded(utf8, c.encoding);
        ASSERT_GT(bytes.size(), size_t{300000});
        std::u16string expected = Utf16(text);
        if (std::string(c.encoding) == "CP1258") {
            // The combining acute is stored as it came and read as the letter it makes.
            expected = u"x" + std::u16string(c.count, u'\u00E9');
        }
        for (uint64_t piece : {uint64_t{1} << 40, uint64_t{4093}}) {
            MemoryFileOptions options;
            options.maxPiece = piece;
            ReaderHarness reader(bytes, options);
            ASSERT_EQ(reader.Start(), SsReaderOk);
            const ReadTag sheet = reader.Next();
            EXPECT_EQ(sheet.name, u"Worksheet");
            const ReadText read = reader.ReadAll();
            EXPECT_EQ(read.text == expected, true) << "read " << read.text.size() << " units of " << expected.size();
            EXPECT_EQ(reader.Next().end, true);
            EXPECT_EQ(reader.Next().result, SsReaderEnd);
        }
    }
}

// A byte that begins no character of the declared encoding: U+FFFD in
// lenient reading, and the markup behind it is read as markup; strict
// reading fails there.
TEST(XmlReaderEncodings, UndecodableBytesBecomeReplacementCharacters) {
    const struct {
        const char* name;
        const char* encoding;
        std::string text;  // in the encoding
        std::string read;  // UTF-8
    } cases[] = {
        {"a one-byte code page's unassigned byte", "windows-1253", "a\xAA" "b", "a\xEF\xBF\xBD" "b"},
        {"an ISO 8859 part's unassigned byte", "ISO-8859-3", "\xA5", "\xEF\xBF\xBD"},
        {"a lead byte before a space", "Shift_JIS", "a\x81 b", "a\xEF\xBF\xBD b"},
        {"a lead byte before the end tag", "Shift_JIS", "\x93\xfa\x82", "\xE6\x97\xA5\xEF\xBF\xBD"},
        {"a byte no sequence begins with", "EUC-KR", "\xFF" "a", "\xEF\xBF\xBD" "a"},
        {"a four-byte sequence cut short", "GB18030", "\x81\x30\x81", "\xEF\xBF\xBD" "0\xEF\xBF\xBD"},
        // The bytes before it end as a sequence the reader decodes itself
        // would (0xA15A), but they are a character and a letter.
        {"a byte behind a Big5 character and a letter", "Big5", "\xA4\xA1Z\xFF", "\xE4\xB8\x91Z\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes =
            Sheet("<?xml version=\"1.0\" encoding=\"" + std::string(c.encoding) + "\"?>", "n", c.text);
        EXPECT_EQ(WalkOf(bytes), Expected("n", c.read));
        const std::string strict = WalkOf(bytes, 0);
        EXPECT_EQ(strict.substr(strict.size() - 5), "FF99\n") << strict;
    }
}

// An encoding nobody knows is reported under the name the document gives
// it, not the one the converter was asked for.
TEST(XmlReaderEncodings, TheReportNamesAnEncodingNobodyKnows) {
    const std::string longName = "x-" + std::string(100, 'n');
    for (const std::string& declared : {std::string("x-foo"), std::string("windows-9999"), std::string("Latin-99"), longName}) {
        SCOPED_TRACE(declared);
        ReaderHarness reader("<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n<r/>");
        EXPECT_EQ(reader.Start(), SsReaderMalformed);
        SsReaderReport report{};
        ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
        EXPECT_EQ(report.reason, uint32_t{SsReasonUnsupportedEncoding});
        // A long name is cut to the 39 bytes the header promises.
        EXPECT_EQ(std::string(report.encoding), declared.substr(0, 39));
    }
    // A known encoding that contradicts the bytes is no unsupported one,
    // whether found under its family's spelling or only as declared ("cp037"
    // is the converter's, "CP37" is not).
    for (const char* known : {"EBCDIC-US", "cp037"}) {
        SCOPED_TRACE(known);
        ReaderHarness reader("<?xml version=\"1.0\" encoding=\"" + std::string(known) + "\"?><r/>");
        EXPECT_EQ(reader.Start(), SsReaderMalformed);
        SsReaderReport report{};
        ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
        EXPECT_NE(report.reason, uint32_t{SsReasonUnsupportedEncoding});
    }
}

// ---- leniency -------------------------------------------------------------------

// Real workbooks are not always well-formed. The reader accepts exactly the
// defects that the spreadsheet programs themselves accept, each shown by a
// file of the shared corpus or, where the corpus has none, a fixture of our
// own written as the damaged exports are, and nothing broader; option 1 set
// to 0 turns every one of them into a failure. The recoveries among them
// are counted in the reader's report, and a host may turn them off. Each
// shown by a corpus file has a small workbook of our own written after it
// too, so that a clone alone reads the defect in a whole workbook.
struct Leniency {
    const char* defect;
    const char* corpusFile;  // in the shared corpus; or, with file, a fixture of ours
    std::string corpusShows;  // bytes the corpus file holds that make the defect
    bool corpusAtStart;       // ... at its very start
    std::string fixture;
    std::string lenientTrace;
    uint16_t corpusEnd;  // how the corpus file ends when read leniently
    uint16_t recovery = SsReasonNone;  // the report's reason, for a recovery
    std::string strictTrace = {};      // empty: strict reading fails
    bool file = false;                 // corpusFile is in tests/platform/fixtures
    // With a corpus file: a workbook of the repository's own (under tests/)
    // with the same defect and nothing else wrong, which reads to its end.
    const char* fixtureFile = nullptr;
    std::string fixtureShows = {};
};

const std::vector<Leniency>& LeniencyTable() {
    static const std::vector<Leniency> table = {
        {"spaces before the XML declaration", "spaces-before-declaration.xml", "   <?xml", true,
         "   <?xml version=\"1.0\"?><r>x</r>", "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd, SsReasonNone, {},
         false, "workbooks/lenient-spaces-before-declaration.xml", "   <?xml"},
        // The file also uses HTML entity names (&Tau;), read as a recovery.
        {"tabs before the XML declaration", "tabs-before-declaration-web-export.xml", "\t\t\t\t\t<?xml", true,
         "\t\t<?xml version=\"1.0\"?><r>x</r>", "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd, SsReasonNone, {},
         false, "workbooks/lenient-tabs-before-declaration.xml", "\t\t\t<?xml"},
        {"extra byte order marks before the XML declaration", "double-bom-ss-prefix-large.xml",
         "\xEF\xBB\xBF\xEF\xBB\xBF<?xml", true, "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?><r>x</r>",
         "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd, SsReasonNone, {}, false,
         "workbooks/lenient-double-bom.xml", "\xEF\xBB\xBF\xEF\xBB\xBF<?xml"},
        {"raw C0 control characters in text and attribute values", "raw-control-characters.xml", "String\">\x01</Data>", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"a\x07\">b\x01\x08\x0B\x0C\x1F</Worksheet>",
         "<Worksheet 1105 Name=\"a\\u0007\">\ntext \"b\\u0001\\u0008\\u000B\\u000C\\u001F\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonNone, {}, false, "workbooks/lenient-raw-control-characters.xml", "start\x01"},
        {"character references to C0 control characters", "formula-stress-illegal-char-refs.xml", "&#7;", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&#1;\">&#7;&#x1f;</Worksheet>",
         "<Worksheet 1105 Name=\"\\u0001\">\ntext \"\\u0007\\u001F\"\n</Worksheet 1105>\nresult FF9B\n", SsReaderEnd,
         SsReasonNone, {}, false, "workbooks/lenient-control-character-references.xml", "bell&#7;"},
        {"NUL, raw or referenced, as U+FFFD", "nul-bytes-in-number.xml", std::string("0.nan\0\0", 7), false,
         std::string("<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&#0;\">0") + '\0' +
             "&#0;" + '\0' + "</Worksheet>",
         "<Worksheet 1105 Name=\"\xEF\xBF\xBD\">\ntext \"0\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonNone, {}, false, "workbooks/lenient-nul-bytes.xml", std::string("0.5\0\0", 5)},
        // Application exports that write text as it stands: "P&L", "A & B".
        {"an '&' that begins no reference, as itself", "bare-ampersand.xml", "P&L", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"R&D &\">"
         "P&L &amp; A & B &#; &#65 &#x; &1; &;</Worksheet>",
         "<Worksheet 1105 Name=\"R&D &\">\ntext \"P&L & A & B &#; &#65 &#x; &1; &;\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonBareAmpersand, {}, true},
        {"HTML 4 entity names as their characters", "tabs-before-declaration-web-export.xml", "&Tau;", false,
         "<Worksheet xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" Name=\"&eacute;t&eacute;\">"
         "&Tau;&nbsp;&hellip;&apos;&zwnj;</Worksheet>",
         "<Worksheet 1105 Name=\"\xC3\xA9t\xC3\xA9\">\ntext \"\xCE\xA4\xC2\xA0\xE2\x80\xA6'\xE2\x80\x8C\"\n</Worksheet 1105>\nresult FF9B\n",
         SsReaderEnd, SsReasonHtmlEntity, {}, false, "platform/fixtures/html-entities.xml", "&Tau;"},
        // A writer that forgot xmlns:ss: every sheet name was silently lost.
        {"the conventional prefixes undeclared", "undeclared-prefix.xml", "<Worksheet ss:Name=", false,
         "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"S\">"
         "<ss:Table/><x:Table/></Worksheet></Workbook>",
         "<Workbook 0>\n<Worksheet 1105 Name=\"S\">\n<Table 1104>\n</Table 1104>\n<Table 1104>\n</Table 1104>\n"
         "</Worksheet 1105>\n</Workbook 0>\nresult FF9B\n",
         SsReaderEnd, SsReasonUndeclaredPrefix,
         // Undeclared, the prefixes name no namespace: the tables are read
         // through as the sheet's content, and the sheet has no name.
         "<Workbook 0>\n<Worksheet 1105>\n</Worksheet 1105>\n</Workbook 0>\nresult FF9B\n", true},
        // Saved again as UTF-8 with a mark, the declaration left standing.
        {"a byte order mark that contradicts the declared encoding", "mark-over-declaration.xml",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>", true,
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\xE2\x82\xAC \xC3\xA9</r>",
         "<r 0>\ntext \"\xE2\x82\xAC \xC3\xA9\"\n</r 0>\nresult FF9B\n", SsReaderEnd, SsReasonMarkOverDeclaration,
         {}, true},
        // A UTF-16 file cut inside its last unit, behind the root.
        {"half a UTF-16 unit at the end of the file", "half-unit-utf-16.xml", std::string(">\0\n\0\r", 5), false,
         Utf16Bytes("<r>x</r>", true) + "\r", "<r 0>\ntext \"x\"\n</r 0>\nresult FF9B\n", SsReaderEnd, SsReasonHalfUnit, {},
         true},
    };
    return table;
}

// The walk of a document and the report after it, recoveries on or off.
struct ReportedWalk {
    std::string trace;
    SsReaderReport report{};
};
ReportedWalk ReportedWalkOf(const std::string& bytes, uint32_t option, bool recoveries) {
    ReaderHarness reader(bytes);
    if (!recoveries) {
        EXPECT_EQ(SsReaderSetRecovery(reader.Reader(), 0), SsReaderOk);
    }
    ReportedWalk walk;
    const uint16_t started = reader.Start(true, option);
    walk.trace = started != SsReaderOk ? "init " + Hex(started) + "\n" : reader.Walk();
    EXPECT_EQ(SsReaderGetReport(reader.Reader(), &walk.report), SsReaderOk);
    return walk;
}

TEST(XmlReaderLeniency, AcceptsExactlyTheReviewedDefects) {
    for (const auto& row : LeniencyTable()) {
        SCOPED_TRACE(row.defect);
        const ReportedWalk lenient = ReportedWalkOf(row.fixture, 1, true);
        EXPECT_EQ(lenient.trace, row.lenientTrace);
        EXPECT_EQ(lenient.report.reason, uint32_t{SsReasonNone});
        EXPECT_EQ(lenient.report.recoveryReason, row.recovery);
        EXPECT_EQ(lenient.report.recoveryCount > 0, row.recovery != SsReasonNone) << lenient.report.recoveryCount;
        for (const uint32_t option : {0u, 1u}) {
            // Strict reading refuses every leniency; a host that turns the
            // recoveries off keeps only the others.
            SCOPED_TRACE(testing::Message() << "option 1 = " << option << ", recoveries off");
            if (option == 1 && row.recovery == SsReasonNone) continue;
            const ReportedWalk strict = ReportedWalkOf(row.fixture, option, false);
            EXPECT_EQ(strict.report.recoveryCount, 0u);
            if (!row.strictTrace.empty()) {
                EXPECT_EQ(strict.trace, row.strictTrace);
            } else {
                EXPECT_EQ(strict.trace.substr(strict.trace.size() - 5), "FF99\n") << strict.trace;
                EXPECT_NE(strict.report.reason, uint32_t{SsReasonNone});
            }
        }
    }
}

TEST(XmlReaderLeniency, EachRecoveryIsShownByAFixtureOfOurOwn) {
    for (const auto& row : LeniencyTable()) {
        if (!row.file) continue;
        SCOPED_TRACE(row.corpusFile);
        const std::string bytes = ReadFileBytes(std::string(SHEETSTREAM_PLATFORM_FIXTURES) + "/" + row.corpusFile);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.find(row.corpusShows), std::string::npos);
        const ReportedWalk lenient = ReportedWalkOf(bytes, 1, true);
        EXPECT_EQ(lenient.trace.substr(lenient.trace.size() - 5), Hex(row.corpusEnd) + "\n");
        EXPECT_NE(lenient.trace.find("Name=\"Later\">"), std::string::npos) << "the sheets after the damage are read";
        EXPECT_EQ(lenient.report.recoveryReason, row.recovery);
        if (row.corpusAtStart) {
            EXPECT_EQ(lenient.report.recoveryLine, 1u);
        } else {
            EXPECT_GT(lenient.report.recoveryLine, 1u);
        }
        const ReportedWalk off = ReportedWalkOf(bytes, 1, false);
        EXPECT_EQ(off.report.recoveryCount, 0u);
    }
}

// A whole workbook with the defect, read leniently to `end` and into its
// sheets, and refused by strict reading.
void ExpectWorkbookShows(const std::string& bytes, const std::string& shows, bool atStart, uint16_t end) {
    ASSERT_FALSE(bytes.empty());
    if (atStart) {
        EXPECT_EQ(bytes.substr(0, shows.size()), shows);
    } else {
        EXPECT_NE(bytes.find(shows), std::string::npos);
    }
    // A walk ends on a tag read, a skip or a content read: the code is what counts.
    const std::string lenient = WalkOf(bytes);
    EXPECT_EQ(lenient.substr(lenient.size() - 5), Hex(end) + "\n");
    EXPECT_NE(lenient.find("<Worksheet 1105"), std::string::npos) << "the reader got into the sheets";
    const std::string strict = WalkOf(bytes, 0);
    EXPECT_EQ(strict.substr(strict.size() - 5), "FF99\n");
}

// The reader keeps its own list of what it accepts; this table shows each
// entry, and nothing the list leaves out.
TEST(XmlReaderLeniency, TheReadersListIsTheTestedOne) {
    const auto& table = LeniencyTable();
    ASSERT_EQ(std::size(xml::Leniencies), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].defect);
        EXPECT_STREQ(xml::Leniencies[i].defect, table[i].defect);
    }
}

TEST(XmlReaderLeniency, EachDefectIsShownByACorpusFile) {
    NoteCorpusMissing();
    for (const auto& row : LeniencyTable()) {
        SCOPED_TRACE(row.defect);
        if (row.file) continue;  // a fixture of our own already, read by the test above
        ASSERT_NE(row.fixtureFile, nullptr) << "each defect has a workbook of the repository's own";
        {
            SCOPED_TRACE(row.fixtureFile);
            ExpectWorkbookShows(ReadFileBytes(std::string(SHEETSTREAM_SOURCE_DIR) + "/tests/" + row.fixtureFile),
                                row.fixtureShows, row.corpusAtStart, SsReaderEnd);
        }
        if (CorpusDir().empty()) continue;  // the real file, where the corpus is beside the repository
        SCOPED_TRACE(row.corpusFile);
        ExpectWorkbookShows(ReadFileBytes(CorpusDir() + "/" + row.corpusFile), row.corpusShows, row.corpusAtStart,
                            row.corpusEnd);
    }
}

TEST(XmlReaderLeniency, AcceptsNothingBroader) {
    const char* cases[] = {
        "<r>a</r>x",                          // text after the root
        "x<r/>",                              // text before the root
        "<r>&#xFFFE;</r>",                    // a reference to a noncharacter
        "<r>&#xD800;</r>",                    // a reference to a surrogate
        "<r\x01/>",                           // a control character in markup
        "<?xml version=\"1.0\"?> <?xml version=\"1.0\"?><r/>",  // a second declaration
        "<r><!-- \x01 -- --></r>",            // "--" in a comment
        "\xEF\xBB\xBF\xEF\xBB\xBF<r/>",       // extra byte order marks, no declaration behind them
        " \xEF\xBB\xBF<?pi?><r/>",             // ... after white space, before a processing instruction
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        const std::string trace = WalkOf(xml);
        EXPECT_TRUE(trace.find("FF99") != std::string::npos) << trace;
    }
}

// ---- byte order marks, UTF-16's labels and its half units -------------------

std::string Declared(const std::string& encoding) { return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>"; }

// Where the declared name begins in the UTF-8 declaration.
constexpr uint64_t DeclaredNameAt = 30;

// The mark decides, as it does for browsers and libxml2: the declaration it
// contradicts is one recovery, placed at the declared name, and strict
// reading refuses the file, as does a host that turned recoveries off, with
// a reason that names the mark's encoding beside the declared one.
TEST(XmlReaderEncodings, TheByteOrderMarkDecidesOverTheDeclaration) {
    const std::string body = Sheet("", "Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC");
    const std::string expected = Expected("Feuille \xC3\xA0", "Voil\xC3\xA0 \xE2\x82\xAC");
    struct Case {
        const char* declared;
        int mark;  // 8: UTF-8, 16: UTF-16LE, 17: UTF-16BE
    };
    const Case cases[] = {
        // An editor that saved a workbook again as UTF-8 left the old declaration.
        {"windows-1252", 8}, {"ISO-8859-1", 8}, {"Shift_JIS", 8}, {"UTF-16", 8}, {"x-no-such-encoding", 8},
        {"UTF-8", 16},       {"windows-1250", 16}, {"UTF-8", 17},   {"ISO-8859-2", 17},
    };
    for (const auto& c : cases) {
        const std::string text = Declared(c.declared) + body;
        const std::string bytes = c.mark == 8 ? "\xEF\xBB\xBF" + text : Utf16Bytes(text, c.mark == 16);
        const uint64_t nameAt = c.mark == 8 ? 3 + DeclaredNameAt : 2 + 2 * DeclaredNameAt;
        const char* const markName = c.mark == 8 ? "UTF-8" : c.mark == 16 ? "UTF-16LE" : "UTF-16BE";
        SCOPED_TRACE(testing::Message() << markName << " mark, " << c.declared << " declared");

        const ReportedWalk lenient = ReportedWalkOf(bytes, 1, true);
        EXPECT_EQ(lenient.trace, expected);
        EXPECT_EQ(lenient.report.reason, uint32_t{SsReasonNone});
        EXPECT_EQ(lenient.report.recoveryCount, 1u);
        EXPECT_EQ(lenient.report.recoveryReason, uint32_t{SsReasonMarkOverDeclaration});
        EXPECT_EQ(lenient.report.recoveryOffset, nameAt);
        EXPECT_EQ(lenient.report.recoveryLine, 1u);
        EXPECT_EQ(lenient.report.recoveryColumn, DeclaredNameAt + 1);
        EXPECT_NE(std::string(lenient.report.recoveryText).find(markName), std::string::npos)
            << lenient.report.recoveryText;
        EXPECT_STREQ(lenient.report.encoding, c.declared);

        // Strict reading chosen after the start, and recoveries turned off
        // before it: refused either way, at the same place, for the same reason.
        for (const bool optionZero : {true, false}) {
            SCOPED_TRACE(optionZero ? "option 1 = 0" : "recoveries off");
            const ReportedWalk strict = ReportedWalkOf(bytes, optionZero ? 0 : 1, optionZero);
            EXPECT_EQ(strict.trace, optionZero ? "result FF99\n" : "init FF99\n");
            EXPECT_EQ(strict.report.reason, uint32_t{SsReasonMarkContradicts});
            EXPECT_EQ(strict.report.offset, nameAt);
            EXPECT_EQ(strict.report.line, 1u);
            EXPECT_EQ(strict.report.column, DeclaredNameAt + 1);
            EXPECT_EQ(strict.report.recoveryCount, 0u);
            EXPECT_NE(std::string(strict.report.reasonText).find(markName), std::string::npos)
                << strict.report.reasonText;
            EXPECT_STREQ(strict.report.encoding, c.declared);
        }
    }
    // A mark that agrees with the declaration is no recovery.
    const ReportedWalk agreed = ReportedWalkOf("\xEF\xBB\xBF" + Declared("utf-8") + body, 0, true);
    EXPECT_EQ(agreed.trace, expected);
    EXPECT_EQ(agreed.report.recoveryCount, 0u);
}

// The labels real UTF-16 files carry, whatever byte order they name, read
// as the mark or the first bytes say; over 8-bit bytes they contradict
// the bytes.
TEST(XmlReaderEncodings, ReadsTheLabelsUtf16FilesCarry) {
    const std::string body = Sheet("", "n", "caf\xC3\xA9 \xF0\x9F\x8D\xA3");
    const std::string expected = Expected("n", "caf\xC3\xA9 \xF0\x9F\x8D\xA3");
    for (const char* label : {"UTF-16", "utf-16le", "UTF-16BE", "UCS-2", "unicode", "ISO-10646-UCS-2", "csUnicode",
                              "unicodeFFFE", "UnicodeFEFF"}) {
        for (const bool littleEndian : {true, false}) {
            for (const bool mark : {true, false}) {
                SCOPED_TRACE(testing::Message() << label << (littleEndian ? ", LE" : ", BE")
                                                << (mark ? ", marked" : ", unmarked"));
                const ReportedWalk walk = ReportedWalkOf(Utf16Bytes(Declared(label) + body, littleEndian, mark), 0, true);
                EXPECT_EQ(walk.trace, expected);
                EXPECT_EQ(walk.report.recoveryCount, 0u);
            }
        }
        SCOPED_TRACE(label);
        EXPECT_EQ(WalkOf(Declared(label) + body), "init FF99\n");
    }
}

// A UTF-16 file of odd length was cut inside its last unit, which is
// dropped. Behind the root that is all that is wrong: one recovery, where
// strict reading fails. Inside the root the file is cut as any file is, and
// nothing of the half unit goes out.
TEST(XmlReaderEncodings, AnOddLastByteOfUtf16IsDropped) {
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "LE" : "BE");
        const std::string whole = Utf16Bytes("<r>a</r>", littleEndian);
        const std::string odd = whole + "\x0A";
        const ReportedWalk sound = ReportedWalkOf(whole, 1, true);
        const ReportedWalk lenient = ReportedWalkOf(odd, 1, true);
        EXPECT_EQ(lenient.trace, sound.trace);
        EXPECT_EQ(lenient.report.reason, uint32_t{SsReasonNone});
        EXPECT_EQ(lenient.report.recoveryCount, 1u);
        EXPECT_EQ(lenient.report.recoveryReason, uint32_t{SsReasonHalfUnit});
        EXPECT_EQ(lenient.report.recoveryOffset, uint64_t{whole.size()});
        EXPECT_EQ(lenient.report.recoveryLine, 1u);
        EXPECT_EQ(lenient.report.recoveryColumn, 9u);
        for (const bool optionZero : {true, false}) {
            SCOPED_TRACE(optionZero ? "option 1 = 0" : "recoveries off");
            const ReportedWalk strict = ReportedWalkOf(odd, optionZero ? 0 : 1, optionZero);
            EXPECT_EQ(strict.trace.substr(strict.trace.size() - 5), "FF99\n") << strict.trace;
            EXPECT_EQ(strict.report.reason, uint32_t{SsReasonUnexpectedEnd});
            EXPECT_EQ(strict.report.offset, uint64_t{whole.size()});
            EXPECT_EQ(strict.report.recoveryCount, 0u);
        }
        struct Cut {
            const char* name;
            std::string bytes;
            const char16_t* text;
        };
        std::string highOnly = Utf16Bytes("<r>a", littleEndian);
        highOnly += littleEndian ? std::string("\x3C\xD8", 2) : std::string("\xD8\x3C", 2);
        const Cut cuts[] = {
            {"in text", Utf16Bytes("<r>ab", littleEndian) + "x", u"ab"},
            {"in a CDATA section's end", Utf16Bytes("<r><![CDATA[<cd>]", littleEndian) + "x", u"<cd>"},
            {"between the halves of a pair", highOnly, u"a"},
            {"inside the second half of a pair", highOnly + "\xDF", u"a"},
        };
        for (const auto& c : cuts) {
            SCOPED_TRACE(c.name);
            ReaderHarness reader(c.bytes);
            ASSERT_EQ(reader.Start(), SsReaderOk);
            (void)reader.Next();
            const ReadText read = reader.ReadAll();
            EXPECT_EQ(Utf8(read.text), Utf8(c.text));
            EXPECT_EQ(read.result, SsReaderMalformed);
            SsReaderReport report{};
            ASSERT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
            EXPECT_EQ(report.reason, uint32_t{SsReasonUnexpectedEnd});
            EXPECT_EQ(report.offset, uint64_t{c.bytes.size() - c.bytes.size() % 2}) << "the end of the whole units";
            EXPECT_EQ(report.recoveryCount, 0u) << "a cut is no recovery";
        }
    }
}

// ---- labels as browsers read them ----------------------------------------------

// Labels read with the tables browsers and Windows read them with, where
// the registry's own table (and the C library's converter of that name)
// reads some bytes otherwise; each row holds bytes where the two disagree.
TEST(XmlReaderEncodings, LabelsReadAsBrowsersReadThem) {
    const struct {
        const char* declared;
        std::string stored;
        std::string read;  // UTF-8
    } cases[] = {
        // A path and a tilde, not a yen sign and an overline.
        {"Shift_JIS", "C:\x5CUsers\x5C~", "C:\\Users\\~"},
        {"shift_jis", "\x80", "\xC2\x80"},
        {"SJIS", "\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA",
         "\xEF\xBD\x9E\xE2\x88\xA5\xEF\xBC\x8D\xEF\xBF\xA0\xEF\xBF\xA1\xEF\xBF\xA2"},
        // NEC's and IBM's rows, which Windows added.
        {"MS_Kanji", "\x87\x40\xFA\x40", "\xE2\x91\xA0\xE2\x85\xB0"},
        {"csShiftJIS", "a\x5C" "b", "a\\b"},
        {"x-sjis", "\x5C\x7E", "\\~"},
        // Code page 949's extended hangul, and KS X 1001's later additions.
        {"EUC-KR", "\x81\x41\xA2\xE8\xA2\xE6", "\xEA\xB0\x82\xE3\x89\xBE\xE2\x82\xAC"},
        {"korean", "\x81\x41", "\xEA\xB0\x82"},
        // GBK's middle dot and em dash, its euro sign, GB18030's four bytes.
        {"GB2312", "\xA1\xA4\xA1\xAA\x80", "\xC2\xB7\xE2\x80\x94\xE2\x82\xAC"},
        {"GBK", "\x81\x30\x81\x30", "\xC2\x80"},
        {"gb18030", "\x80", "\xE2\x82\xAC"},
        // The Hong Kong supplement, its pair of characters from one
        // sequence, and what it left out of Big5.
        {"Big5", "\x88\x62\xA3\xE1\xA1\x5A\xC6\xA1", "\xC3\x8A\xCC\x84\xE2\x82\xAC\xE2\x95\xB4\xE2\x91\xA0"},
        // Code page 1252's bytes where ISO-8859-1 has C1 controls.
        {"ISO-8859-1", "\x80\x9F\xE9", "\xE2\x82\xAC\xC5\xB8\xC3\xA9"},
        {"latin1", "\x85", "\xE2\x80\xA6"},
        {"US-ASCII", "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
        {"ISO-8859-9", "\x80\xD0", "\xE2\x82\xAC\xC4\x9E"},
        {"TIS-620", "\x80\xA1", "\xE2\x82\xAC\xE0\xB8\x81"},
        {"ISO-8859-11", "\x80", "\xE2\x82\xAC"},
        {"KOI8-RU", "\xAE", "\xE2\x95\x9D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.declared);
        const std::string bytes = Sheet(Declared(c.declared), "n", c.stored);
        std::string shown;  // as the trace writes it
        for (const char ch : c.read) shown += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
        const std::string expected = Expected("n", shown);
        EXPECT_EQ(WalkOf(bytes), expected);
        EXPECT_EQ(WalkOf(bytes, 0), expected) << "strict";
        EXPECT_EQ(WalkOf(bytes, 1, 1), expected) << "read a byte at a time";
    }
}

}  // namespace
}  // namespace sheetstream::test
