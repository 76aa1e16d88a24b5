// The reader's contract as the filter relies on it: tags and identifiers,
// namespaces, character content in pieces, attributes, skipping, and the
// memory it takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reader_harness.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// Bound twice in Workbook below, as the default namespace and as ss, and passed to the tests that
// register a tag map of their own.
constexpr const char* Ss = "urn:schemas-microsoft-com:office:spreadsheet";
// No tag map covers this namespace in these tests, so its elements report identifier 0 and their
// text counts as that of the registered element around them.
constexpr const char* Html = "http://www.w3.org/TR/REC-html40";

// A workbook root declaring the usual namespaces around body.
std::string Workbook(const std::string& body) {
    // The default namespace and the ss prefix name the same URI, so Row and ss:Row must give the
    // same identifier. There is no white space around body, so a trace shows only what a test put
    // there.
    return std::string("<?xml version=\"1.0\"?>\n<Workbook xmlns=\"") + Ss +
           "\" xmlns:o=\"urn:schemas-microsoft-com:office:office\""
           " xmlns:x=\"urn:schemas-microsoft-com:office:excel\""
           " xmlns:ss=\"" + Ss + "\" xmlns:html=\"" + Html + "\">" + body + "</Workbook>";
}

// shortcuts false: the reader's shortcuts for tags seen before are turned
// off (option 2), and every tag goes the general way.
std::string WalkOf(const std::string& xml, bool readContent, bool shortcuts = true) {
    ReaderHarness reader(xml);
    const uint16_t started = reader.Start();
    // A failed start becomes the trace itself, so a comparison shows the result code instead of
    // reading from a reader that never began.
    if (started != SsReaderOk) return "init " + Hex(started) + "\n";
    if (!shortcuts) {
        // Set after Start and before the first tag is read, so the whole document goes the general
        // way.
        EXPECT_EQ(UTXMLSetOption(reader.Reader(), 2, 0), SsReaderOk);
    }
    return reader.Walk(readContent);
}

// trace is compared whole, line by line and with the final result. Where a test looks at result
// codes alone, it is left empty and not used.
struct WalkCase {
    const char* name;
    std::string xml;
    const char* trace;
};

// Tags only, or (readContent) with every element's text read after its start;
// the same with the reader's shortcuts and without them.
void ExpectWalks(const std::vector<WalkCase>& cases, bool readContent = false) {
    // Both ways are held to the same written trace and not just to each other, so an error that
    // they share still shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WalkOf(c.xml, readContent), c.trace);
        EXPECT_EQ(WalkOf(c.xml, readContent, false), c.trace) << "the general way";
    }
}

// In a trace each tag carries its local name and identifier, with 0 for a name that is not
// registered in the namespace it resolves to. "result FF9B" closes a document read to its end and
// "result FF99" a malformed one. The same local name can therefore appear with different numbers,
// as Cell does with 1101 and 0.
TEST(XmlReaderTags, ReportsTheRegisteredIdentifiers) {
    ExpectWalks({
        {"spreadsheet elements", Workbook("<Worksheet ss:Name=\"S\"><Table><Row><Cell/></Row></Table></Worksheet>"),
         "<Workbook 0>\n<Worksheet 1105 Name=\"S\">\n<Table 1104>\n<Row 1103>\n<Cell 1101>\n</Cell 1101>\n"
         "</Row 1103>\n</Table 1104>\n</Worksheet 1105>\n</Workbook 0>\nresult FF9B\n"},
        {"excel namespace shares the table", Workbook("<x:Header x:Data=\"&amp;P\"/><x:Footer/>"),
         "<Workbook 0>\n<Header 1107 Data=\"&P\">\n</Header 1107>\n<Footer 1108>\n</Footer 1108>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"office names, Title before TotalTime", Workbook("<o:Title/><o:TotalTime/><o:Bogus/>"),
         "<Workbook 0>\n<Title 1027>\n</Title 1027>\n<TotalTime 1026>\n</TotalTime 1026>\n<Bogus 0>\n"
         "</Bogus 0>\n</Workbook 0>\nresult FF9B\n"},
        {"an office name in the spreadsheet namespace is unknown", Workbook("<Title/><ss:Cell/>"),
         "<Workbook 0>\n<Title 0>\n</Title 0>\n<Cell 1101>\n</Cell 1101>\n</Workbook 0>\nresult FF9B\n"},
        {"the datatypes element", Workbook("<dt:dummy xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\"/>"),
         "<Workbook 0>\n<dummy 42>\n</dummy 42>\n</Workbook 0>\nresult FF9B\n"},
        {"elements of an unregistered namespace", Workbook("<html:Cell/><Cell xmlns=\"urn:other\"/>"),
         "<Workbook 0>\n<Cell 0>\n</Cell 0>\n<Cell 0>\n</Cell 0>\n</Workbook 0>\nresult FF9B\n"},
        {"no namespace at all", "<Cell><Data>x</Data></Cell>",
         "<Cell 0>\n<Data 0>\ncontent ahead\n</Data 0>\n</Cell 0>\nresult FF9B\n"},
    });
}

// The reader makes up the end tag of <Cell/>, so a caller can handle both spellings alike. The
// word in readerWord0 has to be the same on both tags, which lets a caller pair an end with its
// start, and the attributes must be gone once the end tag is returned.
TEST(XmlReaderTags, EmptyElementTagIsAStartThenAnEndTag) {
    ReaderHarness reader(Workbook("<Cell ss:Index=\"2\"/>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    EXPECT_EQ(reader.Next().name, u"Workbook");
    const ReadTag start = reader.Next();
    EXPECT_EQ(Describe(start), "<Cell 1101>");
    EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Index"), u"2");
    const ReadTag end = reader.Next();
    EXPECT_EQ(Describe(end), "</Cell 1101>");
    EXPECT_EQ(end.info.readerWord0, start.info.readerWord0);
    EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Index"), std::nullopt) << "an end tag has no attributes";
    EXPECT_EQ(Describe(reader.Next()), "</Workbook 0>");
}

// Calls the reader directly, since the harness hands back names already copied. Building a string
// from the bare pointer depends on the terminating NUL, and the prefix must be missing from the
// name on both the start and the end tag.
TEST(XmlReaderTags, NamesAreLocalAndNulTerminated) {
    ReaderHarness reader(Workbook("<ss:Worksheet></ss:Worksheet>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    TagInfo tag{};
    const SsChar16* name = nullptr;
    ASSERT_EQ(UTXMLReadNextTag(reader.Reader(), &tag, &name), SsReaderOk);
    EXPECT_EQ(std::u16string(name), u"Worksheet");
    ASSERT_EQ(UTXMLReadNextTag(reader.Reader(), &tag, &name), SsReaderOk);
    EXPECT_EQ(tag.flags, SsTagEndFlag);
    EXPECT_EQ(std::u16string(name), u"Worksheet");
}

TEST(XmlReaderTags, NamespacesFollowTheirScope) {
    // Whether a name resolved rightly shows in its number: 1103 for Row or 1027 for Title where
    // the namespace in scope is the registered one, 0 anywhere else. Most cases use the same name
    // several times with different declarations around it, so an answer carried over from an
    // earlier tag would give the wrong number.
    ExpectWalks({
        {"a prefix declared on a child is gone after it",
         "<r><a xmlns:p=\"urn:schemas-microsoft-com:office:spreadsheet\"><p:Row/></a><p:Row/></r>",
         "<r 0>\n<a 0>\n<Row 1103>\n</Row 1103>\n</a 0>\n<Row 0>\n</Row 0>\n</r 0>\nresult FF9B\n"},
        {"a default namespace declared on the element itself", "<Row xmlns=\"urn:schemas-microsoft-com:office:excel\"/>",
         "<Row 1103>\n</Row 1103>\nresult FF9B\n"},
        {"xmlns=\"\" puts unprefixed names in no namespace", Workbook("<a xmlns=\"\"><Row/></a><Row/>"),
         "<Workbook 0>\n<a 0>\n<Row 0>\n</Row 0>\n</a 0>\n<Row 1103>\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"a prefix rebound in an inner scope", Workbook("<a xmlns:ss=\"urn:other\"><ss:Row/></a><ss:Row/>"),
         "<Workbook 0>\n<a 0>\n<Row 0>\n</Row 0>\n</a 0>\n<Row 1103>\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"an unbound prefix is an unregistered namespace", Workbook("<zz:Row zz:Name=\"n\"/>"),
         "<Workbook 0>\n<Row 0>\n</Row 0>\n</Workbook 0>\nresult FF9B\n"},
        {"namespace names are matched exactly", "<Row xmlns=\"URN:schemas-microsoft-com:office:spreadsheet\"/>",
         "<Row 0>\n</Row 0>\nresult FF9B\n"},
        {"a namespace name written with a reference",
         "<Row xmlns=\"urn:schemas-microsoft-com:office:spread&#115;heet\"/>", "<Row 1103>\n</Row 1103>\nresult FF9B\n"},
        // Repeated sibling names take a shortcut; each must still resolve in
        // its own scope.
        {"the same name under parents of changing default namespaces",
         Workbook("<g><Row/></g><g xmlns=\"urn:other\"><Row/></g><g><Row/></g>"),
         "<Workbook 0>\n<g 0>\n<Row 1103>\n</Row 1103>\n</g 0>\n<g 0>\n<Row 0>\n</Row 0>\n</g 0>\n<g 0>\n"
         "<Row 1103>\n</Row 1103>\n</g 0>\n</Workbook 0>\nresult FF9B\n"},
        {"the same name declaring its own namespace between plain ones",
         Workbook("<Row/><Row xmlns=\"urn:other\"/><Row/><ss:Row xmlns:ss=\"urn:other\"/><ss:Row/>"),
         "<Workbook 0>\n<Row 1103>\n</Row 1103>\n<Row 0>\n</Row 0>\n<Row 1103>\n</Row 1103>\n<Row 0>\n</Row 0>\n"
         "<Row 1103>\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"the same prefixed name under parents binding the prefix apart",
         "<r><a xmlns:p=\"urn:schemas-microsoft-com:office:spreadsheet\"><p:Row/></a>"
         "<a xmlns:p=\"urn:other\"><p:Row/></a></r>",
         "<r 0>\n<a 0>\n<Row 1103>\n</Row 1103>\n</a 0>\n<a 0>\n<Row 0>\n</Row 0>\n</a 0>\n</r 0>\nresult FF9B\n"},
        {"the same name again after a deeper scope that rebound its prefix and default",
         Workbook("<ss:Row><g xmlns:ss=\"urn:other\" xmlns=\"urn:other\"><ss:Row/><Row/></g><Row/></ss:Row>"
                  "<ss:Row><Row/></ss:Row>"),
         "<Workbook 0>\n<Row 1103>\n<g 0>\n<Row 0>\n</Row 0>\n<Row 0>\n</Row 0>\n</g 0>\n<Row 1103>\n</Row 1103>\n"
         "</Row 1103>\n<Row 1103>\n<Row 1103>\n</Row 1103>\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"names coming back at a depth whose slot holds another, in scopes old and new",
         Workbook("<g xmlns=\"urn:other\"><Row/></g><Cell/><Row/><Cell/><Row/>"),
         "<Workbook 0>\n<g 0>\n<Row 0>\n</Row 0>\n</g 0>\n<Cell 1101>\n</Cell 1101>\n<Row 1103>\n</Row 1103>\n"
         "<Cell 1101>\n</Cell 1101>\n<Row 1103>\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        // Declaring siblings that declare alike share a scope; each must
        // still resolve its children by its own declarations.
        {"siblings declaring the default namespace in turn",
         Workbook("<g xmlns=\"urn:schemas-microsoft-com:office:office\"><Title/></g><g xmlns=\"urn:other\"><Title/></g>"
                  "<g xmlns=\"urn:schemas-microsoft-com:office:office\"><Title/></g><g xmlns=\"" + std::string(Ss) +
                  "\"><Title/></g><g xmlns=\"urn:schemas-microsoft-com:office:office\"><Title/></g>"),
         "<Workbook 0>\n<g 0>\n<Title 1027>\n</Title 1027>\n</g 0>\n<g 0>\n<Title 0>\n</Title 0>\n</g 0>\n"
         "<g 0>\n<Title 1027>\n</Title 1027>\n</g 0>\n<g 0>\n<Title 0>\n</Title 0>\n</g 0>\n"
         "<g 0>\n<Title 1027>\n</Title 1027>\n</g 0>\n</Workbook 0>\nresult FF9B\n"},
        {"siblings binding a prefix alike, then otherwise",
         "<r><d xmlns:p=\"urn:schemas-microsoft-com:office:office\"><p:Title/><q:Title/></d>"
         "<d xmlns:p=\"urn:schemas-microsoft-com:office:office\"><p:Title/></d>"
         "<d xmlns:p=\"urn:other\"><p:Title/></d><d xmlns:q=\"urn:schemas-microsoft-com:office:office\">"
         "<p:Title/><q:Title/></d><d xmlns:p=\"urn:schemas-microsoft-com:office:office\"><p:Title/></d></r>",
         "<r 0>\n<d 0>\n<Title 1027>\n</Title 1027>\n<Title 0>\n</Title 0>\n</d 0>\n<d 0>\n<Title 1027>\n"
         "</Title 1027>\n</d 0>\n<d 0>\n<Title 0>\n</Title 0>\n</d 0>\n<d 0>\n<Title 0>\n</Title 0>\n"
         "<Title 1027>\n</Title 1027>\n</d 0>\n<d 0>\n<Title 1027>\n</Title 1027>\n</d 0>\n</r 0>\nresult FF9B\n"},
        {"the same declarations inside parents that bind apart",
         "<r><g xmlns:p=\"urn:schemas-microsoft-com:office:office\"><d xmlns=\"urn:x\"><p:Title/></d></g>"
         "<g xmlns:p=\"urn:other\"><d xmlns=\"urn:x\"><p:Title/></d></g>"
         "<g xmlns:p=\"urn:schemas-microsoft-com:office:office\"><d xmlns=\"urn:x\"><p:Title/></d></g></r>",
         "<r 0>\n<g 0>\n<d 0>\n<Title 1027>\n</Title 1027>\n</d 0>\n</g 0>\n<g 0>\n<d 0>\n<Title 0>\n"
         "</Title 0>\n</d 0>\n</g 0>\n<g 0>\n<d 0>\n<Title 1027>\n</Title 1027>\n</d 0>\n</g 0>\n</r 0>\n"
         "result FF9B\n"},
        {"names that share their first bytes",
         Workbook("<Cell/><CellX/><Cel/><Cell/><ss:Cell/><sss:Cell/><ss:Cell/>"
                  "<ABCDEFGHIJKLMNOP/><ABCDEFGHIJKLMNOPQ/><ABCDEFGHIJKLMNOP/>"),
         "<Workbook 0>\n<Cell 1101>\n</Cell 1101>\n<CellX 0>\n</CellX 0>\n<Cel 0>\n</Cel 0>\n<Cell 1101>\n"
         "</Cell 1101>\n<Cell 1101>\n</Cell 1101>\n<Cell 0>\n</Cell 0>\n<Cell 1101>\n</Cell 1101>\n"
         "<ABCDEFGHIJKLMNOP 0>\n</ABCDEFGHIJKLMNOP 0>\n<ABCDEFGHIJKLMNOPQ 0>\n</ABCDEFGHIJKLMNOPQ 0>\n"
         "<ABCDEFGHIJKLMNOP 0>\n</ABCDEFGHIJKLMNOP 0>\n</Workbook 0>\nresult FF9B\n"},
    });
}

TEST(XmlReaderTags, PassesOverCommentsInstructionsAndTheDoctype) {
    // The doctype holds "]>" inside an entity value, a comment and an instruction. Ending the
    // doctype at any of these would leave its remains to be read as document content, and the walk
    // would not begin with Row.
    ExpectWalks({
        {"prolog and epilog",
         "<?xml version=\"1.0\"?><!-- c --><?mso-application progid=\"Excel.Sheet\"?>"
         "<!DOCTYPE Workbook [<!ENTITY e \"]>\"> <!-- ]> --> <?p ]>?>]>\n<Row/><!--after--><?pi?>\n",
         "<Row 0>\n</Row 0>\nresult FF9B\n"},
    });
    // A comment or an instruction inside an element does not split its text: the parts on either
    // side arrive joined, as "xzw".
    ExpectWalks({{"inside content", "<a>x<!-- y -->z<?pi q?>w</a>", "<a 0>\ntext \"xzw\"\n</a 0>\nresult FF9B\n"}},
                true);
}

// Text announced and not read is passed over on the way to the next tag:
// plain text in one step, anything that needs a look by the content loop;
// the tags and failures come out the same either way.
TEST(XmlReaderTags, UnreadTextIsPassedOverToTheNextTag) {
    // Nothing is read here, so each text shows up as "content ahead" and is then passed over. The
    // second case holds the bytes that end a plain run, such as '&', ']' and CR. Passing over text
    // still checks it: an unknown entity fails in the skip itself (skip FF99), while a wrong end
    // tag fails at the tag (result FF99).
    ExpectWalks({
        {"plain text before an end tag", Workbook("<Data>plain</Data><Data>x</Data>"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\n</Data 1102>\n<Data 1102>\ncontent ahead\n</Data 1102>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"text that needs a look",
         Workbook("<Data>a&amp;b</Data><Data>a]b</Data><Data>a\r\nb</Data><Data>\xC3\xA9\xEF\xBC\xA1</Data>"
                  "<Data>a<![CDATA[<x>]]></Data>"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\n</Data 1102>\n<Data 1102>\ncontent ahead\n</Data 1102>\n"
         "<Data 1102>\ncontent ahead\n</Data 1102>\n<Data 1102>\ncontent ahead\n</Data 1102>\n"
         "<Data 1102>\ncontent ahead\n</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
        {"text before an end tag of another name", Workbook("<Data>plain</Dat>"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\nresult FF99\n"},
        {"text before an end tag with white space", Workbook("<Data>plain</Data  >"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\n</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
        {"text before a child", Workbook("<Data>plain<Row/>more</Data>"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\n<Row 1103>\n</Row 1103>\ncontent ahead\n</Data 1102>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"a reference that is no entity", Workbook("<Data>a&bogus;b</Data>"),
         "<Workbook 0>\n<Data 1102>\ncontent ahead\nskip FF99\n"},
    });
}

// Text between siblings has no start tag to announce it, so the reader returns SsReaderContent in
// place of a tag and sets the pending flag. The caller may skip the text or simply ask again.
// White space alone between tags raises no such stop, as the break after <Row> shows.
TEST(XmlReaderTags, TextBetweenTagsIsContentAhead) {
    ReaderHarness reader(Workbook("<Row>\n  <Cell/>tail<Cell/>\n</Row>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    EXPECT_EQ(Describe(reader.Next()), "<Workbook 0>");
    EXPECT_EQ(Describe(reader.Next()), "<Row 1103>") << "white space alone is passed over silently";
    EXPECT_EQ(Describe(reader.Next()), "<Cell 1101>");
    EXPECT_EQ(Describe(reader.Next()), "</Cell 1101>");
    EXPECT_EQ(reader.Next().result, SsReaderContent);
    EXPECT_EQ(reader.Pending(), 1u);
    EXPECT_EQ(Describe(reader.Next()), "<Cell 1101>") << "the next read passes over the text";
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_EQ(Describe(reader.Next()), "</Cell 1101>");
    EXPECT_EQ(Describe(reader.Next()), "</Row 1103>");
}

// The skip covers the announced text alone. If it took the next element along, the read after it
// would return the end of b or of r instead of the start of b.
TEST(XmlReaderTags, SkipContentAfterContentAheadStopsAtTheNextTag) {
    ReaderHarness reader("<r><a/>tail<b>in b</b></r>");
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    (void)reader.Next();
    ASSERT_EQ(reader.Next().result, SsReaderContent);
    EXPECT_EQ(UTXMLSkipContent(reader.Reader()), SsReaderOk);
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_EQ(Describe(reader.Next()), "<b 0>");
}

// ---- content ------------------------------------------------------------------

struct PieceCase {
    // units is the length of the text, which is ASCII here, so bytes and UTF-16 units agree.
    // pieces lists the count that each read must report, in order.
    size_t units;
    std::vector<uint32_t> pieces;
};

// A text of exact multiples ends with a full piece: 1024 units give one read and not a second
// empty one, so the pending flag has to be cleared along with the last unit. An empty text still
// gives one read, of 0 units. 2500 splits as 1024, 1024 and 452.
TEST(XmlReaderContent, FillsPiecesOfTheCapacity) {
    const PieceCase cases[] = {{0, {0}},          {1, {1}},           {1023, {1023}},
                               {1024, {1024}},    {1025, {1024, 1}},  {2048, {1024, 1024}},
                               {2500, {1024, 1024, 452}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.units << " units");
        std::string text;
        // Running through the alphabet makes a lost, repeated or misplaced stretch visible, which
        // a single repeated letter would show only by its length.
        for (size_t i = 0; i < c.units; ++i) text += static_cast<char>('a' + i % 26);
        ReaderHarness reader(Workbook("<Data>" + text + "</Data>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        ASSERT_EQ(Describe(reader.Next()), "<Data 1102>");
        const ReadText read = reader.ReadAll();
        EXPECT_EQ(read.result, SsReaderOk);
        EXPECT_EQ(read.pieces, c.pieces);
        EXPECT_EQ(Utf8(read.text), text);
        EXPECT_EQ(reader.Pending(), 0u);
        EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
    }
}

// The read takes 1024 of 1500 units and leaves 476. The flag has to stay set so that the caller
// knows that the text goes on, and a skip from there must end exactly before the end tag.
TEST(XmlReaderContent, PendingStaysSetWhileMoreTextFollows) {
    ReaderHarness reader(Workbook("<Data>" + std::string(1500, 'q') + "</Data>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    SsChar16 buffer[1024];
    uint32_t count = 0;
    ASSERT_EQ(UTXMLReadContent(reader.Reader(), 1, buffer, 1024, &count), SsReaderOk);
    EXPECT_EQ(count, 1024u);
    EXPECT_EQ(reader.Pending(), 1u);
    // The scanners skip what the single read of a property left.
    EXPECT_EQ(UTXMLSkipContent(reader.Reader()), SsReaderOk);
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
}

// After 1023 letters one unit of the 1024 is free, and the character needs two. The first piece
// must stop at 1023 and the second hold the pair and the b, 3 units. The character is written raw
// and as hex and decimal references, since each form is decoded in its own manner.
TEST(XmlReaderContent, NeverSplitsASurrogatePair) {
    const std::string sushi = "\xF0\x9F\x8D\xA3";  // U+1F363
    for (const std::string& written : {sushi, std::string("&#x1F363;"), std::string("&#127843;")}) {
        SCOPED_TRACE(written);
        ReaderHarness reader(Workbook("<Data>" + std::string(1023, 'a') + written + "b</Data>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        const ReadText read = reader.ReadAll();
        EXPECT_EQ(read.pieces, (std::vector<uint32_t>{1023, 3}));
        EXPECT_EQ(read.text.substr(1023), u"\xD83C\xDF63" u"b");
    }
}

// The text has a reference, CDATA and two characters outside the BMP, so small buffers run out in
// the middle of each. At capacity 1 a surrogate pair cannot fit, and as no piece may exceed the
// capacity its halves have to arrive in two reads; joined together the text must still be right.
TEST(XmlReaderContent, SmallCapacitiesGiveTheSameText) {
    const std::string xml = Workbook("<Data>a&amp;b<![CDATA[<c>]]>\xF0\x9F\x8D\xA3&#x10000;d</Data>");
    for (uint32_t capacity : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        ReaderHarness reader(xml);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        const ReadText read = reader.ReadAll(capacity);
        EXPECT_EQ(read.result, SsReaderOk);
        EXPECT_EQ(read.text, u"a&b<c>\xD83C\xDF63\xD800\xDC00" u"d");
        for (uint32_t piece : read.pieces) EXPECT_LE(piece, capacity);
    }
}

// content is put into the document byte for byte, so it may hold markup and malformed UTF-8. text
// is what the reader must make of it, in UTF-16.
struct TextCase {
    const char* name;
    const char* content;
    const char16_t* text;
};

// Texts of ASCII runs between other characters and references, of every
// length, against pieces of every size from the smallest the short way
// takes: the same pieces either way, none past its capacity.
TEST(XmlReaderContent, MixedTextFillsEveryCapacityAlike) {
    // The same character run in its two forms: the bytes that go into the document and the UTF-16
    // units expected back.
    struct Part {
        const char* written;
        const char16_t* read;
    };
    const Part parts[] = {{"\xC3\xA9", u"\u00E9"},          {"\xE6\x97\xA5", u"\u65E5"},
                          {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"}, {"&amp;", u"&"},
                          {"&#10;", u"\n"},                    {"&#x1F363;", u"\xD83C\xDF63"},
                          {"\xEF\xBD\xB6", u"\uFF76"}};
    // Each ends with what the content loop must see to: a malformed
    // sequence, a CR, or nothing.
    const Part ends[] = {{"\xC3x", u"\uFFFDx"}, {"\r\nz", u"\nz"}, {"", u""}};
    std::string body;
    std::vector<std::u16string> texts;
    // Sixty texts of 24 runs each. The run length (i * 7 + k) % 19 goes from 0 to 18 and shifts
    // with both counters, and so does the choice of the part behind it. In text 0, run 3 has 21 %
    // 19 = 2 letters, "ab", followed by the "&amp;" part. Each part therefore meets runs of many
    // lengths, including none.
    for (int k = 0; k < 60; ++k) {
        std::string written;
        std::u16string expected;
        for (int i = 0; i < 24; ++i) {
            for (int j = 0; j < (i * 7 + k) % 19; ++j) {
                written += static_cast<char>('a' + j);
                expected += static_cast<char16_t>('a' + j);
            }
            const Part& part = parts[(i + k) % 7];
            written += part.written;
            expected += part.read;
        }
        written += ends[k % 3].written;
        expected += ends[k % 3].read;
        body += "<Cell><Data>" + written + "</Data></Cell>";
        texts.push_back(expected);
    }
    const std::string xml = Workbook("<Row>" + body + "</Row>");
    // Taking each size from 16 to 80 moves the point where a buffer fills through runs, references
    // and surrogate pairs alike. 1024 stands for the usual buffer.
    std::vector<uint32_t> capacities = {1024};
    for (uint32_t c = 16; c <= 80; ++c) capacities.push_back(c);
    for (uint32_t capacity : capacities) {
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        // One list for each way, gathered over all sixty texts. Comparing them at the end checks
        // that both ways cut the text at the same places, which equal text alone would not show.
        std::vector<uint32_t> pieces[2];
        for (int way = 0; way < 2; ++way) {
            ReaderHarness reader(xml);
            ASSERT_EQ(reader.Start(), SsReaderOk);
            if (way == 1) {
                ASSERT_EQ(UTXMLSetOption(reader.Reader(), 2, 0), SsReaderOk);
            }
            (void)reader.Next();
            (void)reader.Next();
            // Each round starts before <Cell> and ends behind </Cell>: the unchecked reads take
            // the Cell tags, and the checked ones the Data tags around the text.
            for (const std::u16string& text : texts) {
                (void)reader.Next();
                ASSERT_EQ(Describe(reader.Next()), "<Data 1102>");
                const ReadText read = reader.ReadAll(capacity);
                ASSERT_EQ(read.result, SsReaderOk);
                EXPECT_TRUE(read.text == text) << "way " << way;
                for (uint32_t piece : read.pieces) ASSERT_LE(piece, capacity);
                pieces[way].insert(pieces[way].end(), read.pieces.begin(), read.pieces.end());
                EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
                (void)reader.Next();
            }
        }
        EXPECT_EQ(pieces[0], pieces[1]);
    }
}

TEST(XmlReaderContent, DecodesReferencesCdataAndLineEnds) {
    // Points that are easy to break: in the CDATA case the section closes at the last "]]>", so
    // "]]" stays as text; a CR behind an LF is a line end of its own; a CR written as a reference
    // is kept. A cut-off sequence such as E2 82 gives one U+FFFD and leaves the next character
    // alone, while the encoded surrogate ED A0 80 gives three.
    const TextCase cases[] = {
        {"the five entities", "&lt;&gt;&amp;&apos;&quot;", u"<>&'\""},
        {"decimal and hex references", "&#65;&#x42;&#x00043;&#0000068;", u"ABCD"},
        {"a reference outside the BMP", "&#x1F363;", u"\xD83C\xDF63"},
        {"CDATA keeps markup characters", "a<![CDATA[<b>&amp;]]]]>c", u"a<b>&amp;]]c"},
        {"an empty CDATA section", "a<![CDATA[]]>b", u"ab"},
        {"CR LF and lone CR become LF", "a\r\nb\rc\n\rd", u"a\nb\nc\n\nd"},
        {"CR LF inside CDATA", "<![CDATA[a\r\nb]]>", u"a\nb"},
        {"a CR reference stays", "a&#13;&#10;b", u"a\r\nb"},
        {"']' and '>' alone", "a]b>c]]d", u"a]b>c]]d"},
        {"white space is content", "  x  ", u"  x  "},
        {"multi-byte UTF-8", "\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5", u"\u00E9\u20AC\u65E5"},
        {"malformed UTF-8 becomes U+FFFD", "a\xC3(b\xE2\x82" "c\xFF" "d\xED\xA0\x80", u"a\uFFFD(b\uFFFDc\uFFFDd\uFFFD\uFFFD\uFFFD"},
        {"other characters of the last BMP block", "\xEF\xBC\x88\xEF\xBF\xBD\xEF\xBF\xBC", u"\uFF08\uFFFD\uFFFC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderHarness reader(Workbook(std::string("<Data>") + c.content + "</Data>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        const ReadText read = reader.ReadAll();
        EXPECT_EQ(read.result, SsReaderOk);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
    }
}

TEST(XmlReaderContent, RichTextFlowsThroughUnregisteredChildren) {
    // Text is gathered through children without an identifier, whose tags do not appear in the
    // trace. A registered child stops it: the read ends before the child, which then comes as a
    // normal tag with its attributes and declarations intact. The text behind the child comes back
    // as content ahead, and if the stop was inside an unregistered child, that child's end tag
    // (</B 0>) is reported as well.
    ExpectWalks({
        {"html default namespace on Data",
         Workbook("<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>bold</B> and "
                  "<Font html:Color=\"#FF0000\">red <I><U>deep</U></I></Font><Sup/>.</ss:Data></Cell>"),
         "<Workbook 0>\n<Cell 1101>\n<Data 1102>\ntext \"bold and red deep.\"\n</Data 1102>\n</Cell 1101>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"html namespace declared on each Font",
         Workbook("<Data><Font xmlns=\"http://www.w3.org/TR/REC-html40\">a</Font><Font "
                  "xmlns=\"http://www.w3.org/TR/REC-html40\">b</Font></Data>"),
         "<Workbook 0>\n<Data 1102>\ntext \"ab\"\n</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
        {"html: prefixed runs", Workbook("<Data><html:B>x</html:B><html:S>y</html:S></Data>"),
         "<Workbook 0>\n<Data 1102>\ntext \"xy\"\n</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
        {"a registered child ends the content", Workbook("<Data>ab<x:Row/>cd</Data>"),
         "<Workbook 0>\n<Data 1102>\ntext \"ab\"\n<Row 1103>\n</Row 1103>\ncontent ahead\n</Data 1102>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"a registered child's attributes and declarations survive the stop",
         Workbook("<Data>ab<Worksheet ss:Name=\"n\" xmlns:q=\"urn:schemas-microsoft-com:office:spreadsheet\">"
                  "<q:Row/></Worksheet>cd</Data>"),
         "<Workbook 0>\n<Data 1102>\ntext \"ab\"\n<Worksheet 1105 Name=\"n\">\n<Row 1103>\n</Row 1103>\n</Worksheet 1105>\n"
         "content ahead\n</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
        {"a registered child inside an html run", Workbook("<Data><html:B>ab<Row/>c</html:B>d</Data>"),
         "<Workbook 0>\n<Data 1102>\ntext \"ab\"\n<Row 1103>\n</Row 1103>\ncontent ahead\n</B 0>\ncontent ahead\n"
         "</Data 1102>\n</Workbook 0>\nresult FF9B\n"},
    },
                true);
}

// The first case has text behind the empty element. It belongs to Cell, so a read on Data must not
// reach for it even with the flag set: it returns one piece of 0 units, clears the flag and leaves
// the end tag of Data as the next thing to read.
TEST(XmlReaderContent, EmptyElementsHaveNoContent) {
    const char* cases[] = {"<Data/>   text after", "<Data></Data>", "<Data/>"};
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        ReaderHarness reader(Workbook(std::string("<Cell>") + body + "</Cell>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        EXPECT_EQ(Describe(reader.Next()), "<Data 1102>");
        reader.SetPending(1);  // as a caller that is unsure would leave it
        const ReadText read = reader.ReadAll();
        EXPECT_EQ(read.result, SsReaderOk);
        EXPECT_EQ(read.pieces, std::vector<uint32_t>{0});
        EXPECT_EQ(reader.Pending(), 0u);
        EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
    }
}

// Skipping uses up the content. A read after it must succeed with 0 units rather than fail or run
// on into what follows, and the end tag must still be there to be read.
TEST(XmlReaderContent, NothingToReadAfterTheContentWasSkipped) {
    ReaderHarness reader(Workbook("<Data>abc</Data>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    EXPECT_EQ(UTXMLSkipContent(reader.Reader()), SsReaderOk);
    const ReadText read = reader.ReadAll();
    EXPECT_EQ(read.result, SsReaderOk);
    EXPECT_EQ(read.pieces, std::vector<uint32_t>{0});
    EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
}

TEST(XmlReaderContent, LongTextCrossesEveryBlockBoundary) {
    // Three-byte characters and references against 256 KiB blocks: some
    // character or reference straddles each boundary.
    std::string written;
    std::u16string expected;
    // One round writes 11 bytes, and each seventh adds a CDATA section of 13, so the pattern
    // repeats after 90 bytes. That does not divide the block size, so the boundaries fall at
    // different points of the pattern. The total of 1200000 bytes crosses four boundaries.
    for (int i = 0; written.size() < 1200000; ++i) {
        written += "\xE6\x97\xA5&amp;x\r\n";
        expected += u"\u65E5&x\n";
        if (i % 7 == 0) {
            // The section holds a single ']' right before its own "]]>", so three brackets stand
            // in a row and only the first is text.
            written += "<![CDATA[]]]>";
            expected += u"]";
        }
    }
    // 4093 is odd and does not divide the block size, so the ends of host reads drift against the
    // blocks.
    for (uint64_t piece : {uint64_t{1} << 40, uint64_t{4093}}) {
        SCOPED_TRACE(testing::Message() << "host reads of " << piece);
        MemoryFileOptions options;
        options.maxPiece = piece;
        ReaderHarness reader(Workbook("<Data>" + written + "</Data>"), options);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        const ReadText read = reader.ReadAll();
        EXPECT_EQ(read.result, SsReaderOk);
        // Compared as a plain truth value, so a mismatch does not print several hundred thousand
        // characters. The size check beside it still tells whether text was lost or added.
        EXPECT_TRUE(read.text == expected);
        EXPECT_EQ(read.text.size(), expected.size());
        EXPECT_EQ(Describe(reader.Next()), "</Data 1102>");
    }
}

// ---- attributes -----------------------------------------------------------------

TEST(XmlReaderAttributes, TagsSeenBeforeReadTheSame) {
    // Each case repeats a tag exactly or with a small change in the value, the quotes, the ending,
    // an added attribute or the scope around it. A tag matched by too few of its bytes would
    // return the value of an earlier one. In the scope that binds ss to another namespace the
    // identical bytes have to give no Name. In the last case the document ends before the closing
    // '>', so a match on the bytes that are there must not pass for a whole tag.
    ExpectWalks({
        {"the same tag again, and tags a byte apart",
         Workbook("<Row ss:Name=\"ab\"/><Row ss:Name=\"ac\"/><Row ss:Name=\"ab\"/><Row ss:Name='ab'/>"
                  "<Row ss:Name=\"ab\"></Row><Row ss:Name=\"ab\" ss:Index=\"1\"/><Row ss:Name=\"ab\"/>"),
         "<Workbook 0>\n<Row 1103 Name=\"ab\">\n</Row 1103>\n<Row 1103 Name=\"ac\">\n</Row 1103>\n"
         "<Row 1103 Name=\"ab\">\n</Row 1103>\n<Row 1103 Name=\"ab\">\n</Row 1103>\n<Row 1103 Name=\"ab\">\n"
         "</Row 1103>\n<Row 1103 Name=\"ab\">\n</Row 1103>\n<Row 1103 Name=\"ab\">\n</Row 1103>\n"
         "</Workbook 0>\nresult FF9B\n"},
        {"a '>' inside a value", Workbook("<Row ss:Name=\"a>b\"/><Row ss:Name=\"a>b\"/><Row ss:Name=\"a>c\"/>"),
         "<Workbook 0>\n<Row 1103 Name=\"a>b\">\n</Row 1103>\n<Row 1103 Name=\"a>b\">\n</Row 1103>\n"
         "<Row 1103 Name=\"a>c\">\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"the same tag at two depths, and in a scope that binds the prefix apart",
         Workbook("<Row ss:Name=\"x\"><Row ss:Name=\"x\"/></Row><g xmlns:ss=\"urn:other\"><Row ss:Name=\"x\"/></g>"
                  "<Row ss:Name=\"x\"/>"),
         "<Workbook 0>\n<Row 1103 Name=\"x\">\n<Row 1103 Name=\"x\">\n</Row 1103>\n</Row 1103>\n<g 0>\n"
         "<Row 1103>\n</Row 1103>\n</g 0>\n<Row 1103 Name=\"x\">\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"a tag too long to be kept whole",
         Workbook("<Row ss:Name=\"abcdefghijklmnopqrstuvwxyz0123456789\"/><Row ss:Name=\"abcdefghijklmnopqrstuvwxyz0123456789\"/>"),
         "<Workbook 0>\n<Row 1103 Name=\"abcdefghijklmnopqrstuvwxyz0123456789\">\n</Row 1103>\n"
         "<Row 1103 Name=\"abcdefghijklmnopqrstuvwxyz0123456789\">\n</Row 1103>\n</Workbook 0>\nresult FF9B\n"},
        {"the same tag, cut by the end of the document",
         std::string("<Workbook xmlns=\"") + Ss + "\" xmlns:ss=\"" + Ss + "\"><Row ss:Name=\"ab\"/><Row ss:Name=\"ab\"",
         "<Workbook 0>\n<Row 1103 Name=\"ab\">\n</Row 1103>\nresult FF99\n"},
    });

    // Repeated tags of every length against 256 KiB blocks: one of them
    // straddles each boundary at each offset.
    std::string body;
    // The expected values in document order. Each name is ASCII, so widening byte by byte gives
    // its UTF-16 form.
    std::vector<std::u16string> names;
    for (int i = 0; body.size() < 600000; ++i) {
        // Lengths 0 to 12 make tags of 17 to 29 bytes. Thirteen in a row take 299 bytes, an odd
        // number that drifts against blocks and host reads.
        const std::string name(static_cast<size_t>(i % 13), 'v');
        body += "<Row ss:Name=\"" + name + "\"/>";
        names.emplace_back(name.begin(), name.end());
    }
    for (uint64_t piece : {uint64_t{1} << 40, uint64_t{4093}}) {
        SCOPED_TRACE(testing::Message() << "host reads of " << piece);
        MemoryFileOptions options;
        options.maxPiece = piece;
        ReaderHarness reader(Workbook(body), options);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        // ASSERT ends the test at the first wrong tag. Once one is off, those behind it would fail
        // as well and bury the cause.
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(Describe(reader.Next()), "<Row 1103>") << "tag " << i;
            ASSERT_EQ(reader.Attribute(SpreadsheetAttributes, "Name"), names[i]) << "tag " << i;
            ASSERT_EQ(Describe(reader.Next()), "</Row 1103>") << "tag " << i;
        }
        EXPECT_EQ(Describe(reader.Next()), "</Workbook 0>");
    }
}

TEST(XmlReaderAttributes, FindsPrefixedAndUnprefixedUnderTheAttributeNamespace) {
    // space is the attribute namespace number that the lookup asks for, and an empty value means
    // that the attribute must not be found.
    struct Case {
        const char* element;
        uint32_t space;
        const char* name;
        std::optional<std::u16string> value;
    };
    // An attribute without a prefix is looked up under the namespace of its element, whether that
    // comes from the default or from a prefix. This is why dt on o:Prop is not found under 201 but
    // dt:dt is. The spreadsheet and excel namespaces both answer to 200. A declaration such as
    // xmlns:Name is no attribute, even though its local part matches.
    const Case cases[] = {
        {"<Worksheet ss:Name=\"prefixed\"/>", 200, "Name", u"prefixed"},
        {"<Worksheet Name=\"unprefixed\"/>", 200, "Name", u"unprefixed"},
        {"<ss:Worksheet Name=\"unprefixed on prefixed\"/>", 200, "Name", u"unprefixed on prefixed"},
        {"<x:Header x:Data=\"excel\"/>", 200, "Data", u"excel"},
        {"<Worksheet x:Name=\"excel attribute\"/>", 200, "Name", u"excel attribute"},
        {"<Worksheet ss:Name=\"s\"/>", 201, "Name", std::nullopt},
        {"<Worksheet html:Name=\"html\"/>", 200, "Name", std::nullopt},
        {"<Worksheet zz:Name=\"unbound\"/>", 200, "Name", std::nullopt},
        {"<Worksheet ss:Names=\"longer\"/>", 200, "Name", std::nullopt},
        {"<o:Prop xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\" dt:dt=\"float\"/>", 201, "dt", u"float"},
        {"<o:Prop dt=\"office\"/>", 201, "dt", std::nullopt},
        {"<html:B Name=\"no\"/>", 200, "Name", std::nullopt},
        {"<Worksheet xmlns:Name=\"urn:schemas-microsoft-com:office:spreadsheet\"/>", 200, "Name", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        ReaderHarness reader(Workbook(c.element));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        ASSERT_EQ(reader.Next().result, SsReaderOk);
        const SsChar16* value = nullptr;
        // Starts at a value that no case expects, so a failed lookup that leaves the count
        // untouched is caught by the check for 0.
        uint32_t count = 77;
        const uint16_t found = UTXMLGetAttribute(reader.Reader(), c.space, c.name, &value, &count);
        if (c.value) {
            EXPECT_EQ(found, SsReaderOk);
            EXPECT_EQ(std::u16string(value, count), *c.value);
            EXPECT_EQ(value[count], 0) << "values are NUL-terminated";
        } else {
            EXPECT_NE(found, SsReaderOk);
            EXPECT_EQ(count, 0u);
        }
    }
}

// Attribute names seen before in the same document take a shortcut; what
// they find, and what is malformed, must not change.
TEST(XmlReaderAttributes, NamesSeenBeforeReadTheSame) {
    ReaderHarness reader(Workbook(
        "<Worksheet ss:Name=\"a\"/><Worksheet ss:Names=\"b\"/><Worksheet ss:Na=\"c\" ss:Name=\"d\"/>"
        "<Worksheet Name=\"e\"/><Worksheet ss:Name=\"f\"/><Worksheet html:Name=\"g\"/><Worksheet ss:Name=\"h\"/>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    // One entry for each Worksheet in order. Names, Na and html:Name lie between the matching
    // ones, so a remembered name has to be told apart by its whole length and by its prefix. The
    // third element holds Na as well and must still give the d of Name.
    const std::optional<std::u16string> expected[] = {u"a", std::nullopt, u"d", u"e", u"f", std::nullopt, u"h"};
    // Two reads for each element: the start tag, where the attribute is looked up, and the end tag
    // that the reader makes up for it.
    for (const auto& value : expected) {
        ASSERT_EQ(reader.Next().result, SsReaderOk);
        EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Name"), value);
        ASSERT_EQ(reader.Next().result, SsReaderOk);
    }

    // The first element is correct and makes the name known; the second breaks a rule with that
    // known name. In the last case the prefix s is declared behind its use on the same tag, so
    // duplicates can be judged only once all declarations of the tag are known.
    const WalkCase malformed[] = {
        {"a repeated name", Workbook("<Worksheet ss:Name=\"a\"/><Worksheet ss:Name=\"a\" ss:Name=\"b\"/>"), ""},
        {"a second colon behind a seen name", Workbook("<Worksheet ss:Name=\"a\"/><Worksheet ss:Name:x=\"b\"/>"), ""},
        {"the same expanded name", Workbook("<Worksheet ss:Name=\"a\"/><Worksheet ss:Name=\"a\" Name=\"b\" s:Name=\"c\" "
                                            "xmlns:s=\"urn:schemas-microsoft-com:office:spreadsheet\"/>"), ""},
    };
    for (const auto& c : malformed) {
        SCOPED_TRACE(c.name);
        ReaderHarness bad(c.xml);
        ASSERT_EQ(bad.Start(), SsReaderOk);
        // The three good reads are the Workbook start, the first Worksheet and its end. The fourth
        // meets the bad tag, which must fail as a whole before any of its attributes can be asked
        // for.
        EXPECT_EQ(bad.Next().result, SsReaderOk);
        EXPECT_EQ(bad.Next().result, SsReaderOk);
        EXPECT_EQ(bad.Next().result, SsReaderOk);
        EXPECT_EQ(bad.Next().result, SsReaderMalformed);
    }

    // Names seen before, repeated on one tag: short or long, whatever the
    // quotes, the value or the white space, they are refused.
    const WalkCase repeated[] = {
        {"two bytes, both quotes", Workbook("<Row ab=\"1\"/><Row ab='1'/><Row ab=\"1\" ab='2'/>"), ""},
        {"one byte", Workbook("<Row a=\"1\"/><Row a=\"2\"/><Row a=\"1\" a=\"3\"/>"), ""},
        {"three bytes", Workbook("<Row abc=\"1\"/><Row abc='1'/><Row abc=\"1\" abc='2'/>"), ""},
        {"a later value with a reference", Workbook("<Row ss:Index=\"1\"/><Row ss:Index=\"1\"/>"
                                                     "<Row ss:Index=\"1\" ss:Index=\"&amp;\"/>"), ""},
        {"sixteen bytes", Workbook("<Row ss:AutoFitHeight=\"0\"/><Row ss:AutoFitHeight=\"0\"/>"
                                   "<Row ss:AutoFitHeight=\"0\" ss:AutoFitHeight=\"1\"/>"), ""},
        {"a value with no name before it", Workbook("<Row ss:Index=\"1\"/><Row ss:Index=\"1\"/>"
                                                     "<Row ss:Index=\"1\" =\"2\"/>"), ""},
        {"the same name behind a line break", Workbook("<Row ss:Index=\"1\"/><Row ss:Index=\"1\"/>"
                                                        "<Row ss:Index=\"1\"\n ss:Index=\"2\"/>"), ""},
    };
    // The same expanded name under two prefixes, each name seen before.
    {
        ReaderHarness bad(Workbook("<g xmlns:s=\"urn:schemas-microsoft-com:office:spreadsheet\"><Row ss:Index=\"1\"/>"
                                   "<Row s:Index=\"1\"/><Row ss:Index=\"1\" s:Index=\"2\"/></g>"));
        ASSERT_EQ(bad.Start(), SsReaderOk);
        // The six good reads are the starts of Workbook and g, then start and end of the two
        // correct rows. Taken alone, ss:Index and s:Index are both valid; together on the third
        // row they are the same attribute.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(bad.Next().result, SsReaderOk) << "tag " << i;
        EXPECT_EQ(bad.Next().result, SsReaderMalformed);
    }
    for (const auto& c : repeated) {
        SCOPED_TRACE(c.name);
        ReaderHarness bad(c.xml);
        ASSERT_EQ(bad.Start(), SsReaderOk);
        EXPECT_EQ(bad.Next().result, SsReaderOk);
        // Start and end of the two correct rows, behind the Workbook tag read above. The second
        // row is there so that the name has already been met again before the bad tag comes.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(bad.Next().result, SsReaderOk) << "tag " << i;
        EXPECT_EQ(bad.Next().result, SsReaderMalformed);
    }
}

TEST(XmlReaderAttributes, NormalisesValuesAsXmlSays) {
    // Literal tab, LF and CR each turn into a space, and CR LF into one space, because line ends
    // are folded before attribute values are normalised. Characters written as references escape
    // this and stay as they are, which is how a cell value can hold a real line break.
    const TextCase cases[] = {
        {"references", "a&lt;&amp;&#65;&#x1F363;", u"a<&A\xD83C\xDF63"},
        {"literal white space becomes spaces", "a\tb\nc\rd", u"a b c d"},
        {"CR LF is one space", "a\r\nb", u"a b"},
        {"referenced white space stays", "a&#10;b&#9;c&#13;d", u"a\nb\tc\rd"},
        {"the other quote", "it's", u"it's"},
        {"empty", "", u""},
        {"non-ASCII", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderHarness reader(Workbook(std::string("<Worksheet ss:Name=\"") + c.content + "\"/>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        (void)reader.Next();
        (void)reader.Next();
        EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Name"), std::u16string(c.text));
    }
}

// Three lookups run before anything is compared. The pointer for Name has to survive the lookup of
// Data behind it, so a caller may collect several values of one tag first and use them afterwards.
// The reference in the second value makes it one that has to be decoded.
TEST(XmlReaderAttributes, ValuesStayValidTogether) {
    ReaderHarness reader(Workbook("<x:Header x:Data=\"first\" ss:Name=\"second&amp;\"/>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    const SsChar16* data = nullptr;
    const SsChar16* name = nullptr;
    uint32_t dataUnits = 0, nameUnits = 0;
    ASSERT_EQ(UTXMLGetAttribute(reader.Reader(), 200, "Data", &data, &dataUnits), SsReaderOk);
    ASSERT_EQ(UTXMLGetAttribute(reader.Reader(), 200, "Name", &name, &nameUnits), SsReaderOk);
    ASSERT_EQ(UTXMLGetAttribute(reader.Reader(), 200, "Data", &data, &dataUnits), SsReaderOk);
    EXPECT_EQ(std::u16string(data, dataUnits), u"first");
    EXPECT_EQ(std::u16string(name, nameUnits), u"second&");
}

// Values belong to the current start tag. Reading the content moves the reader off that tag, and a
// lookup must then find nothing instead of returning the old value.
TEST(XmlReaderAttributes, AreGoneOnceTheReaderMovesOn) {
    ReaderHarness reader(Workbook("<Worksheet ss:Name=\"S\">text</Worksheet>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Name"), u"S");
    (void)reader.ReadAll();
    EXPECT_EQ(reader.Attribute(SpreadsheetAttributes, "Name"), std::nullopt);
}

// ---- skipping -----------------------------------------------------------------------

TEST(XmlReaderSkipTag, PassesOverTheWholeElement) {
    // A second, empty Styles lies inside the one being skipped. Stopping at the first end tag of
    // that name would leave the reader inside the outer element, so the skip has to go by the
    // element itself. The text inside must be passed over too, without leaving the pending flag
    // set.
    ReaderHarness reader(Workbook("<Styles><Style><Font/>x<Data>hidden</Data></Style><Styles/></Styles><Data>seen</Data>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadTag styles = reader.Next();
    ASSERT_EQ(Describe(styles), "<Styles 1106>");
    EXPECT_EQ(UTXMLSkipTag(reader.Reader(), styles.info), SsReaderOk);
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_EQ(Describe(reader.Next()), "<Data 1102>");
    EXPECT_EQ(reader.ReadAll().text, u"seen");
}

// The start tag of <Styles/> has been returned but its end tag has not. The skip has to use up
// that end tag, otherwise the next read would return </Styles> instead of the row.
TEST(XmlReaderSkipTag, TakesThePendingEndOfAnEmptyElement) {
    ReaderHarness reader(Workbook("<Styles/><Row/>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadTag styles = reader.Next();
    EXPECT_EQ(UTXMLSkipTag(reader.Reader(), styles.info), SsReaderOk);
    EXPECT_EQ(Describe(reader.Next()), "<Row 1103>");
}

// Three tags that name no open element: a start whose element has closed, an end tag, and a record
// filled with 0xA5. Each skip must be refused without moving the reader or putting it into a
// failed state, since the last read still has to return the row.
TEST(XmlReaderSkipTag, IgnoresATagThatNamesNoOpenElement) {
    ReaderHarness reader(Workbook("<Styles></Styles><Row/>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    const ReadTag styles = reader.Next();
    const ReadTag end = reader.Next();
    EXPECT_NE(UTXMLSkipTag(reader.Reader(), styles.info), SsReaderOk) << "already closed";
    EXPECT_NE(UTXMLSkipTag(reader.Reader(), end.info), SsReaderOk) << "an end tag";
    TagInfo garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    EXPECT_NE(UTXMLSkipTag(reader.Reader(), garbage), SsReaderOk);
    EXPECT_EQ(Describe(reader.Next()), "<Row 1103>");
}

// ---- memory -------------------------------------------------------------------------

SsHeapCounts Counts() {
    // The counters run on over the whole process, so the tests compare differences between two
    // calls and not the values themselves.
    SsHeapCounts counts{};
    SsHeapGetCounts(&counts);
    return counts;
}

TEST(XmlReaderHeap, StartFailsCleanlyAtEachAllocation) {
    const std::string xml = Workbook("<Data>x</Data>");
    int failedStarts = 0;
    // Each round lets one more allocation succeed before the failure, until Start gets through. 64
    // is only a bound to end the loop.
    for (uint64_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        const SsHeapCounts before = Counts();
        uint16_t started = 0;
        {
            ReaderHarness reader(xml);
            // Armed after the harness was built and disarmed right behind Start, so the failure
            // can hit nothing but the allocations of Start itself.
            SsHeapFailAfter(n, 1);
            started = reader.Start();
            SsHeapFailAfter(0, 0);
            if (started == SsReaderOk) {
                // The first start that succeeds is also read to its end, with the failures of the
                // earlier rounds behind it.
                EXPECT_EQ(reader.Walk(), "<Workbook 0>\n<Data 1102>\ntext \"x\"\n</Data 1102>\n</Workbook 0>\nresult FF9B\n");
            } else {
                // Running out of memory is reported as a limit and not as a malformed document or
                // an I/O error.
                EXPECT_EQ(started, SsReaderLimit);
                ++failedStarts;
            }
        }
        // Taken after the harness has gone out of scope, so whatever its destructor gives back is
        // included. A start that failed halfway must have freed what it had already taken.
        const SsHeapCounts after = Counts();
        EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees) << "every allocation freed";
        // A success means that n has passed the last allocation of Start, so further rounds would
        // repeat this one.
        if (started == SsReaderOk) break;
    }
    // Guards the test itself: with no failed start the loop would have shown nothing. Two failures
    // mean that Start was stopped at two separate allocations.
    EXPECT_GE(failedStarts, 2);
}

// The counts begin after Start, so what it sets up is not included. The body has namespace
// declarations, rich text, references, CDATA and texts of 0 to 1499 units, some longer than one
// buffer, and none of them may lead to an allocation or a free while reading.
TEST(XmlReaderHeap, ReadingAllocatesNothing) {
    std::string body;
    for (int i = 0; i < 3000; ++i) {
        body += "<Row><Cell ss:StyleID=\"s1\"><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">"
                "<B>b</B>&amp;<![CDATA[c]]></ss:Data></Cell><Cell><Data>" + std::string(i % 1500, 'z') +
                "</Data></Cell></Row>\n";
    }
    ReaderHarness reader(Workbook("<Worksheet ss:Name=\"S\"><Table>" + body + "</Table></Worksheet>"));
    ASSERT_EQ(reader.Start(), SsReaderOk);
    const SsHeapCounts before = Counts();
    const std::string trace = reader.Walk();
    const SsHeapCounts after = Counts();
    // "result FF9B" and its line break are 12 characters. Without this check, a walk that broke
    // off early would pass for one that needs no memory.
    EXPECT_EQ(trace.substr(trace.size() - 12), "result FF9B\n");
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(after.frees, before.frees);
}

TEST(XmlReaderHeap, RestartWithoutEndReleasesTheFirstDocument) {
    const SsHeapCounts before = Counts();
    {
        ReaderHarness reader(Workbook("<Row/>"));
        ASSERT_EQ(reader.Start(), SsReaderOk);
        // The first document is still open here. The second start has to free its memory before
        // taking new, or the totals compared at the end would differ.
        ASSERT_EQ(reader.Start(), SsReaderOk) << "a second section start on the same block";
        EXPECT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk);
        EXPECT_EQ(UTXMLDeInit(reader.Reader()), SsReaderOk) << "ending twice is harmless";
    }
    // All zero bytes stand for a block on which no start was ever made, and ending it must succeed
    // without freeing anything.
    ProcBlock zeroed{};
    EXPECT_EQ(UTXMLDeInit(zeroed.ReaderContext), SsReaderOk) << "a block that never started";
    const SsHeapCounts after = Counts();
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

// A block that never started, and a copy of a started one's working area
// (which must not reach the original's memory).
TEST(XmlReaderHeap, CallsOnABlockThatNeverStartedFailSafely) {
    ReaderHarness started(Workbook("<Row/>"));
    ASSERT_EQ(started.Start(), SsReaderOk);
    ProcBlock copied{};
    // A byte copy of a live working area carries the original's contents at another address.
    // Accepting it would let two blocks use, and later free, the same memory.
    std::memcpy(copied.ReaderContext, started.Reader(), SsReaderContextBytes);
    for (const bool copy : {false, true}) {
        ProcBlock zeroed{};
        ProcBlock& proc = copy ? copied : zeroed;
        void* R = proc.ReaderContext;
        TagInfo tag{};
        const SsChar16* text = nullptr;
        // Set to a value other than 0, so the check below shows that a refused read still reports
        // no text.
        uint32_t count = 9;
        EXPECT_NE(UTXMLReadNextTag(R, &tag, &text), SsReaderOk) << copy;
        EXPECT_NE(UTXMLReadContent(R, 1, nullptr, 0, &count), SsReaderOk) << copy;
        EXPECT_EQ(count, 0u);
        EXPECT_NE(UTXMLSkipContent(R), SsReaderOk) << copy;
        EXPECT_NE(UTXMLGetAttribute(R, 200, "Name", &text, &count), SsReaderOk) << copy;
        EXPECT_NE(UTXMLSkipTag(R, tag), SsReaderOk) << copy;
        EXPECT_NE(UTXMLGetStateInfo(R, &proc), SsReaderOk) << copy;
        EXPECT_NE(UTXMLRestoreStateInfo(R, &proc), SsReaderOk) << copy;
        EXPECT_NE(UTXMLAddTagMap(R, Ss, 100, 200, nullptr, 0), SsReaderOk) << copy;
        // Ending is the one call here that succeeds. On the copy it must leave the original's
        // memory in place, which the read behind the loop confirms by going on with the started
        // reader.
        EXPECT_EQ(UTXMLDeInit(R), SsReaderOk) << copy;
    }
    EXPECT_EQ(Describe(started.Next()), "<Workbook 0>") << "the original reads on";
}

TEST(XmlReaderTagMaps, LateRegistrationIsRefusedAndOptionsAreHarmless) {
    ReaderHarness reader(Workbook("<Row/>"));
    ASSERT_EQ(reader.Start(false, 1), SsReaderOk);
    // The second entry has a null name and is included in the count of 2. The test below passes a
    // table without such an entry, so both forms must be accepted.
    static constexpr TagMapEntry Rows[] = {{7, 0, "Row"}, {8, 0, nullptr}};
    EXPECT_EQ(UTXMLAddTagMap(reader.Reader(), Ss, 100, 200, Rows, 2), SsReaderOk);
    EXPECT_NE(UTXMLSetOption(reader.Reader(), 3, 1), SsReaderOk) << "unknown options are refused, not fatal";
    (void)reader.Next();
    // Once a tag has been read the set of maps is closed. The refusal must not harm the maps
    // already there: the next tag still gets 7 from the table registered before reading began.
    EXPECT_NE(UTXMLAddTagMap(reader.Reader(), "urn:late", 1, 2, Rows, 2), SsReaderOk);
    EXPECT_EQ(Describe(reader.Next()), "<Row 7>");
}

TEST(XmlReaderTagMaps, SixteenRegistrationsAreKept) {
    static constexpr TagMapEntry Rows[] = {{9, 0, "Row"}};
    std::vector<std::string> uris;
    // One URI more than can be registered. The document uses the first sixteen, and the last
    // serves only for the refusal.
    for (int i = 0; i < 17; ++i) uris.push_back("urn:n" + std::to_string(i));
    std::string body;
    for (int i = 0; i < 16; ++i) body += "<Row xmlns=\"" + uris[i] + "\"/>";
    ReaderHarness reader("<r>" + body + "</r>");
    ASSERT_EQ(reader.Start(false), SsReaderOk);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(UTXMLAddTagMap(reader.Reader(), uris[i].c_str(), 1, 2, Rows, 1), SsReaderOk) << i;
    }
    EXPECT_NE(UTXMLAddTagMap(reader.Reader(), uris[16].c_str(), 1, 2, Rows, 1), SsReaderOk);
    (void)reader.Next();
    // Each row declares its own default namespace, so the number 9 for all sixteen shows that
    // every registration was kept and that the refused one displaced none.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Describe(reader.Next()), "<Row 9>") << i;
        (void)reader.Next();
    }
}

TEST(XmlReaderTagMaps, ReadsTheSameWithoutTheOption) {
    // The text holds a control character both as a raw byte and as a reference, the kind of
    // content where a difference between the two set-ups could show.
    const std::string xml = Workbook("<Worksheet ss:Name=\"S\"><Data>a\x01&#7;</Data></Worksheet>");
    ReaderHarness with(xml);
    ASSERT_EQ(with.Start(), SsReaderOk);
    ReaderHarness without(xml);
    // Does by hand what Start does for the other reader, but sets no option. The walks must agree,
    // so a caller that leaves the option out reads the same tags and text.
    ASSERT_EQ(UTXMLInit(without.Reader(), without.File().Handle()), SsReaderOk);
    RegisterWorkbook(without.Reader());
    EXPECT_EQ(without.Walk(), with.Walk());
}

// Separate blocks share nothing: readers interleaved call by call, and
// readers on threads of their own, read exactly what each reads alone.
TEST(XmlReaderIsolation, SeparateReadersShareNothing) {
    std::vector<std::string> documents;
    for (int d = 0; d < 4; ++d) {
        std::string body;
        // The documents have 500, 1000, 1500 and 2000 rows, so the readers finish at different
        // times and the longer ones read on beside others that are done. The document number in
        // each text shows at once if bytes of one turn up in another.
        for (int i = 0; i < 500 * (d + 1); ++i) {
            body += "<Row><Cell><Data>" + std::to_string(d) + "-" + std::to_string(i) + "</Data></Cell></Row>";
        }
        documents.push_back(Workbook("<Worksheet ss:Name=\"S" + std::to_string(d) + "\"><Table>" + body +
                                     "</Table></Worksheet>"));
    }
    std::vector<std::string> alone;
    for (const auto& xml : documents) alone.push_back(WalkOf(xml, true));

    std::vector<std::unique_ptr<ReaderHarness>> readers;
    for (const auto& xml : documents) {
        readers.push_back(std::make_unique<ReaderHarness>(xml));
        ASSERT_EQ(readers.back()->Start(), SsReaderOk);
    }
    std::vector<std::string> interleaved(documents.size());
    std::vector<bool> done(documents.size(), false);
    // One tag and its text from each reader in turn, so between two calls on one reader there are
    // calls on the others. live counts the readers that have not yet ended and stops the loop when
    // the last one has.
    for (size_t live = documents.size(); live > 0;) {
        for (size_t d = 0; d < readers.size(); ++d) {
            if (done[d]) continue;
            const ReadTag tag = readers[d]->NextSkipping();
            if (tag.result != SsReaderOk) {
                interleaved[d] += "result " + Hex(tag.result) + "\n";
                done[d] = true;
                --live;
                continue;
            }
            interleaved[d] += Describe(tag) + "\n";
            if (!tag.end) interleaved[d] += Utf8(readers[d]->ReadAll().text) + "\n";
        }
    }
    // Sized in advance, so each thread writes to an element of its own and the vector does not
    // move while they run.
    std::vector<std::string> threaded(documents.size());
    std::vector<std::thread> threads;
    for (size_t d = 0; d < documents.size(); ++d) {
        // d is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because all threads are joined before documents and
        // threaded go away.
        threads.emplace_back([&, d] { threaded[d] = WalkOf(documents[d], true); });
    }
    for (auto& thread : threads) thread.join();
    for (size_t d = 0; d < documents.size(); ++d) {
        SCOPED_TRACE(testing::Message() << "document " << d);
        EXPECT_TRUE(threaded[d] == alone[d]);
        ReaderHarness one(documents[d]);
        ASSERT_EQ(one.Start(), SsReaderOk);
        std::string expected;
        // The interleaved traces have a simpler layout than those of Walk, so the expected text is
        // built here by a single reader with the same calls in the same order.
        for (;;) {
            const ReadTag tag = one.NextSkipping();
            if (tag.result != SsReaderOk) {
                expected += "result " + Hex(tag.result) + "\n";
                break;
            }
            expected += Describe(tag) + "\n";
            if (!tag.end) expected += Utf8(one.ReadAll().text) + "\n";
        }
        EXPECT_TRUE(interleaved[d] == expected);
    }
}

}  // namespace
}  // namespace sheetstream::test
