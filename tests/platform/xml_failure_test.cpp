// How documents end: each well-formedness failure, each resource limit, a
// failing host file, and the rule that an ended reader keeps its answer.
#include <gtest/gtest.h>

#include <string>

#include "reader_harness.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// How a walk of the document ended ("result FF9B"): the last tag read
// answered the code, or a content read or skip did ("content FF99").
std::string Ending(const std::string& bytes, MemoryFileOptions file = {}) {
    ReaderHarness reader(bytes, file);
    const uint16_t started = reader.Start();
    // An init failure keeps its own prefix, so a caller can tell a document refused before the
    // walk ("init FF97") from one that failed during it ("result FF97").
    if (started != SsReaderOk) return "init " + Hex(started);
    std::string trace = reader.Walk();
    // The trace ends each line with a newline. Dropping the last one makes the search below find
    // the break before the final line, not the one after it.
    trace.pop_back();
    // With a one-line trace rfind answers npos, and npos + 1 wraps to 0, so the whole trace is
    // taken as the last line.
    std::string last = trace.substr(trace.rfind('\n') + 1);
    // rfind with position 0 tests for a prefix. The four hex digits at the end are kept, so
    // "content FF99" becomes "result FF99" and the tests need not know which call met the failure.
    if (last.rfind("skip ", 0) == 0 || last.rfind("content ", 0) == 0) last = "result " + last.substr(last.size() - 4);
    return last;
}

// The reason the report gives once a walk of the document has ended.
uint16_t ReasonOf(const std::string& bytes) {
    ReaderHarness reader(bytes);
    // A document that fails in init is not walked, but its report is still read below. The trace
    // is dropped because only the report matters here.
    if (reader.Start() == SsReaderOk) (void)reader.Walk();
    SsReaderReport report{};
    // EXPECT, not ASSERT: a fatal gtest assertion returns without a value and does not compile in
    // a function that returns one.
    EXPECT_EQ(SsReaderGetReport(reader.Reader(), &report), SsReaderOk);
    return static_cast<uint16_t>(report.reason);
}

// A case must fail during the walk with FF99 and give its own reason in the report. The code is
// the same for all of them, so only the reason tells an end tag that doesn't match from a document
// that stops too soon.
TEST(XmlReaderFailures, EachWellFormednessFailureEndsTheDocument) {
    struct Case {
        const char* name;
        // A std::string rather than a pointer, so that a case can hold a NUL byte (built with an
        // explicit length) or be put together from manyAttributes.
        std::string xml;
        uint16_t reason;  // what the report gives as the cause
    };
    // An open start tag holding a0="" to a39="", left without its "/>" so that cases can add to
    // it. Adding a33="" repeats a name from the middle of the list, and adding p:c and q:c repeats
    // one only after prefixes are resolved.
    std::string manyAttributes = "<r";
    for (int i = 0; i < 40; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
    // Input that runs out inside a construct gives SsReasonUnexpectedEnd, even where a quote or
    // "-->" is what's missing: in <a x="1/> the value swallows the rest. End tags match by the
    // name as written, so </q:a> does not close <p:a> though both prefixes mean "u". Attributes
    // match by namespace too, so p:c and q:c collide. The entity cases must stop at the first
    // reference: declaring an entity in the DOCTYPE does not make it usable.
    const Case cases[] = {
        {"mismatched end tag", "<a><b></a></b>", SsReasonMismatchedEndTag},
        {"end tag with a different prefix", "<p:a xmlns:p=\"u\" xmlns:q=\"u\"></q:a>", SsReasonMismatchedEndTag},
        {"unclosed element", "<a><b></b>", SsReasonUnexpectedEnd},
        {"end tag without start", "</a>", SsReasonMismatchedEndTag},
        {"end tag after the root", "<a/></a>", SsReasonMismatchedEndTag},
        {"'<' in an attribute value", "<a x=\"<\"/>", SsReasonMalformedMarkup},
        {"unterminated comment", "<a><!-- x</a>", SsReasonUnexpectedEnd},
        {"'--' inside a comment", "<a><!-- a -- b --></a>", SsReasonMalformedMarkup},
        {"unterminated CDATA", "<a><![CDATA[x</a>", SsReasonUnexpectedEnd},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", SsReasonBadCharacter},
        {"unterminated tag", "<a x=\"1\"", SsReasonUnexpectedEnd},
        {"unterminated attribute value", "<a x=\"1/>", SsReasonUnexpectedEnd},
        {"unterminated processing instruction", "<a><?pi x</a>", SsReasonUnexpectedEnd},
        {"a declaration after the start", "<a><?xml version=\"1.0\"?></a>", SsReasonMalformedMarkup},
        {"text after the root", "<a/>x", SsReasonBadCharacter},
        {"a second root", "<a/><b/>", SsReasonMalformedMarkup},
        {"truncated in text", "<a><b>text", SsReasonUnexpectedEnd},
        {"truncated in a tag name", "<a><b", SsReasonUnexpectedEnd},
        {"missing root", "<?xml version=\"1.0\"?>", SsReasonUnexpectedEnd},
        {"missing root after a comment", "<?xml version=\"1.0\"?><!-- c -->", SsReasonUnexpectedEnd},
        {"an undefined entity", "<a>&foo;</a>", SsReasonUndeclaredEntity},
        {"an entity declared in the DTD is never expanded", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
         SsReasonUndeclaredEntity},
        {"an external entity is never fetched", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         SsReasonUndeclaredEntity},
        {"an entity bomb stays inert",
         "<!DOCTYPE a [<!ENTITY l0 \"x\"><!ENTITY l1 \"&l0;&l0;&l0;&l0;\"><!ENTITY l2 \"&l1;&l1;&l1;\">]><a>&l2;</a>",
         SsReasonUndeclaredEntity},
        {"an undefined entity in an attribute", "<a x=\"&foo;\"/>", SsReasonUndeclaredEntity},
        {"']]>' in text", "<a>x]]>y</a>", SsReasonMalformedMarkup},
        {"a surrogate reference", "<a>&#xD800;</a>", SsReasonBadReference},
        {"a reference past U+10FFFF", "<a>&#x110000;</a>", SsReasonBadReference},
        {"an attribute without quotes", "<a x=1/>", SsReasonMalformedMarkup},
        {"an attribute without a value", "<a x/>", SsReasonMalformedMarkup},
        {"attributes without white space between", "<a x=\"1\"y=\"2\"/>", SsReasonMalformedMarkup},
        {"a duplicate attribute", "<a x=\"1\" x='2'/>", SsReasonMalformedMarkup},
        {"a duplicate among many attributes", manyAttributes + " a33=\"\"/>", SsReasonMalformedMarkup},
        {"a name starting with a digit", "<a><1b/></a>", SsReasonMalformedMarkup},
        {"white space before the name", "< a/>", SsReasonMalformedMarkup},
        {"a non-ASCII character that is no name character", "<a\xC3\x97/>", SsReasonMalformedMarkup},
        {"malformed UTF-8 in a name", "<a\xC3/>", SsReasonMalformedMarkup},
        {"a DOCTYPE inside the root", "<a><!DOCTYPE a></a>", SsReasonMalformedMarkup},
        {"two DOCTYPEs", "<!DOCTYPE a><!DOCTYPE a><a/>", SsReasonMalformedMarkup},
        {"an unterminated DOCTYPE", "<!DOCTYPE a [ <a/>", SsReasonUnexpectedEnd},
        {"U+FFFE in text", "<a>x\xEF\xBF\xBEy</a>", SsReasonBadCharacter},
        {"U+FFFF in text", "<a>\xEF\xBF\xBF</a>", SsReasonBadCharacter},
        {"U+FFFF in an attribute value", "<a x='\xEF\xBF\xBF'/>", SsReasonBadCharacter},
        {"U+FFFF in CDATA", "<a><![CDATA[\xEF\xBF\xBF]]></a>", SsReasonBadCharacter},
        {"U+FFFF in a comment", "<a><!-- \xEF\xBF\xBF --></a>", SsReasonBadCharacter},
        {"U+FFFF in a processing instruction", "<a><?pi \xEF\xBF\xBF?></a>", SsReasonBadCharacter},
        {"a control character in a comment", "<a><!-- \x0C --></a>", SsReasonBadCharacter},
        {"a NUL in a comment", std::string("<a><!-- \0 --></a>", 16), SsReasonBadCharacter},
        {"a control character in a processing instruction", "<a><?pi \x0C?></a>", SsReasonBadCharacter},
        {"a colon at the end of a name", "<foo: />", SsReasonMalformedMarkup},
        {"a colon at the start of a name", "<:foo />", SsReasonMalformedMarkup},
        {"two colons in a name", "<a:b:c xmlns:a='u'/>", SsReasonMalformedMarkup},
        {"two colons in an attribute name", "<a b:c:d=''/>", SsReasonMalformedMarkup},
        {"an empty declared prefix", "<a xmlns:='u'/>", SsReasonMalformedMarkup},
        {"a prefix undeclared", "<a xmlns:p='u'><b xmlns:p=''/></a>", SsReasonMalformedMarkup},
        {"the xml prefix bound elsewhere", "<a xmlns:xml='urn:other'/>", SsReasonMalformedMarkup},
        {"the xml namespace under another prefix", "<a xmlns:p='http://www.w3.org/XML/1998/namespace'/>",
         SsReasonMalformedMarkup},
        {"the xml namespace as the default", "<a xmlns='http://www.w3.org/XML/1998/namespace'/>",
         SsReasonMalformedMarkup},
        {"the xmlns prefix declared", "<a xmlns:xmlns='urn:x'/>", SsReasonMalformedMarkup},
        {"the xmlns namespace bound", "<a xmlns:p='http://www.w3.org/2000/xmlns/'/>", SsReasonMalformedMarkup},
        {"an element prefixed xmlns", "<xmlns:a/>", SsReasonMalformedMarkup},
        {"one expanded name twice", "<a xmlns:p='urn:x' xmlns:q='urn:x' p:c='' q:c=''/>", SsReasonMalformedMarkup},
        {"one expanded name twice, bound above", "<r xmlns:p='urn:x' xmlns:q='urn:x'><a p:c='' q:c=''/></r>",
         SsReasonMalformedMarkup},
        {"one expanded name twice among many", manyAttributes + " xmlns:p='urn:x' xmlns:q='urn:x' p:c='' q:c=''/>",
         SsReasonMalformedMarkup},
        {"a colon in a processing instruction's target", "<a><?p:i x?></a>", SsReasonMalformedMarkup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Ending(c.xml), "result FF99");
        EXPECT_EQ(ReasonOf(c.xml), c.reason);
        MemoryFileOptions tiny;
        // One byte a read makes each token straddle a read boundary, so a check that looks ahead
        // has to wait for more input instead of deciding on what it holds.
        tiny.maxPiece = 1;
        EXPECT_EQ(Ending(c.xml, tiny), "result FF99") << "read a byte at a time";
    }
}

// Near misses of the failures above, which guard against a check that refuses too much. FF9B is
// the answer at a proper end of the document.
TEST(XmlReaderFailures, CorrectNeighboursOfTheFailuresRead) {
    // Each differs from a failing case by little: "]]" without ">" is plain text, the bytes EF BF
    // BD are U+FFFD, one below the refused U+FFFE, and xmlns='' may undo the default namespace
    // though xmlns:p='' may not undo a prefix. An attribute without a prefix has no namespace, so
    // c and p:c are two names. The last case fixes a leniency: control characters pass in text,
    // while in comments and processing instructions they fail.
    const char* cases[] = {
        "<a></a >", "<a x = '1' y=\"2\"/>", "<a>]]</a>", "<a><![CDATA[]]]]></a>", "<a><!----></a>",
        "<a><?pi?></a>", "<a><?xml-stylesheet href='x'?></a>", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
        "<a:b xmlns:a='u'/>", "<\xC3\xA9l\xC3\xA9ment/>", "<a>&#x10FFFF;</a>", "<a\xEF\xBF\xBD/>",
        "<a>\xEF\xBC\x88\xEF\xBF\xBD</a>", "<a><!-- \t\r\n \xEF\xBC\x88 --><?pi \t\xEF\xBF\xBD?></a>",
        "<a xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>",
        "<a xmlns:p='urn:x' p:c='' c=''/>", "<a xmlns:p='urn:x' xmlns:q='urn:y' p:c='' q:c=''/>",
        "<a xmlns='urn:x'><b xmlns=''/></a>", "<a>\x0C text \x01</a>",
    };
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(Ending(xml), "result FF9B");
    }
}

// The root counts as the first level. Going over the limit answers FF96, a code of its own, so a
// document that is too deep is not reported as malformed.
TEST(XmlReaderFailures, DepthIsLimitedToTenThousand) {
    // Both sides of the boundary are read: 10000 nested elements must still end well, and one more
    // must not.
    for (int depth : {10000, 10001}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<e>";
        for (int i = 0; i < depth; ++i) xml += "</e>";
        EXPECT_EQ(Ending(xml), depth == 10000 ? "result FF9B" : "result FF96");
    }
}

TEST(XmlReaderFailures, ATagIsLimitedToSixteenMebibytes) {
    const std::string big(size_t{2} << 20, 'v');
    EXPECT_EQ(Ending("<a x=\"" + big + "\">t</a>"), "result FF9B") << "a 2 MiB tag grows the buffer";
    // The value alone is 16 bytes over 16 MiB, so the tag is too long however the markup around it
    // is counted.
    const std::string huge((size_t{16} << 20) + 16, 'v');
    EXPECT_EQ(Ending("<a x=\"" + huge + "\">t</a>"), "result FF96");
    std::string many = "<a";
    // These attributes take about 690,000 bytes, far below 16 MiB, so it is their number and not
    // the tag's length that is refused.
    for (int i = 0; i < 70000; ++i) many += " a" + std::to_string(i) + "=''";
    EXPECT_EQ(Ending(many + "/>"), "result FF96") << "more attributes than one tag may have";
}

TEST(XmlReaderFailures, AFailingFileEndsWithTheInputCode) {
    std::string xml = "<r>";
    // The document comes to about 669,000 bytes, which puts the failing position below well inside
    // it.
    for (int i = 0; i < 40000; ++i) xml += "<c>text " + std::to_string(i) + "</c>";
    xml += "</r>";
    MemoryFileOptions failing;
    // Init has to succeed first, since the expected ending is "result", not "init": the failure
    // comes up in the middle of the walk and must not pass for a document cut short, which would
    // be FF99.
    failing.failReadsAt = 300000;
    EXPECT_EQ(Ending(xml, failing), "result FF97");
    MemoryFileOptions lying;
    // Here the bad count already comes with the first read, which init makes, so the ending is
    // "init". Believing such a count would mean using bytes the buffer does not hold.
    lying.overReport = 1u << 30;
    EXPECT_EQ(Ending(xml, lying), "init FF97") << "a read claiming more bytes than asked for";
}

TEST(XmlReaderFailures, TextBeforeAFailureIsDeliveredFirst) {
    // The undefined entity comes right after 5000 units of good text, in the same run, so the
    // reader meets the failure while it still has text to hand over.
    const std::string xml = "<r><c>" + std::string(5000, 'a') + "&bogus;</c></r>";
    ReaderHarness reader(xml);
    ASSERT_EQ(reader.Start(), SsReaderOk);
    (void)reader.Next();
    (void)reader.Next();
    const ReadText read = reader.ReadAll();
    // 5000 units are four full pieces of 1024 and one of 904. The failure comes only with the next
    // read, which delivers 0 units, so a caller that stores each piece before looking at the next
    // result loses nothing.
    EXPECT_EQ(read.pieces, (std::vector<uint32_t>{1024, 1024, 1024, 1024, 904, 0}));
    EXPECT_EQ(read.result, SsReaderMalformed);
    EXPECT_EQ(read.text.size(), 5000u);
    EXPECT_EQ(reader.Pending(), 0u) << "cleared when the text is unreadable";

    // White space before a child whose start tag is malformed, in short
    // and in long runs (which take different paths through the reader).
    for (const size_t spaces : {size_t{3}, size_t{2000}}) {
        SCOPED_TRACE(spaces);
        // The repeated attribute makes the start tag of d malformed. The spaces before it are
        // still content of c and must arrive in full, 2000 of them needing more than one piece of
        // 1024.
        ReaderHarness broken("<r><c>" + std::string(spaces, ' ') + "<d a=\"1\" a=\"2\"/></c></r>");
        ASSERT_EQ(broken.Start(), SsReaderOk);
        (void)broken.Next();
        (void)broken.Next();
        const ReadText spaced = broken.ReadAll();
        EXPECT_EQ(spaced.text.size(), spaces);
        EXPECT_EQ(spaced.result, SsReaderMalformed);
        EXPECT_EQ(broken.Pending(), 0u);
    }
}

// An ended reader must repeat its code from each call, whether it ended in a failure or properly.
// A caller may then check late, or go on after an error, without getting stale data.
TEST(XmlReaderFailures, EveryCallKeepsAnsweringTheFailure) {
    // The first document ends with a mismatched end tag, the second at its proper end, so the same
    // loop covers both codes.
    for (const std::string& xml : {std::string("<r><c>x</d></r>"), std::string("<r/>")}) {
        SCOPED_TRACE(xml);
        ReaderHarness reader(xml);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        ReadTag first = reader.Next();
        while (first.result == SsReaderOk || first.result == SsReaderContent) first = reader.NextSkipping();
        // Whatever ended the walk becomes the expected answer of the calls below.
        const uint16_t code = first.result;
        EXPECT_TRUE(code == SsReaderMalformed || code == SsReaderEnd);
        // Repeated, because a call made after the end could itself disturb the state that the next
        // one answers from.
        for (int i = 0; i < 3; ++i) {
            TagInfo tag{};
            // A marker value: if the failed read filled or cleared the record, 12345 would be
            // gone.
            tag.identifier = 12345;
            EXPECT_EQ(UTXMLReadNextTag(reader.Reader(), &tag, nullptr), code);
            EXPECT_EQ(tag.identifier, 12345u) << "the record is left alone";
            // Set by hand before the call, so that the 0 found afterwards can only come from the
            // call itself. The same is done before the skip below.
            reader.SetPending(1);
            SsChar16 buffer[8];
            // Starts at 5 to show that the failing read writes the count. A caller that uses the
            // count without checking the result then sees no text.
            uint32_t count = 5;
            EXPECT_EQ(UTXMLReadContent(reader.Reader(), 1, buffer, 8, &count), code);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(reader.Pending(), 0u);
            reader.SetPending(1);
            EXPECT_EQ(UTXMLSkipContent(reader.Reader()), code);
            EXPECT_EQ(reader.Pending(), 0u);
            // The record holds only the marker, not a tag that was read, so the ended state has to
            // decide the answer before the record does.
            EXPECT_EQ(UTXMLSkipTag(reader.Reader(), tag), code);
            const SsChar16* value = nullptr;
            // Asking for an attribute also gives the ending code, not an answer that would look
            // like a missing attribute.
            EXPECT_EQ(UTXMLGetAttribute(reader.Reader(), 200, "Name", &value, &count), code);
            EXPECT_EQ(count, 0u);
        }
    }
}


// The text of the first element, read after its start tag, and how the
// reads ended.
ReadText FirstElementText(const std::string& bytes, uint32_t capacity, MemoryFileOptions file = {}) {
    ReaderHarness reader(bytes, file);
    if (reader.Start() != SsReaderOk) return {};
    const ReadTag tag = reader.Next();
    // A start tag may be answered with either code. Anything else means the tag itself failed, and
    // its code is passed on with no text.
    if (tag.result != SsReaderOk && tag.result != SsReaderContent) return {tag.result, {}, {}};
    return reader.ReadAll(capacity);
}

// A "]" at the cut may be the start of "]]>", so the reader holds it back until the next
// characters settle it. At the end of the input it is dropped, not sent as text.
TEST(XmlReaderFailures, ACutInsideTheCdataEndSendsNoBracket) {
    struct CutCase {
        const char* bytes;
        const char16_t* text;
    };
    // At most two brackets are in doubt: after "<cd>]]]" the first can no longer belong to "]]>"
    // and is sent, giving "<cd>]", while the last two are held. A following x settles them all as
    // text. Outside CDATA the same holds, since "]]>" is an error there. The element is not closed
    // in any case, so each read ends as malformed.
    const CutCase cases[] = {
        {"<Data><![CDATA[<cd>", u"<cd>"},
        {"<Data><![CDATA[<cd>]", u"<cd>"},
        {"<Data><![CDATA[<cd>]]", u"<cd>"},
        {"<Data><![CDATA[<cd>]]]", u"<cd>]"},
        {"<Data><![CDATA[<cd>]x", u"<cd>]x"},
        {"<Data><![CDATA[<cd>]]x", u"<cd>]]x"},
        {"<Data><![CDATA[<cd>]]>", u"<cd>"},
        {"<Data>a]", u"a"},
        {"<Data>a]]", u"a"},
        {"<Data>a]x", u"a]x"},
    };
    for (const auto& c : cases) {
        // Stored as UTF-16 and cut inside the unit after it too: the half
        // unit is dropped, and the cut is the same.
        const std::string forms[] = {c.bytes, Utf16Bytes(c.bytes, true) + "x", Utf16Bytes(c.bytes, false) + "x"};
        for (const std::string& bytes : forms) {
            // The large piece gives the reader the whole input at once, the small one a byte at a
            // time. Where reads end must not change what is held back.
            for (const uint64_t piece : {uint64_t{1} << 20, uint64_t{1}}) {
                SCOPED_TRACE(testing::Message() << c.bytes << " in " << bytes.size() << " bytes, reads of " << piece);
                MemoryFileOptions file;
                file.maxPiece = piece;
                const ReadText read = FirstElementText(bytes, SsTextBufferUnits, file);
                EXPECT_EQ(Utf8(read.text), Utf8(c.text));
                EXPECT_EQ(read.result, SsReaderMalformed);
            }
        }
    }
}

// Whatever a document cut anywhere in an element's content sends before
// its failure, the whole document sends too, in the same place: nothing a
// later byte could have decided otherwise goes out early.
TEST(XmlReaderFailures, TextSentBeforeACutIsAPrefixOfTheWholeText) {
    // Each document has a spot where a cut leaves something undecided: brackets, CR before LF, a
    // reference, a character of several bytes or a surrogate pair. One literal is split before its
    // "b" because \xA1b would be read as a single hex escape.
    const std::string documents[] = {
        "<Data><![CDATA[<cd>]]></Data>",
        "<Data><![CDATA[a]]]>b</Data>",
        "<Data><![CDATA[x]y]]z]]]]></Data>",
        "<Data>x]y]]z</Data>",
        "<Data>x&amp;y&#x41;&#65;&lt;</Data>",
        "<Data>a\r\nb\rc</Data>",
        "<Data><![CDATA[a\r\nb\r]]>\r</Data>",
        "<Data>caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC</Data>",
        "<Data><![CDATA[caf\xC3\xA9 \xF0\x9F\x98\x80]]></Data>",
        "<Data>a\xEF\xBC\xA1" "b</Data>",
        "<Data>t<B>b</B>]<I>i]</I></Data>",
    };
    for (const std::string& utf8 : documents) {
        // Stored as UTF-16 the cut also falls inside a unit and between the
        // halves of a pair.
        for (const int form : {0, 1, 2}) {
            // Form 0 is UTF-8, 1 is UTF-16 little-endian and 2 big-endian, the last two with a
            // byte order mark of two bytes.
            const std::string whole = form == 0 ? utf8 : Utf16Bytes(utf8, form == 1);
            // Where a byte of the UTF-8 text is stored: UTF-16 turns the
            // UTF-8 of the markup around the text one unit a byte.
            auto at = [&](size_t utf8Offset) { return form == 0 ? utf8Offset : 2 + 2 * utf8Offset; };
            // Buffers of 3 and 1 units make pieces end in the middle of these sequences too, so
            // holding back must also work when the buffer is full, not only when the input runs
            // out.
            for (const uint32_t capacity : {uint32_t{SsTextBufferUnits}, uint32_t{3}, uint32_t{1}}) {
                // The uncut text is read with the same capacity and must end well, or comparing
                // against it would prove nothing.
                const ReadText all = FirstElementText(whole, capacity);
                ASSERT_EQ(all.result, SsReaderOk) << utf8;
                // Cuts start right behind the start tag, so that the tag itself is whole: for
                // "<Data>" that is byte 6 in UTF-8 and byte 14 in UTF-16, 2 for the mark and 12
                // for six units. The uncut document is left out.
                for (size_t cut = at(utf8.find('>') + 1); cut < whole.size(); ++cut) {
                    for (const uint64_t piece : {uint64_t{1} << 20, uint64_t{1}}) {
                        SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes of " << utf8 << " (form "
                                                        << form << "), capacity " << capacity << ", reads of " << piece);
                        MemoryFileOptions file;
                        file.maxPiece = piece;
                        const ReadText part = FirstElementText(whole.substr(0, cut), capacity, file);
                        // From "</" on the content read ends, and the tag read
                        // after it fails.
                        if (form == 0 && cut < utf8.rfind("</Data>") + 2) {
                            // Until both characters of "</" are there, the content has no end and
                            // the read must fail. A cut right behind them is left unchecked, since
                            // the content is complete by then.
                            EXPECT_EQ(part.result, SsReaderMalformed);
                        }
                        // The same boundary counted from the end: with exactly ten bytes missing
                        // "</" is complete, so only shorter cuts must fail.
                        if (form != 0 && cut + 10 < whole.size()) {  // "Data>" is the last ten bytes
                            EXPECT_EQ(part.result, SsReaderMalformed);
                        }
                        // compare takes at most part's length from the whole text, so text sent
                        // beyond the end of the whole document differs as well and fails here.
                        EXPECT_EQ(all.text.compare(0, part.text.size(), part.text), 0)
                            << "sent " << Utf8(part.text) << ", the whole document " << Utf8(all.text);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace sheetstream::test
