// The reader over the repository's own workbooks and the real ones of the
// shared corpus where it is present: how each ends, that host reads of any
// size give the same walk, and that positions taken where the filter takes
// them resume in a fresh reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "reader_harness.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

// The workbooks that do not read to the end of the document, and why.
const std::map<std::string, uint16_t>& BrokenFiles() {
    static const std::map<std::string, uint16_t> broken = {
        // An attribute without a value, as in the corpus's corrupted body.
        {"broken-attribute-without-value.xml", SsReaderMalformed},
        // "<CORRUPTED DATA>": an attribute without a value.
        {"corrupted-body-malformed.xml", SsReaderMalformed},
    };
    return broken;
}

std::string Name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string WalkFile(const std::string& bytes, MemoryFileOptions options = {}) {
    ReaderHarness reader(bytes, options);
    const uint16_t started = reader.Start();
    if (started != SsReaderOk) return "init " + Hex(started) + "\n";
    return reader.Walk();
}

TEST(XmlReaderCorpus, EveryWorkbookReadsToItsEnd) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(Name(path));
        const std::string trace = WalkFile(ReadFileBytes(path));
        const auto broken = BrokenFiles().find(Name(path));
        const uint16_t expected = broken != BrokenFiles().end() ? broken->second : uint16_t{SsReaderEnd};
        // Ended by a tag read, a skip or a content read: the code is what counts.
        EXPECT_EQ(trace.substr(trace.size() - 5), Hex(expected) + "\n");
        if (expected == SsReaderEnd) {
            EXPECT_NE(trace.find("<Worksheet 1105 Name="), std::string::npos);
        }
    }
}

TEST(XmlReaderCorpus, HostReadsOfAnySizeGiveTheSameWalk) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        SCOPED_TRACE(Name(path));
        const std::string bytes = ReadFileBytes(path);
        const std::string whole = WalkFile(bytes);
        for (uint64_t piece : {uint64_t{1}, uint64_t{4095}}) {
            MemoryFileOptions options;
            options.maxPiece = piece;
            EXPECT_TRUE(WalkFile(bytes, options) == whole) << "reads of " << piece;
        }
    }
}

using Snapshot = std::array<uint8_t, 48>;

// Where the filter stores positions: in front of each Worksheet start tag,
// after each cell's text, and at the end. A few of each per file.
TEST(XmlReaderCorpus, PositionsResumeInAFreshReader) {
    NoteCorpusMissing();
    const auto files = WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        if (BrokenFiles().count(Name(path)) != 0) continue;
        SCOPED_TRACE(Name(path));
        const std::string bytes = ReadFileBytes(path);
        ReaderHarness reader(bytes);
        ASSERT_EQ(reader.Start(), SsReaderOk);
        std::vector<std::pair<Snapshot, std::string>> taken;  // snapshot, the walk from there
        std::vector<size_t> starts;
        std::string trace;
        int sheets = 0, cells = 0;
        for (;;) {
            Snapshot before;
            (void)UTXMLGetStateInfo(reader.Reader(), &reader.Proc());
            std::memcpy(before.data(), reader.Proc().readerSnapshot, before.size());
            const ReadTag tag = reader.NextSkipping();
            if (tag.result != SsReaderOk) {
                trace += "result " + Hex(tag.result) + "\n";
                break;
            }
            if (!tag.end && tag.identifier == 1105 && sheets++ < 3) {
                taken.emplace_back(before, "");
                starts.push_back(trace.size());
            }
            trace += Describe(tag) + "\n";
            if (!tag.end && tag.identifier == 1102) {
                trace += "text " + Quote(reader.ReadAll().text) + "\n";
                if (cells++ % 97 == 5 && taken.size() < 8) {
                    Snapshot after;
                    (void)UTXMLGetStateInfo(reader.Reader(), &reader.Proc());
                    std::memcpy(after.data(), reader.Proc().readerSnapshot, after.size());
                    taken.emplace_back(after, "");
                    starts.push_back(trace.size());
                }
            }
        }
        Snapshot end;
        (void)UTXMLGetStateInfo(reader.Reader(), &reader.Proc());
        std::memcpy(end.data(), reader.Proc().readerSnapshot, end.size());
        taken.emplace_back(end, "");
        starts.push_back(trace.size() - std::string("result FF9B\n").size());
        for (size_t i = 0; i < taken.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "position " << i);
            ReaderHarness fresh(bytes);
            ASSERT_EQ(fresh.Start(), SsReaderOk);
            std::memcpy(fresh.Proc().readerSnapshot, taken[i].first.data(), 48);
            ASSERT_EQ(UTXMLRestoreStateInfo(fresh.Reader(), &fresh.Proc()), SsReaderOk);
            std::string rest;
            for (;;) {
                const ReadTag tag = fresh.NextSkipping();
                if (tag.result != SsReaderOk) {
                    rest += "result " + Hex(tag.result) + "\n";
                    break;
                }
                rest += Describe(tag) + "\n";
                if (!tag.end && tag.identifier == 1102) rest += "text " + Quote(fresh.ReadAll().text) + "\n";
            }
            EXPECT_TRUE(rest == trace.substr(starts[i]));
        }
    }
}

}  // namespace
}  // namespace sheetstream::test
