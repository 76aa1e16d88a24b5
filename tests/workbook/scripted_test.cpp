// The stream routines and the sheet text reader against a scripted reader:
// every reader call the filter makes, in order, and the result codes and
// content shapes a real reader seldom or never produces.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "sheetstream/hostutil.h"
#include "support/recording_host.h"
#include "support/text.h"
#include "support/scripted_reader.h"

namespace sheetstream::test {
namespace {

constexpr uint32_t Cell = 1101, Data = 1102, Worksheet = 1105, Styles = 1106, Header = 1107, Footer = 1108;

std::string HostLines(const std::string& trace) {
    std::istringstream in(trace);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("reader ", 0) != 0) out += line + "\n";
    }
    return out;
}

ScriptedTag Tag(uint32_t identifier, bool end = false) { return end ? End(identifier) : Start(identifier); }

ScriptedTag DataTag(std::vector<std::u16string> pieces, uint16_t lastCode = 0) {
    return WithText(Start(Data), std::move(pieces), lastCode);
}

ScriptedTag WithAttribute(uint32_t identifier, const char* name, std::u16string value) {
    return sheetstream::test::WithAttribute(Start(identifier), 200, name, std::move(value));
}

// What a reader script needs besides its tags.
struct ReaderScript {
    ReaderAnswers answers;
    std::vector<ScriptedTag> tags;
};

// Every reader call goes into the host's trace.
struct TracedReader : ScriptedReader {
    explicit TracedReader(ReaderScript script) : ScriptedReader(std::move(script.tags), true, script.answers) {}
};

const char* const Registrations =
    "reader addtagmap urn:schemas-microsoft-com:office:spreadsheet 100 200 8 Cell=1101 Data=1102 "
    "Footer=1108 Header=1107 Row=1103 Styles=1106 Table=1104 Worksheet=1105\n"
    "reader addtagmap urn:schemas-microsoft-com:office:excel 103 200 8 Cell=1101 Data=1102 Footer=1108 "
    "Header=1107 Row=1103 Styles=1106 Table=1104 Worksheet=1105\n"
    "reader addtagmap urn:schemas-microsoft-com:office:office 101 200 28 AppName=1001 Author=1002 Bytes=1003 "
    "Category=1004 Characters=1005 CharactersWithSpaces=1006 Company=1007 Created=1008 "
    "CustomDocumentProperties=1009 Description=1010 DocumentProperties=1011 Guid=1013 HyperlinkBase=1014 "
    "Keywords=1015 LastAuthor=1016 LastPrinted=1017 LastSaved=1018 Lines=1019 Manager=1020 Pages=1021 "
    "Paragraphs=1022 PresentationFormat=1023 Revision=1024 Subject=1025 Title=1027 TotalTime=1026 "
    "Version=1028 Words=1029\n"
    "reader addtagmap uuid:C2F41010-65B3-11d1-A29F-00AA00C14882 102 201 1 dummy=42\n";

std::string SectionStart() {
    return "section 0 0 0\ncharset 0x14B00000\nreader init\n" + std::string(Registrations) + "reader setoption 1 1\n";
}

// A block whose position record says the properties are done, so the
// section start makes its calls without the property pass.
void MarkPropertiesDone(RecordingHost& host) {
    PositionData record{};
    record.propertiesDone = 1;
    Filter::Get().SetData(&record, host.Block());
}

TEST(StreamLifecycle, SectionStartWithoutPropertyPassMakesItsCallsInOrder) {
    TracedReader reader({});
    RecordingHost host;
    ASSERT_EQ(host.Open(), SsResultOk);
    MarkPropertiesDone(host);
    MemoryFile file("");
    EXPECT_EQ(host.Section(file.Handle()), SsResultOk);
    EXPECT_EQ(host.Trace(), SectionStart() + "reader getstateinfo\n");
    EXPECT_EQ(host.Block()->readerOpen, 1u);
    EXPECT_EQ(host.Block()->propertiesDone, 1u);
}

TEST(StreamLifecycle, FirstSectionStartRunsThePropertyPassOnce) {
    TracedReader reader({});
    RecordingHost host;
    ASSERT_EQ(host.Open(), SsResultOk);
    MemoryFile file("");
    EXPECT_EQ(host.Section(file.Handle()), SsResultOk);
    const std::string trace = host.Trace();
    EXPECT_EQ(trace.substr(0, SectionStart().size()), SectionStart());
    EXPECT_EQ(host.Block()->propertiesDone, 1u);

    // A second start on the same stream begins the reader again, skips the
    // pass and stores the document's start.
    host.ClearTrace();
    EXPECT_EQ(host.Section(file.Handle()), SsResultOk);
    EXPECT_EQ(host.Trace(), SectionStart() + "reader getstateinfo\n");
}

TEST(StreamLifecycle, ReaderThatCannotStartGives18AfterThreeCalls) {
    ReaderScript script;
    script.answers.init = SsReaderMalformed;
    TracedReader reader(script);
    RecordingHost host;
    ASSERT_EQ(host.Open(), SsResultOk);
    std::memset(host.Block()->readerSnapshot, 0x5A, sizeof host.Block()->readerSnapshot);
    MemoryFile file("");
    EXPECT_EQ(host.Section(file.Handle()), SsResultReaderStart);
    EXPECT_EQ(host.Trace(), "section 0 0 0\ncharset 0x14B00000\nreader init\n");
    EXPECT_EQ(host.Block()->readerOpen, 0u);
    EXPECT_EQ(host.Block()->propertiesDone, 0u);
    for (uint8_t byte : host.Block()->readerSnapshot) EXPECT_EQ(byte, 0x5A);

    // Closing frees the buffer and ends no reader that never started.
    host.ClearTrace();
    host.Close();
    EXPECT_EQ(host.Trace(), "");
    EXPECT_EQ(host.Block()->textBufferAlloc, nullptr);
}

TEST(StreamLifecycle, CloseTwiceEndsTheReaderOnceAndFreesTheBufferOnce) {
    TracedReader reader({});
    RecordingHost host;
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    ASSERT_EQ(host.Open(), SsResultOk);
    MarkPropertiesDone(host);
    MemoryFile file("");
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    host.ClearTrace();
    host.Close();
    host.Close();
    EXPECT_EQ(host.Trace(), "reader deinit\n");
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(host.Block()->readerOpen, 0u);
}

TEST(StreamLifecycle, CloseOnANeverOpenedBlockDoesNothing) {
    TracedReader reader({});
    RecordingHost host;
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    host.Close();
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(host.Trace(), "");
    EXPECT_EQ(after.frees, before.frees);
}

TEST(StreamLifecycle, ReopeningWithoutCloseLeaksNothing) {
    TracedReader reader({});
    RecordingHost host;
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    ASSERT_EQ(host.Open(), SsResultOk);
    MarkPropertiesDone(host);
    MemoryFile file("");
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    host.ClearTrace();
    ASSERT_EQ(host.Open(), SsResultOk);
    EXPECT_EQ(host.Trace(), "reader deinit\n");
    host.Close();
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations - before.allocations, after.frees - before.frees);
}

TEST(StreamLifecycle, OpenWithoutHeapGives461AndChangesNothingElse) {
    RecordingHost host;
    ProcBlock* proc = host.Block();
    proc->propertiesDone = 7;
    proc->customCount = 8;
    proc->readerOpen = 0;
    SsHeapFailAfter(0, 1);
    EXPECT_EQ(host.Open(), SsResultNoBuffer);
    EXPECT_EQ(proc->textBufferAlloc, nullptr);
    EXPECT_EQ(proc->textBuffer, nullptr);
    EXPECT_EQ(proc->propertiesDone, 7u);
    EXPECT_EQ(proc->customCount, 8u);

    ASSERT_EQ(host.Open(), SsResultOk);
    EXPECT_NE(proc->textBufferAlloc, nullptr);
    EXPECT_EQ(proc->textBuffer, proc->textBufferAlloc);
    EXPECT_EQ(proc->propertiesDone, 0u);
    EXPECT_EQ(proc->customCount, 0u);
    EXPECT_EQ(proc->readerOpen, 0u);
}

// Runs a script through the whole protocol; the trace from the first read on.
// The property pass is left out: it would read the scripted tags first.
DocumentRun RunScript(ReaderScript script, RunOptions options = {}) {
    TracedReader reader(std::move(script));
    options.skipPropertyPass = true;
    return ReadDocument("", options);
}

struct ScriptCase {
    const char* name;
    std::vector<ScriptedTag> tags;
    std::string expected;  // host calls only, from the first read on
    std::vector<uint32_t> results;
};

TEST(SheetTextReader, ActsOnTagsAndCodesAsTheProtocolSays) {
    const std::u16string k1024(1024, u'k');
    const std::u16string k452(452, u'z');
    const ScriptCase Cases[] = {
        {"codes that are no tag are passed over",
         {Code(SsReaderPassedOver), Code(7), Code(0xFF9A), Tag(Cell)},
         "break 2 -> 0\n", {0}},
        {"a cell without data emits nothing",
         {Tag(Cell), Tag(Cell, true)},
         "break 2 -> 0\n", {0}},
        {"end tags are never acted on",
         {Tag(Data, true), Tag(Worksheet, true), Tag(Header, true)},
         "break 2 -> 0\n", {0}},
        {"empty data is one empty run and both breaks",
         {DataTag({})},
         "text \"\"\nbreak 1 -> 0\nbreak 11 -> 0\nbreak 2 -> 0\n", {0}},
        {"long text goes out in buffer-sized pieces",
         {DataTag({k1024, k1024, k452})},
         Collapse("text \"" + std::string(1024, 'k') + "\"\ntext \"" + std::string(1024, 'k') + "\"\ntext \"" +
                  std::string(452, 'z') + "\"\n") + "break 1 -> 0\nbreak 11 -> 0\nbreak 2 -> 0\n",
         {0}},
        {"a piece of 1024 then nothing",
         {DataTag({k1024, u""})},
         "text \"" + std::string(1024, 'k') + "\"\ntext \"\"\nbreak 1 -> 0\nbreak 11 -> 0\nbreak 2 -> 0\n", {0}},
        {"a sheet without a name is an empty run",
         {Tag(Worksheet)},
         "text \"\"\nbreak 1 -> 0\nbreak 2 -> 0\n", {0}},
        {"styles are skipped whole",
         {Tag(Styles)},
         "break 2 -> 0\n", {0}},
        {"header without data attribute emits nothing; empty one just the break",
         {Tag(Header), WithAttribute(Footer, "Data", u"")},
         "break 1 -> 0\nbreak 2 -> 0\n", {0}},
        {"failure while reading a cell: pieces and breaks first, answer dropped",
         {DataTag({u"ab", u"cd"}, SsReaderMalformed)},
         "text \"ab\"\ntext \"cd\"\nbreak 1 -> 0\nbreak 11 -> 0\nerror 9\n", {9}},
        {"failure from the tag read", {Tag(Cell), Code(SsReaderLimit)}, "error 9\n", {9}},
        {"i/o failure from the tag read", {Code(SsReaderIoError)}, "error 9\n", {9}},
        {"malformed document", {Code(SsReaderMalformed)}, "error 9\n", {9}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        ReaderScript script;
        script.tags = c.tags;
        const DocumentRun run = RunScript(script);
        EXPECT_EQ(Collapse(HostLines(run.ReadTrace())), Collapse(c.expected));
        EXPECT_EQ(run.readResults, c.results);
    }
}

TEST(SheetTextReader, ContentAheadIsSkippedOnTheNextPass) {
    ReaderScript script;
    script.tags = {Code(SsReaderContent), Tag(Cell)};
    const DocumentRun run = RunScript(script);
    EXPECT_EQ(run.ReadTrace(),
              "reader restorestateinfo\nreader readnexttag -> 101\nreader skipcontent\n"
              "reader readnexttag -> 0 start 1101\nreader readnexttag -> end\nbreak 2 -> 0\nreader getstateinfo\n");
}

TEST(SheetTextReader, FailedContentSkipEndsWithError9) {
    ReaderScript script;
    script.tags = {Code(SsReaderContent), Tag(Cell)};
    script.answers.skipContent = SsReaderIoError;
    const DocumentRun run = RunScript(script);
    EXPECT_EQ(HostLines(run.ReadTrace()), "error 9\n");
    EXPECT_EQ(run.readResults, std::vector<uint32_t>{9});
}

TEST(SheetTextReader, RefusedPositionRecordEndsWithError9BeforeReading) {
    ReaderScript script;
    script.tags = {DataTag({u"x"})};
    script.answers.restore = SsReaderMalformed;
    const DocumentRun run = RunScript(script);
    EXPECT_EQ(run.ReadTrace(), "reader restorestateinfo\nerror 9\n");
}

TEST(SheetTextReader, HostAnswerEndsTheCallAfterTheCellAndTheNextCallGoesOn) {
    ReaderScript script;
    script.tags = {DataTag({u"one"}), DataTag({u"two"})};
    RunOptions options;
    options.stopAfterEveryCell = true;
    const DocumentRun run = RunScript(script, options);
    EXPECT_EQ(HostLines(run.ReadTrace()),
              "text \"one\"\nbreak 1 -> 0\nbreak 11 -> 3\n"
              "text \"two\"\nbreak 1 -> 0\nbreak 11 -> 3\n"
              "break 2 -> 0\n");
    EXPECT_EQ(run.readResults, (std::vector<uint32_t>{3, 3, 0}));
}

TEST(SheetTextReader, ReturnsTheHostsAnswerToTheDocumentBreak) {
    RunOptions options;
    options.documentEndAnswer = 0x1234;
    const DocumentRun run = RunScript({}, options);
    EXPECT_EQ(run.readResults, std::vector<uint32_t>{0x1234});
}

TEST(SheetTextReader, FailureLeavesTheStoredPositionWhereItWas) {
    TracedReader reader([] {
        ReaderScript script;
        script.tags = {DataTag({u"a"}), DataTag({u"b"}, SsReaderMalformed)};
        return script;
    }());
    RecordingHost host;
    host.SetBreakAnswer([](uint32_t type) -> uint16_t { return type == SsBreakCell ? 1 : 0; });
    ASSERT_EQ(host.Open(), SsResultOk);
    MarkPropertiesDone(host);
    MemoryFile file("");
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    ASSERT_EQ(host.Read(), 1u);
    uint8_t before[48];
    std::memcpy(before, host.Block()->readerSnapshot, 48);
    EXPECT_EQ(host.Read(), 9u);
    EXPECT_EQ(std::memcmp(before, host.Block()->readerSnapshot, 48), 0);
    // Calling again resumes where the failed call began.
    host.ClearTrace();
    EXPECT_EQ(host.Read(), 9u);
    EXPECT_EQ(HostLines(host.Trace()), "text \"b\"\nbreak 1 -> 0\nbreak 11 -> 1\nerror 9\n");
}

TEST(SheetTextReader, HeaderAndFooterCodes) {
    struct HeaderCase {
        const char16_t* text;
        const char* emitted;  // the chars, one per line
    };
    const HeaderCase Cases[] = {
        {u"&CPage &P of &N", "U+000E 'P' 'a' 'g' 'e' ' ' U+000E ' ' 'o' 'f' ' ' U+000E"},
        {u"&&", "'&' '&'"},
        {u"&&P", "'&' U+000E"},
        {u"x&", "'x' '&'"},
        {u"&p", "'&' 'p'"},
        {u"&B", "'&' 'B'"},
        {u"&Z&A", "U+000E U+000E"},
        {u"&D&F&L&R&T", "U+000E U+000E U+000E U+000E U+000E"},
        {u"&[TAB]", "'&' '[' 'T' 'A' 'B' ']'"},
        {u"&", "'&'"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(Utf8(c.text));
        ReaderScript script;
        script.tags = {WithAttribute(Header, "Data", c.text)};
        const DocumentRun run = RunScript(script);
        std::string expected;
        std::istringstream codes(c.emitted);
        std::string code;
        while (codes >> code) {
            if (code == "'") {  // the blank, split by the stream
                codes >> code;
                code = "' '";
            }
            expected += "char " + code + "\n";
        }
        EXPECT_EQ(HostLines(run.ReadTrace()), expected + "break 1 -> 0\nbreak 2 -> 0\n");
    }
}

TEST(SheetTextReader, NamesLongerThanOneRunAreNotCutOff) {
    const std::u16string name(65535 + 10, u'n');
    ReaderScript script;
    script.tags = {WithAttribute(Worksheet, "Name", name)};
    const DocumentRun run = RunScript(script);
    EXPECT_EQ(HostLines(run.ReadTrace()),
              "text \"" + std::string(65535, 'n') + "\"\ntext \"" + std::string(10, 'n') + "\"\nbreak 1 -> 0\nbreak 2 -> 0\n");
}

TEST(SheetTextReader, ReadingAllocatesNothing) {
    ReaderScript script;
    for (int i = 0; i < 100; ++i) script.tags.push_back(DataTag({u"cell"}));
    TracedReader reader(script);
    RecordingHost host;
    ASSERT_EQ(host.Open(), SsResultOk);
    MarkPropertiesDone(host);
    MemoryFile file("");
    ASSERT_EQ(host.Section(file.Handle()), SsResultOk);
    host.SetRecording(false);
    SsHeapCounts before;
    SsHeapGetCounts(&before);
    EXPECT_EQ(host.Read(), 0u);
    SsHeapCounts after;
    SsHeapGetCounts(&after);
    EXPECT_EQ(after.allocations, before.allocations);
}

}  // namespace
}  // namespace sheetstream::test
