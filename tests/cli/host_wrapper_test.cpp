// include/sheetstream/host.hpp against the built filter: loading, facts,
// the block's routines and the read protocol with its resume.
#include "sheetstream/host.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <regex>

#include "render/document.h"
#include "render/text.h"
#include "support/memory_file.h"
#include "support/text.h"

namespace sheetstream {
namespace {

const Library& Filter() {
    static const Library library(SHEETSTREAM_FILTER_PATH);
    return library;
}

std::string Sample() { return test::ReadFileBytes(SHEETSTREAM_SOURCE_DIR "/examples/sample.xml"); }

TEST(Library, LoadsTheFilterAndReadsItsFacts) {
    ASSERT_TRUE(Filter().Loaded()) << Filter().Error();
    const FilterFacts facts = Filter().Facts();
    EXPECT_EQ(facts.positionDataBytes, 56);
    EXPECT_EQ(facts.soRtnsOffset, 656);
    EXPECT_EQ(facts.numbers[3], 576u);
    EXPECT_EQ(facts.numbers[7], 1467u);
    EXPECT_EQ(facts.numbers[12], 0x12345678u);
    EXPECT_TRUE(std::regex_match(facts.buildDate, std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}"))) << facts.buildDate;
    EXPECT_TRUE(std::regex_match(facts.buildTime, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << facts.buildTime;
}

TEST(Library, RefusesWhatIsNoFilter) {
    Library missing("/nonexistent/libsheetstream.so");
    EXPECT_FALSE(missing.Loaded());
    EXPECT_NE(missing.Error().find("/nonexistent/libsheetstream.so"), std::string::npos) << missing.Error();

    Library utility(SHEETSTREAM_HOSTUTIL_PATH);
    EXPECT_FALSE(utility.Loaded());
    EXPECT_EQ(utility.Error(), "it does not export VwGetRtns, so it is no filter");
}

TEST(Library, MovesItsHandle) {
    Library first(SHEETSTREAM_FILTER_PATH);
    Library second(std::move(first));
    EXPECT_FALSE(first.Loaded());
    ASSERT_TRUE(second.Loaded());
    EXPECT_EQ(second.Facts().positionDataBytes, 56);
}

// Items and how many reads a document took.
class ItemSink : public cli::DocumentSink {
public:
    void OnProperty(const cli::Property& p) override { items.push_back("property " + std::to_string(p.tagId)); }
    void OnSheet(std::u16string_view name) override { items.push_back("sheet " + cli::Utf8(name)); }
    void OnCell(std::u16string_view text) override { items.push_back("cell " + cli::Utf8(text)); }
    void OnHeaderFooter(std::u16string_view units) override { items.push_back("hf " + cli::HeaderFooterUtf8(units)); }
    std::vector<std::string> items;
};

struct DocumentRun {
    Outcome outcome;
    std::vector<std::string> items;
};

DocumentRun Convert(Block& block, const std::string& bytes, uint32_t cellsPerRead, ConvertOptions options = {}) {
    test::MemoryFile file(bytes);
    ItemSink sink;
    cli::Recognizer recognizer(sink);
    recognizer.SetCellsPerRead(cellsPerRead);
    DocumentRun run;
    run.outcome = block.Convert(file.Handle(), recognizer, options);
    recognizer.EndDocument();
    run.items = sink.items;
    return run;
}

TEST(Block, ReadsADocumentInOneReadOrOneCellAtATime) {
    Block block(Filter());
    ASSERT_TRUE(block.Valid());
    const DocumentRun plain = Convert(block, Sample(), 0);
    ASSERT_TRUE(plain.outcome.Ok()) << static_cast<int>(plain.outcome.stage);
    EXPECT_EQ(plain.outcome.reads, 1u);
    EXPECT_EQ(plain.items.front(), "property 6");
    EXPECT_EQ(std::count(plain.items.begin(), plain.items.end(), "cell Region"), 1);

    const DocumentRun chunked = Convert(block, Sample(), 1);
    ASSERT_TRUE(chunked.outcome.Ok());
    const auto cells = std::count_if(plain.items.begin(), plain.items.end(),
                                     [](const std::string& item) { return item.rfind("cell ", 0) == 0; });
    EXPECT_EQ(chunked.outcome.reads, static_cast<uint32_t>(cells) + 1) << "one read per cell, then the end";
    EXPECT_EQ(chunked.items, plain.items);
}

TEST(Block, RunsThePropertyPassAloneWhenNoTextIsWanted) {
    Block block(Filter());
    ConvertOptions options;
    options.sheetText = false;
    const DocumentRun run = Convert(block, Sample(), 0, options);
    ASSERT_TRUE(run.outcome.Ok());
    EXPECT_EQ(run.outcome.reads, 0u);
    ASSERT_FALSE(run.items.empty());
    for (const auto& item : run.items) EXPECT_EQ(item.rfind("property ", 0), 0u) << item;
}

TEST(Block, NumbersNamedPropertiesAfreshForEachDocument) {
    Block block(Filter());
    const DocumentRun first = Convert(block, Sample(), 0);
    const DocumentRun second = Convert(block, Sample(), 0);
    EXPECT_EQ(first.items, second.items);
    EXPECT_NE(std::find(second.items.begin(), second.items.end(), "property 500"), second.items.end());
}

// Puts back a record copied earlier, once: the reads that follow must
// repeat exactly what came after that point.
class Rewinder : public cli::Recognizer {
public:
    explicit Rewinder(cli::DocumentSink& sink) : Recognizer(sink) {}
    void PositionCopied(PositionData& record) override {
        ++copies_;
        if (copies_ == 2) saved_ = record;
        if (copies_ == 4) record = saved_;
    }

private:
    int copies_ = 0;
    PositionData saved_{};
};

TEST(Block, ResumesFromWhateverRecordTheHostPutsBack) {
    Block block(Filter());
    const DocumentRun plain = Convert(block, Sample(), 0);
    test::MemoryFile file(Sample());
    ItemSink sink;
    Rewinder rewinder(sink);
    rewinder.SetCellsPerRead(1);
    ASSERT_TRUE(block.Convert(file.Handle(), rewinder).Ok());
    rewinder.EndDocument();
    // Records 2 and 4 were copied after the second and fourth cells; going
    // back to record 2 after the fourth cell repeats cells three and four.
    std::vector<std::string> expected;
    int cells = 0;
    for (const auto& item : plain.items) {
        expected.push_back(item);
        if (item.rfind("cell ", 0) == 0 && ++cells == 4) {
            int seen = 0;
            for (const auto& again : plain.items) {
                if (again.rfind("cell ", 0) != 0) continue;
                ++seen;
                if (seen == 3 || seen == 4) expected.push_back(again);
            }
        }
    }
    EXPECT_EQ(sink.items, expected);
}

class Quitter : public Handler {
public:
    uint16_t Break(uint32_t breakType, uint32_t) override { return breakType == SsBreakCell ? 1 : 0; }
    bool KeepReading() override { return false; }
};

// A host that keeps only the record between reads: every chunk in a new
// block on a new handle, the property pass not run again, the items and
// the outcome those of one block; a reader failure is still seen after it.
TEST(Block, ResumesEachChunkInANewBlock) {
    Block block(Filter());
    const DocumentRun plain = Convert(block, Sample(), 0);
    const std::string broken = test::ReadFileBytes(SHEETSTREAM_SOURCE_DIR "/tests/cli/fixtures/malformed.xml");
    const DocumentRun plainBroken = Convert(block, broken, 0);
    for (const auto* c : {&plain, &plainBroken}) {
        const std::string& bytes = c == &plain ? Sample() : broken;
        SCOPED_TRACE(c == &plain ? "sample" : "malformed");
        ItemSink sink;
        cli::Recognizer recognizer(sink);
        recognizer.SetCellsPerRead(1);
        std::vector<std::unique_ptr<test::MemoryFile>> handles;
        handles.push_back(std::make_unique<test::MemoryFile>(bytes));
        Outcome outcome;
        bool more = block.Begin(handles.back()->Handle(), recognizer, ConvertOptions{}, outcome);
        int blocks = 1;
        while (more && block.Step(outcome)) {
            handles.push_back(std::make_unique<test::MemoryFile>(bytes));
            ASSERT_TRUE(block.ResumeInNewBlock(handles.back()->Handle(), block.Position(), outcome));
            ++blocks;
        }
        block.Finish(outcome);
        recognizer.EndDocument();
        EXPECT_EQ(outcome.stage, c->outcome.stage);
        EXPECT_EQ(sink.items, c->items);
        EXPECT_GE(blocks, 3) << "a block for each chunk";
    }
    // The block goes on as any block: a whole document in one read.
    EXPECT_EQ(Convert(block, Sample(), 0).items, plain.items);
}

TEST(Block, AbandonsTheDocumentWhenTheHandlerSaysSo) {
    Block block(Filter());
    test::MemoryFile file(Sample());
    Quitter quitter;
    const Outcome outcome = block.Convert(file.Handle(), quitter);
    EXPECT_EQ(outcome.stage, Outcome::Stage::Abandoned);
    EXPECT_EQ(outcome.reads, 1u);
}

TEST(Block, ReportsAReaderFailure) {
    Block block(Filter());
    const std::string broken = test::ReadFileBytes(SHEETSTREAM_SOURCE_DIR "/tests/cli/fixtures/malformed.xml");
    const DocumentRun run = Convert(block, broken, 0);
    EXPECT_EQ(run.outcome.stage, Outcome::Stage::ReadFailed);
    EXPECT_EQ(run.outcome.code, static_cast<uint32_t>(SsResultReadFailed));
    EXPECT_EQ(run.items, (std::vector<std::string>{"sheet Broken", "cell before the fault", "cell unclosed"}));
}

TEST(Block, IgnoresCallsThatCarryOtherUserWords) {
    Block block(Filter());
    ASSERT_TRUE(block.Valid());
    ItemSink sink;
    cli::Recognizer recognizer(sink);
    block.SetHandler(&recognizer);
    ProcBlock* proc = block.Raw();
    const auto text = reinterpret_cast<SOEmitTextFn>(proc->SoRtns[3].routine);
    const auto brk = reinterpret_cast<SOEmitBreakFn>(proc->SoRtns[9].routine);
    text(u"stray", 5, SsFilterCharSet, proc->userWord1, proc->userWord2 + 1);
    brk(SsBreakText, 0, 0, proc->userWord2);
    text(u"ours", 4, SsFilterCharSet, proc->userWord1, proc->userWord2);
    brk(SsBreakText, 0, proc->userWord1, proc->userWord2);
    recognizer.EndDocument();
    block.SetHandler(nullptr);
    EXPECT_EQ(sink.items, (std::vector<std::string>{"sheet ours"}));
}

}  // namespace
}  // namespace sheetstream
