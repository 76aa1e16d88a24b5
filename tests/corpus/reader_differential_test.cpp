// Our XML reader walked directly, against libxml2's xmlTextReader on the same
// bytes: every corpus file and a set of generated documents.
//
// What is comparable, and so compared:
// - With the workbook vocabulary registered: every start and end tag our
//   reader reports, by local name and by the identifier the tables give it
//   (0 for an element no registered table names); after each start tag, the
//   whole text of the content reads, which flow through elements of
//   unregistered namespaces (those elements are then never reported as
//   tags, so libxml2's side leaves them out too) and end at the next tag of a
//   registered namespace or at the element's own end; and each attribute that
//   can be asked for (its namespace registered, or unprefixed on an element
//   of a registered namespace) with its normalised value, plus one that no
//   element has and must not be found.
// - With nothing registered and content only skipped: every element's start
//   and end tag, by local name, all with identifier 0.
// - The ending: libxml2's end of document is our 0xFF9B; where libxml2 stops
//   on an error the events before it must agree, and the reviewed table says
//   how our reader ends the file.
// Not comparable: character data between an end tag and the next tag (the
// reader only passes it over, as 101 or a skip), comments, processing
// instructions and the DOCTYPE (passed over), and namespace declarations
// (they are how names resolve, not attributes anyone asks for).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "corpus/libxml2_model.h"
#include "corpus/reader_walk.h"
#include "corpus/rejected_files.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// ---- Known differences, reviewed ----------------------------------------
//
// A document whose walk differs from libxml2's for a reason not yet mended.
// The test passes while the first difference stays at the event named here
// and fails when it moves, so a fix (or a new fault) is noticed and the row
// removed.
enum class Walk { Vocabulary, Bare };

struct KnownDifference {
    const char* document;  // corpus file or generated case name
    Walk walk;
    size_t firstDifferingEvent;
    const char* note;
};

// None at present: every corpus file and generated document reads as
// libxml2 reads it.
constexpr std::array<KnownDifference, 0> KnownDifferences{};

const KnownDifference* FindKnown(std::string_view document, Walk walk) {
    for (const auto& row : KnownDifferences) {
        if (document == row.document && walk == row.walk) return &row;
    }
    return nullptr;
}

void Judge(std::string_view document, Walk walk, const TagComparison& c) {
    const KnownDifference* known = FindKnown(document, walk);
    if (known == nullptr) {
        EXPECT_EQ(c.firstDifference, NoDifference) << c.message;
        return;
    }
    EXPECT_EQ(c.firstDifference, known->firstDifferingEvent)
        << "the known difference (" << known->note << ") moved or went away; review its row\n"
        << c.message;
}

// Both walks of one document against libxml2. `libxmlBytes` is what libxml2
// reads: the document itself, or its repair. Where libxml2 reads to the end,
// so must our reader; elsewhere only the events before libxml2 stopped count.
void CompareDocument(std::string_view name, std::string_view bytes, std::string_view libxmlBytes, bool repaired,
                     const MemoryFileOptions& file = {}, bool recoveries = true) {
    const TagWalkModel model = ModelTagWalk(libxmlBytes, repaired);
    const auto queries = AttributeQueries(model);
    ReaderWalkOptions options;
    options.file = file;
    options.recoveries = recoveries;
    const ReaderWalk walk = WalkReader(bytes, options, &queries);
    EXPECT_TRUE(walk.brokenPromises.empty()) << ::testing::PrintToString(walk.brokenPromises);
    ReaderWalkOptions general = options;
    general.shortcuts = false;
    const ReaderWalk generalWalk = WalkReader(bytes, general, &queries);
    EXPECT_EQ(CodeName(generalWalk.finalCode), CodeName(walk.finalCode)) << "the general way ends differently";
    EXPECT_EQ(CompareTagEvents(walk.events, generalWalk.events, false).message, "") << "the general way differs";
    ASSERT_EQ(walk.initResult, SsReaderOk) << "UTXMLInit refused it";
    const bool full = model.outcome.wellFormed;
    if (full) {
        EXPECT_EQ(CodeName(walk.finalCode), CodeName(SsReaderEnd));
    }
    Judge(name, Walk::Vocabulary, CompareTagEvents(model.events, walk.events, !full));

    const TagWalkModel elements = ModelElements(libxmlBytes, repaired);
    ReaderWalkOptions bare;
    bare.registerVocabulary = false;
    bare.readContent = false;
    bare.file = file;
    bare.recoveries = recoveries;
    const ReaderWalk bareWalk = WalkReader(bytes, bare);
    EXPECT_TRUE(bareWalk.brokenPromises.empty()) << ::testing::PrintToString(bareWalk.brokenPromises);
    EXPECT_EQ(CodeName(bareWalk.finalCode), CodeName(walk.finalCode)) << "skipping content ends differently";
    Judge(name, Walk::Bare, CompareTagEvents(elements.events, bareWalk.events, !full));
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST(ReaderDifferential, EveryCorpusFileMatchesLibxml2) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const std::string file = FileName(path);
        SCOPED_TRACE(file);
        const std::string bytes = ReadFileBytes(path);
        const RejectedFile* rejected = FindRejected(file);
        const TagWalkModel model = ModelTagWalk(bytes);
        if (model.outcome.wellFormed) {
            EXPECT_EQ(rejected, nullptr) << "libxml2 now accepts it: remove its row";
            CompareDocument(file, bytes, bytes, false);
            continue;
        }
        ASSERT_NE(rejected, nullptr) << "libxml2 refuses it (line " << model.outcome.errorLine << ": "
                                     << model.outcome.error << ") and no row says why";
        {
            SCOPED_TRACE("up to where libxml2 stopped");
            CompareDocument(file, bytes, bytes, false);
        }
        const ReaderWalk walk = WalkReader(bytes);
        if (rejected->end == ReaderEnd::Failure) {
            EXPECT_TRUE(walk.Failed()) << "ends with " << CodeName(walk.finalCode);
        } else {
            EXPECT_TRUE(walk.Ended()) << "the leniency (" << rejected->why << ") ends with "
                                      << CodeName(walk.finalCode);
        }
        if (rejected->repairs == 0) continue;
        const std::string repaired = RepairLeniencies(bytes, rejected->repairs);
        ASSERT_FALSE(repaired.empty()) << "the file holds the placeholders the repair uses";
        SCOPED_TRACE("repaired for libxml2");
        CompareDocument(file, bytes, repaired, true);
    }
}

// The same walks with the file handed out in small, odd pieces: every
// buffer boundary falls somewhere inside a name, a reference or a piece.
TEST(ReaderDifferential, CorpusFilesReadAlikeInSmallPieces) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        const std::string file = FileName(path);
        SCOPED_TRACE(file);
        const std::string bytes = ReadFileBytes(path);
        const ReaderWalk whole = WalkReader(bytes);
        for (uint64_t piece : {uint64_t{1}, uint64_t{7}, uint64_t{4093}}) {
            if (piece == 1 && bytes.size() > 256 * 1024) continue;
            SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
            ReaderWalkOptions options;
            options.file.maxPiece = piece;
            const ReaderWalk pieces = WalkReader(bytes, options);
            EXPECT_EQ(CodeName(pieces.finalCode), CodeName(whole.finalCode));
            const TagComparison c = CompareTagEvents(whole.events, pieces.events, false);
            EXPECT_EQ(c.firstDifference, NoDifference) << c.message;
        }
    }
}

// ---- Generated documents ------------------------------------------------

std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

const std::string Head = "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
                         " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\""
                         " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
                         " xmlns:o=\"urn:schemas-microsoft-com:office:office\""
                         " xmlns:html=\"http://www.w3.org/TR/REC-html40\">";
const std::string Tail = "</Workbook>";

// A workbook in a code page: the text as a sheet name, an attribute value
// with references, cell text, and rich text through unregistered elements.
std::string CodePage(const char* declared, const char* writtenAs, const std::string& text) {
    return Encoded("<?xml version=\"1.0\" encoding=\"" + std::string(declared) + "\"?>\r\n" + Head +
                       "<Worksheet ss:Name=\"" + text + "\"><Table><Row><Cell><Data ss:Type=\"String\">" + text +
                       "</Data></Cell><Cell><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\"><B>" + text +
                       "</B>&amp;" + text + "</ss:Data></Cell></Row></Table>"
                       "<x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"&amp;L" + text + "&#x41;\"/></x:PageSetup>"
                       "</x:WorksheetOptions></Worksheet>" + Tail,
                   writtenAs);
}

struct GeneratedCase {
    const char* name;
    std::string bytes;
    bool recoveries = true;
};

std::vector<GeneratedCase> GeneratedCases() {
    const std::string k1024(1024, 'k');
    const std::string latin1Body = Head + "<Data>caf\xE9 \xFF</Data>" + Tail;
    return {
        {"prefixes, default namespace and scoping",
         Head + "<ss:Worksheet ss:Name=\"A\"><Table xmlns=\"urn:schemas-microsoft-com:office:excel\"><Row/></Table>"
                "<x:Cell xmlns:x=\"urn:other\"><x:Data>not ours</x:Data></x:Cell><Cell/></ss:Worksheet>" + Tail},
        {"unprefixed and prefixed attributes",
         Head + "<Worksheet Name=\"plain\"/><Worksheet ss:Name=\"prefixed\"/><x:Header x:Data=\"h\"/>"
                "<x:Footer Data=\"f\"/><o:Author Name=\"office\"/><Row ss:Index=\"3\" html:Face=\"n/a\"/>" + Tail},
        {"the predefined entities and character references",
         Head + "<Data>&lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#x1F363;&#169;</Data>"
                "<Worksheet ss:Name=\"&amp;&#x1F363;\"/>" + Tail},
        {"line ends inside CDATA", Head + "<Data><![CDATA[a\r\nb\rc\r]]></Data>" + Tail},
        {"CDATA, comments and processing instructions",
         Head + "<Data>a<![CDATA[<b>&amp;]]>c<!-- gone --><?pi gone?>d</Data>" + Tail},
        {"line ends: CR LF and lone CR",
         Head + "<Data>one\r\ntwo\rthree\n</Data><Worksheet ss:Name=\"a\r\nb\"/>" + Tail},
        {"attribute value normalisation",
         Head + "<Worksheet ss:Name=\" a\tb\nc\r\nd &#9;&#10;&#13; \"/>" + Tail},
        {"empty elements and white space after them",
         Head + "<Data/>  <Data></Data><Cell>\n  <Data/>\n</Cell>" + Tail},
        {"rich text through unregistered elements",
         Head + "<Data><html:B>bold <html:I>both</html:I></html:B> plain <Font xmlns=\"http://www.w3.org/TR/REC-html40\">f</Font></Data>"
                "<Comment><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\"><B>x</B><Font>y</Font></ss:Data></Comment>" + Tail},
        {"a registered element ends the content",
         Head + "<Data>before<html:B>b<Cell>in</Cell>after b</html:B>after</Data>" + Tail},
        {"text in pieces: 1023, 1024, 1025 and 2500 units",
         Head + "<Data>" + std::string(1023, 'a') + "</Data><Data>" + k1024 + "</Data><Data>" + k1024 + "b</Data>"
                "<Data>" + std::string(2500, 'c') + "</Data>" + Tail},
        {"pieces across references and CDATA",
         Head + "<Data>" + std::string(1022, 'a') + "&#x1F363;&amp;<![CDATA[" + k1024 + "]]>" + "</Data>" + Tail},
        {"DOCTYPE with an internal subset",
         "<?xml version=\"1.0\"?><!DOCTYPE Workbook [<!ELEMENT Workbook ANY><!ATTLIST Workbook a CDATA #IMPLIED>"
         "<!-- ] > -->]>" + Head + "<Data>x</Data>" + Tail},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Head + "<Data>\xC3\xA9</Data>" + Tail},
        {"UTF-16LE with a BOM",
         Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + Utf16(Head) + u"<Data>\u00E9\U0001F363</Data>" + Utf16(Tail), false)},
        {"UTF-16BE with a BOM",
         Utf16Bytes(u"<?xml version=\"1.0\"?>" + Utf16(Head) + u"<Worksheet ss:Name=\"\u65E5\"/>" + Utf16(Tail), true)},
        {"declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1Body},
        {"declared windows-1252",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + Head + "<Data>\x80\x93quoted\x94 \x9F</Data>" + Tail},
        {"declared US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + Head + "<Data>plain</Data>" + Tail},
        {"single-quoted declaration", "<?xml version='1.0' encoding='utf-8'?>" + Head + "<Data>q</Data>" + Tail},
        {"deep nesting", Head + [] {
             std::string nest;
             for (int i = 0; i < 200; ++i) nest += "<html:Span>";
             nest += "deep";
             for (int i = 0; i < 200; ++i) nest += "</html:Span>";
             return "<Data>" + nest + "</Data>" + nest;
         }() + Tail},
        {"undeclaring the default namespace",
         Head + "<Row xmlns=\"\"><Data>x<Cell xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>y</Data></Row>" + Tail},
        {"references in attribute values", Head + "<Worksheet ss:Name=\"&lt;&#x1F363;&amp;&quot;&#62;'\"/>" + Tail},
        {"mismatched end tag", Head + "<Data>x</Cell>" + Tail},
        {"]]> in text", Head + "<Data>a]]>b</Data>" + Tail},
        {"a repeated attribute", Head + "<Worksheet ss:Name=\"a\" ss:Name=\"b\"/>" + Tail},
        {"cut off inside a tag", Head + "<Data ss:Type=\"Str"},
        {"a second root", Head + Tail + "<Workbook/>"},
        {"unclosed root", Head + "<Data>x</Data>"},
        {"text after the root", Head + Tail + "trailing"},
        {"less-than in an attribute value", Head + "<Worksheet ss:Name=\"a<b\"/>" + Tail},
        {"unterminated comment", Head + "<!-- never closed" + Tail},
        {"undefined entity", Head + "<Data>&notanentity;</Data>" + Tail},
        {"an HTML entity with recoveries off", Head + "<Data>&nbsp;</Data>" + Tail, false},
        {"a bare ampersand with recoveries off", Head + "<Data>a & b</Data>" + Tail, false},
        // Code pages read through the C library's converter, as libxml2
        // reads them: names, attribute values and text in each family's
        // script, two-byte sequences whose second byte is an ASCII letter
        // or a backslash among them.
        {"declared windows-1250", CodePage("windows-1250", "CP1250", "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD \xC5\x81\xC3\xB3\x64\xC5\xBA")},
        {"declared windows-1251", CodePage("windows-1251", "CP1251", "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD1\x91")},
        {"declared windows-1258", CodePage("windows-1258", "CP1258", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t")},
        {"declared ISO-8859-7", CodePage("ISO-8859-7", "ISO-8859-7", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC")},
        {"declared ISO-8859-15", CodePage("ISO-8859-15", "ISO-8859-15", "\xE2\x82\xAC \xC5\x92uvre")},
        {"declared KOI8-R", CodePage("KOI8-R", "KOI8-R", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82")},
        {"declared IBM850", CodePage("IBM850", "CP850", "\xC3\x87\x61 \xC3\x9C\x62\x65r \xC3\x98")},
        {"declared Shift_JIS", CodePage("Shift_JIS", "SHIFT_JIS", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE8\xA1\xA8 \xE3\x82\xBD \xEF\xBD\xB6")},
        {"declared EUC-JP", CodePage("EUC-JP", "EUC-JP", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xEF\xBD\xB6")},
        {"declared GBK", CodePage("GBK", "GBK", "\xE4\xB8\xAD\xE6\x96\x87 \xE9\xBE\x98")},
        {"declared GB18030", CodePage("GB18030", "GB18030", "\xE4\xB8\xAD \xF0\xA0\x80\x80 \xE2\x82\xAC")},
        {"declared Big5", CodePage("Big5", "BIG5", "\xE7\xB9\x81\xE9\xAB\x94 \xE5\x8A\x9F")},
        {"declared EUC-KR", CodePage("EUC-KR", "EUC-KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4")},
    };
}

// What the reader's recoveries read past, against libxml2 on the repair
// that says the same in XML: the same events, to the end.
struct RecoveryCase {
    const char* name;
    std::string bytes;
    unsigned repairs;
};
std::vector<RecoveryCase> RecoveryCases() {
    const std::string bare = "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    return {
        {"bare ampersands", Head + "<Worksheet ss:Name=\"R&D\"><Data>P&L, A & B, AT&T, &#; &#x; &1; &</Data></Worksheet>" + Tail,
         EscapeBareAmpersands},
        {"HTML entities", Head + "<Worksheet ss:Name=\"&eacute;\"><Data>&Tau;&nbsp;<html:B>&hellip;</html:B></Data></Worksheet>" + Tail,
         ExpandHtmlEntities},
        {"undeclared ss", bare + "<Worksheet ss:Name=\"S\"><ss:Table><Row><Data ss:Type=\"String\">x</Data></Row></ss:Table>"
                                "</Worksheet></Workbook>",
         DeclareConventionalPrefixes},
        {"undeclared o and x", bare + "<o:DocumentProperties><o:Author>A</o:Author></o:DocumentProperties>"
                                      "<Worksheet><x:WorksheetOptions x:Name=\"y\"/></Worksheet></Workbook>",
         DeclareConventionalPrefixes},
        {"a declared prefix wins", bare + "<Worksheet xmlns:ss=\"urn:other\" ss:Name=\"S\"/><Worksheet ss:Name=\"T\"/></Workbook>",
         DeclareConventionalPrefixes},
        {"all at once", bare + "<Worksheet ss:Name=\"&Sigma;&\"><Data>&amp &nbsp;</Data></Worksheet></Workbook>", AllRepairs},
    };
}

TEST(ReaderDifferential, RecoveriesReadAsLibxml2ReadsTheirRepair) {
    for (const auto& c : RecoveryCases()) {
        SCOPED_TRACE(c.name);
        const TagWalkModel original = ModelTagWalk(c.bytes);
        EXPECT_FALSE(original.outcome.wellFormed) << "libxml2 reads it as it stands: no recovery to show";
        const std::string repaired = RepairLeniencies(c.bytes, c.repairs);
        const TagWalkModel model = ModelTagWalk(repaired);
        ASSERT_TRUE(model.outcome.wellFormed) << model.outcome.error << "\n" << repaired;
        EXPECT_TRUE(WalkReader(c.bytes).Ended());
        CompareDocument(c.name, c.bytes, repaired, true);
        MemoryFileOptions tiny;
        tiny.maxPiece = 1;
        SCOPED_TRACE("one byte per read");
        CompareDocument(c.name, c.bytes, repaired, true, tiny);
    }
}

TEST(ReaderDifferential, GeneratedDocumentsMatchLibxml2) {
    for (const auto& c : GeneratedCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "the converter wrote nothing";
        const TagWalkModel model = ModelTagWalk(c.bytes);
        CompareDocument(c.name, c.bytes, c.bytes, false, {}, c.recoveries);
        if (!model.outcome.wellFormed) {
            ReaderWalkOptions options;
            options.recoveries = c.recoveries;
            EXPECT_TRUE(WalkReader(c.bytes, options).Failed()) << "libxml2 refuses it: " << model.outcome.error;
        }
        MemoryFileOptions tiny;
        tiny.maxPiece = 1;
        SCOPED_TRACE("one byte per read");
        CompareDocument(c.name, c.bytes, c.bytes, false, tiny, c.recoveries);
    }
}

// The reference on a document whose answer is plain to see.
TEST(ReaderDifferential, ModelReportsWhatTheReaderShould) {
    const std::string xml = Head + "<Worksheet ss:Name=\"S\"><Data>a<html:B>b</html:B>c</Data><Cell/></Worksheet>" + Tail;
    const TagWalkModel model = ModelTagWalk(xml);
    ASSERT_TRUE(model.outcome.wellFormed);
    std::vector<std::string> shown;
    for (const auto& e : model.events) shown.push_back(Describe(e));
    const std::vector<std::string> expected = {
        "start <Workbook> id=0 200:SheetstreamAbsent=(absent)",
        "content \"\"",
        "start <Worksheet> id=1105 200:Name=\"S\" 200:SheetstreamAbsent=(absent)",
        "content \"\"",
        "start <Data> id=1102 200:SheetstreamAbsent=(absent)",
        "content \"abc\"",
        "end </Data> id=1102",
        "start <Cell> id=1101 200:SheetstreamAbsent=(absent)",
        "content \"\"",
        "end </Cell> id=1101",
        "end </Worksheet> id=1105",
        "end </Workbook> id=0",
    };
    EXPECT_EQ(shown, expected);
}

TEST(ReaderDifferential, ReviewedRowsNameDocuments) {
    NoteCorpusMissing();
    const std::string dir = CorpusDir();
    const auto generated = GeneratedCases();
    for (const auto& row : KnownDifferences) {
        const bool isGenerated = std::any_of(generated.begin(), generated.end(),
                                             [&](const GeneratedCase& c) { return std::string_view(c.name) == row.document; });
        EXPECT_TRUE(isGenerated || !WorkbookPath(row.document).empty() || dir.empty()) << row.document;
    }
}

}  // namespace
}  // namespace sheetstream::test
