// Blocks share nothing: 1000 documents read in 1000 proc blocks on 15
// threads, each thread interleaving several blocks a read at a time, give
// every host exactly what a serial run gives it. Built under
// ThreadSanitizer (build-tsan), any state the filter or the reader shares
// between blocks shows as a race even when the results happen to agree.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "robustness/counting_host.h"
#include "sheetstream/hostutil.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

constexpr size_t DocumentCount = 1000;
constexpr unsigned ThreadCount = 15;
constexpr size_t BlocksPerThread = 4;

// Small varied workbooks: properties or none, one to four sheets, headers,
// text longer than the buffer, UTF-16, and every so often a broken one.
std::string MakeDocument(size_t i) {
    std::string body;
    if (i % 2 == 0) {
        body += "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>Doc " +
                std::to_string(i) + "</Title><Pages>" + std::to_string(i % 97) +
                "</Pages><Created>2004-05-06T07:08:09Z</Created></DocumentProperties>";
    }
    if (i % 3 == 0) {
        body += "<CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">"
                "<N dt:dt=\"float\" xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\">" +
                std::to_string(i) + ".5</N></CustomDocumentProperties>";
    }
    const size_t sheets = 1 + i % 4;
    for (size_t s = 0; s < sheets; ++s) {
        body += "<Worksheet ss:Name=\"Sheet " + std::to_string(i) + "." + std::to_string(s) + "\"><Table>";
        const size_t rows = 1 + (i + s) % 3;
        for (size_t r = 0; r < rows; ++r) {
            body += "<Row>";
            for (size_t c = 0; c < 3; ++c) {
                const size_t n = i * 31 + s * 7 + r * 3 + c;
                std::string text = std::to_string(n);
                if (n % 17 == 0) text = std::string(1000 + n % 2000, static_cast<char>('a' + n % 26));
                if (n % 11 == 0) text += " &amp; &#x1F363;";
                body += "<Cell><Data ss:Type=\"String\">" + text + "</Data></Cell>";
            }
            body += "</Row>";
        }
        body += "</Table>";
        if ((i + s) % 4 == 0) {
            body += "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><PageSetup>"
                    "<Header Data=\"&amp;CPage &amp;P of &amp;N\"/></PageSetup></WorksheetOptions>";
        }
        body += "</Worksheet>";
    }
    if (i % 13 == 0) body += "<Worksheet ss:Name=\"broken\"><Cell><Data>x</Cell>";
    std::string xml =
        "<?xml version=\"1.0\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\""
        " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">" +
        body + "</Workbook>\n";
    // Code pages decoded through the C library's converter, one per reader.
    if (i % 10 == 3 || i % 10 == 5) {
        const bool cyrillic = i % 10 == 3;
        xml.replace(xml.find("?>"), 0, cyrillic ? " encoding=\"windows-1251\"" : " encoding=\"Shift_JIS\"");
        xml.replace(xml.rfind("</Workbook>"), 0,
                    cyrillic ? "<Worksheet ss:Name=\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82\"/>"
                             : "<Worksheet ss:Name=\"\xE6\x97\xA5\xE6\x9C\xAC\"/>");
        return Encoded(xml, cyrillic ? "CP1251" : "SHIFT_JIS");
    }
    if (i % 10 != 7) return xml;
    std::string wide = "\xFF\xFE";
    for (char c : xml) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// Each document's host: never stopping, one cell per call in the same
// block, or four cells per call resumed in fresh blocks (each of which
// reads the document again up to its point, so they are kept few).
CountOptions OptionsFor(size_t i, std::string* trace) {
    CountOptions options;
    options.countHeap = false;  // the heap counts are process-wide
    options.trace = trace;
    options.stopEvery = i % 3 == 2 ? 4 : i % 3;
    options.freshBlocks = i % 3 == 2;
    return options;
}

struct Result {
    Counts counts;
    std::string trace;
};

// Documents 0, 40, 80...: the small workbooks of the repository and of the
// shared corpus, when it is present.
std::vector<std::string> LoadDocuments() {
    std::vector<std::string> corpus;
    for (const auto& path : WorkbookFiles()) {
        std::string bytes = ReadFileBytes(path);
        if (bytes.size() <= 50'000) corpus.push_back(std::move(bytes));
    }
    std::vector<std::string> documents;
    for (size_t i = 0; i < DocumentCount; ++i) {
        if (!corpus.empty() && i % 40 == 0) {
            documents.push_back(corpus[(i / 40) % corpus.size()]);
        } else {
            documents.push_back(MakeDocument(i));
        }
    }
    return documents;
}

TEST(Threads, ParallelBlocksGiveWhatASerialRunGives) {
    const std::vector<std::string> documents = LoadDocuments();
    SsHeapCounts heapBefore;
    SsHeapGetCounts(&heapBefore);

    std::vector<Result> serial(DocumentCount);
    for (size_t i = 0; i < DocumentCount; ++i) {
        const CountOptions options = OptionsFor(i, &serial[i].trace);
        serial[i].counts = CountDocument(documents[i], options);
    }

    std::vector<Result> parallel(DocumentCount);
    std::vector<GeneratedFile> files(DocumentCount);
    for (size_t i = 0; i < DocumentCount; ++i) files[i].Add(documents[i]);
    std::atomic<size_t> next{0};
    std::atomic<unsigned> ready{0};
    auto work = [&] {
        // All threads start together, so the blocks really overlap.
        ready.fetch_add(1);
        while (ready.load() < ThreadCount) std::this_thread::yield();
        struct Open {
            size_t index;
            CountOptions options;
            std::unique_ptr<CountingReader> reader;
        };
        std::vector<Open> open;
        for (;;) {
            while (open.size() < BlocksPerThread) {
                const size_t i = next.fetch_add(1);
                if (i >= DocumentCount) break;
                Open o{i, OptionsFor(i, &parallel[i].trace), nullptr};
                open.push_back(std::move(o));
                open.back().reader = std::make_unique<CountingReader>(files[i], open.back().options);
            }
            if (open.empty()) return;
            // One read in each open block in turn.
            for (size_t k = 0; k < open.size();) {
                if (open[k].reader->Step()) {
                    ++k;
                    continue;
                }
                parallel[open[k].index].counts = open[k].reader->Result();
                open.erase(open.begin() + static_cast<ptrdiff_t>(k));
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < ThreadCount; ++t) threads.emplace_back(work);
    for (auto& thread : threads) thread.join();

    size_t failed = 0;
    for (size_t i = 0; i < DocumentCount; ++i) {
        SCOPED_TRACE(testing::Message() << "document " << i);
        const Counts& s = serial[i].counts;
        const Counts& p = parallel[i].counts;
        EXPECT_EQ(s.sectionResult, SsResultOk);
        EXPECT_FALSE(p.badUserWords);
        EXPECT_EQ(p.readResults, s.readResults);
        EXPECT_EQ(p.hash, s.hash);
        EXPECT_EQ(parallel[i].trace, serial[i].trace);
        failed += s.errors;
    }
    // The broken documents are there, and so are the others.
    EXPECT_GT(failed, 0u);
    EXPECT_LT(failed, DocumentCount / 4);

    SsHeapCounts heapAfter;
    SsHeapGetCounts(&heapAfter);
    EXPECT_EQ(heapAfter.allocations - heapBefore.allocations, heapAfter.frees - heapBefore.frees);
}

}  // namespace
}  // namespace sheetstream::test
