// Documents and host files built to hurt: entity bombs, external entities,
// nesting and sizes past every limit, broken encodings, truncation at every
// byte, files that fail, read short or claim too much. Each ends cleanly,
// in bounded time and memory, with the outcome written beside it: what the
// host received before error 9 or 18, or the whole document.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "robustness/counting_host.h"
#include "sheetstream/hostutil.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

using namespace std::string_literals;

const std::string Fffd = "\xEF\xBF\xBD";  // U+FFFD as the trace prints it

std::string Workbook(const std::string& body, const std::string& prolog = "") {
    return "<?xml version=\"1.0\"?>\n" + prolog +
           "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
           " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
           " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
           " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n" +
           body + "\n</Workbook>\n";
}

// One sheet "S" holding one cell whose Data content is `content`, raw.
std::string OneCell(const std::string& content, const std::string& prolog = "") {
    return Workbook("<Worksheet ss:Name=\"S\"><Table><Row><Cell><Data ss:Type=\"String\">" + content +
                        "</Data></Cell></Row></Table></Worksheet>",
                    prolog);
}

std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string Utf16Be(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

uint64_t Unbalanced() {
    SsHeapCounts counts;
    SsHeapGetCounts(&counts);
    return counts.allocations - counts.frees;
}

// Reads the document plainly, one cell per chunk in the same block and in
// fresh blocks, and a byte per host read: all four must give the host the
// same calls, and leave the heap as it was. Returns the plain read trace.
std::string ReadEveryWay(const std::string& bytes, const MemoryFileOptions& file = {}) {
    const uint64_t before = Unbalanced();
    RunOptions quiet;
    quiet.showAnswers = false;
    quiet.file = file;
    const DocumentRun plain = ReadDocument(bytes, quiet);
    for (bool fresh : {false, true}) {
        SCOPED_TRACE(fresh ? "chunked, fresh blocks" : "chunked, same block");
        RunOptions chunked = quiet;
        chunked.stopAfterEveryCell = true;
        chunked.resumeInFreshBlock = fresh;
        EXPECT_EQ(ReadDocument(bytes, chunked).ReadTrace(), plain.ReadTrace());
    }
    RunOptions tiny = quiet;
    tiny.file.maxPiece = 1;
    EXPECT_EQ(ReadDocument(bytes, tiny).ReadTrace(), plain.ReadTrace()) << "one byte per host read";
    EXPECT_EQ(Unbalanced(), before) << "the heap is not as it was";
    return Collapse(plain.ReadTrace());
}

std::string Sheet(const std::string& name) { return "text \"" + name + "\"\nbreak 1\n"; }
std::string CellOf(const std::string& text) { return "text \"" + text + "\"\nbreak 1\nbreak 11\n"; }
const std::string End = "break 2\n";
const std::string Error9 = "error 9\n";
// A cell whose text failed part way: the pieces read, an empty last piece,
// the cell's breaks, then the report.
std::string FailedCell(const std::string& readBefore) {
    return (readBefore.empty() ? "" : "text \"" + readBefore + "\"\n") + "text \"\"\nbreak 1\nbreak 11\n" + Error9;
}

struct DocumentCase {
    const char* name;
    std::string bytes;
    std::string expected;  // the collapsed read trace, answers left out
};

std::string LaughsProlog() {
    std::string subset = "<!ENTITY lol \"lol\">";
    for (int i = 2; i <= 9; ++i) {
        subset += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) subset += i == 2 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
        subset += "\">";
    }
    return "<!DOCTYPE Workbook [" + subset + "]>\n";
}

TEST(HostileDocuments, EntityBombsAndExternalEntitiesAreNeverExpanded) {
    // A blow-up entity of 100 KB used 10,000 times would be a gigabyte of text.
    const std::string big(100'000, 'b');
    std::string quadratic;
    for (int i = 0; i < 10'000; ++i) quadratic += "&big;";
    // Only the five predefined entities exist: a declared one is malformed
    // where it is used, and nothing of its value reaches the host.
    const DocumentCase Cases[] = {
        {"billion laughs in cell text", OneCell("a&lol9;b", LaughsProlog()), Sheet("S") + FailedCell("a")},
        {"billion laughs in a sheet name, read by the property pass",
         Workbook("<Worksheet ss:Name=\"&lol9;\"/>", LaughsProlog()), Error9},
        {"billion laughs in a later sheet's name",
         Workbook("<Worksheet ss:Name=\"A\"/><Worksheet ss:Name=\"&lol9;\"/>", LaughsProlog()), Sheet("A") + Error9},
        {"quadratic blow-up", OneCell(quadratic, "<!DOCTYPE Workbook [<!ENTITY big \"" + big + "\">]>\n"),
         Sheet("S") + FailedCell("")},
        {"external general entity",
         OneCell("&ext;", "<!DOCTYPE Workbook [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]>\n"),
         Sheet("S") + FailedCell("")},
        {"external parameter entity used in the subset",
         OneCell("x", "<!DOCTYPE Workbook [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>\n"),
         Sheet("S") + CellOf("x") + End},
        {"external DTD by URL", OneCell("x", "<!DOCTYPE Workbook SYSTEM \"http://example.invalid/workbook.dtd\">\n"),
         Sheet("S") + CellOf("x") + End},
        {"external DTD with a public identifier",
         OneCell("x", "<!DOCTYPE Workbook PUBLIC \"-//X//DTD W//EN\" \"http://example.invalid/w.dtd\">\n"),
         Sheet("S") + CellOf("x") + End},
        {"external unparsed entity", OneCell("&u;", "<!DOCTYPE Workbook [<!NOTATION n SYSTEM \"x\">"
                                                   "<!ENTITY u SYSTEM \"http://example.invalid/u\" NDATA n>]>\n"),
         Sheet("S") + FailedCell("")},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEveryWay(c.bytes), c.expected);
    }
}

TEST(HostileDocuments, AnExternalEntityNamingARealFileReadsNothingOfIt) {
    const auto path = std::filesystem::temp_directory_path() / "sheetstream-robustness-entity.txt";
    {
        std::ofstream out(path);
        out << "SECRET";
    }
    const std::string prolog = "<!DOCTYPE Workbook [<!ENTITY e SYSTEM \"file://" + path.string() +
                               "\"><!ENTITY % p SYSTEM \"file://" + path.string() + "\"> %p;]>\n";
    const std::string trace = ReadEveryWay(OneCell("a&e;", prolog));
    EXPECT_EQ(trace, Sheet("S") + FailedCell("a"));
    EXPECT_EQ(trace.find("SECRET"), std::string::npos);
    std::filesystem::remove(path);
}

TEST(HostileDocuments, BrokenCharactersBecomeReplacementsOrFailures) {
    const std::string wide = Utf16Le(OneCell("QZ"));
    const size_t q = wide.find("Q\0Z\0"s);
    auto replaced = [&](size_t at, const std::string& bytes) {
        std::string out = wide;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    const DocumentCase Cases[] = {
        // Stored characters that cannot be decoded are U+FFFD, one per
        // byte that starts no valid sequence, so the rest of the text stands.
        {"NUL byte in cell text", OneCell("a\0b"s), Sheet("S") + CellOf("a" + Fffd + "b") + End},
        {"NUL byte in a sheet name", Workbook("<Worksheet ss:Name=\"a\0b\"/>"s), Sheet("a" + Fffd + "b") + End},
        {"NUL byte in an element name", Workbook("<Work\0sheet ss:Name=\"a\"/>"s), Error9},
        {"invalid UTF-8 in cell text", OneCell("a\xFF\xFE\xC3(b\xED\xA0\x80z\xF4\x90\x80\x80"),
         Sheet("S") + CellOf("a" + Fffd + Fffd + Fffd + "(b" + Fffd + Fffd + Fffd + "z" + Fffd + Fffd + Fffd + Fffd) +
             End},
        {"invalid UTF-8 in a sheet name", Workbook("<Worksheet ss:Name=\"\xFF\xED\xA0\x80\"/>"),
         Sheet(Fffd + Fffd + Fffd + Fffd) + End},
        {"invalid UTF-8 in an element name", Workbook("<Work\xFFsheet ss:Name=\"a\"/>"), Error9},
        {"UTF-8 cut inside a sequence at a tag", OneCell("a\xE2\x82"), Sheet("S") + CellOf("a" + Fffd) + End},
        // A reference to a surrogate names no character at all.
        {"surrogate reference in cell text", OneCell("&#xD800;"), Sheet("S") + FailedCell("")},
        {"surrogate reference in a sheet name", Workbook("<Worksheet ss:Name=\"&#xDC00;\"/>"), Error9},
        {"reference past U+10FFFF", OneCell("&#x110000;"), Sheet("S") + FailedCell("")},
        // Surrogates stored as UTF-16 are paired where they pair, else U+FFFD.
        {"UTF-16 pair", replaced(q, "\x3C\xD8\x63\xDF"), Sheet("S") + CellOf("\xF0\x9F\x8D\xA3") + End},
        {"UTF-16 lone high surrogate", replaced(q, "\x00\xD8"s), Sheet("S") + CellOf(Fffd + "Z") + End},
        {"UTF-16 lone low surrogate", replaced(q, "\x00\xDC"s), Sheet("S") + CellOf(Fffd + "Z") + End},
        {"UTF-16 high surrogate before a tag", replaced(q + 2, "\x00\xD8"s), Sheet("S") + CellOf("Q" + Fffd) + End},
        // An odd byte count leaves half a unit, which is dropped: behind
        // the root it is all that is wrong, inside a cell the file is cut
        // there and nothing of the half unit is sent.
        {"UTF-16 with one byte more", wide + "x", Sheet("S") + CellOf("QZ") + End},
        {"UTF-16 cut to an odd count inside a cell", wide.substr(0, q + 3), Sheet("S") + FailedCell("Q")},
        {"UTF-16 cut to an even count inside a cell", wide.substr(0, q + 4), Sheet("S") + FailedCell("QZ")},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadEveryWay(c.bytes), c.expected);
    }
}

TEST(HostileDocuments, NestingPastTheDepthLimitFails) {
    struct DepthCase {
        int rows;
        std::string expected;
    };
    // The root and the sheet take two levels of the reader's 10,000.
    const DepthCase Cases[] = {
        {9'997, Sheet("Deep") + CellOf("x") + End},
        {9'998, Sheet("Deep") + Error9},
        {100'000, Sheet("Deep") + Error9},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows deep");
        std::string body = "<Worksheet ss:Name=\"Deep\">";
        for (int i = 0; i < c.rows; ++i) body += "<Row>";
        body += "<Data>x</Data>";
        for (int i = 0; i < c.rows; ++i) body += "</Row>";
        EXPECT_EQ(ReadEveryWay(Workbook(body + "</Worksheet>")), c.expected);
    }
}

TEST(HostileFiles, MisbehavingHostFilesEndCleanly) {
    const std::string doc = OneCell("x") + "";
    const size_t cell = doc.find(">x<");
    struct FileCase {
        const char* name;
        MemoryFileOptions file;
        uint32_t sectionResult;
        std::string expected;
    };
    auto failingAt = [](int64_t offset) {
        MemoryFileOptions o;
        o.failReadsAt = offset;
        return o;
    };
    auto pieces = [](uint64_t bytes) {
        MemoryFileOptions o;
        o.maxPiece = bytes;
        return o;
    };
    auto overReporting = [](uint64_t bytes) {
        MemoryFileOptions o;
        o.overReport = bytes;
        return o;
    };
    MemoryFileOptions noSeeks;
    noSeeks.failSeeks = true;
    const FileCase Cases[] = {
        {"fails at once", failingAt(0), SsResultReaderStart, ""},
        {"fails before the first sheet", failingAt(120), SsResultOk, Error9},
        {"fails inside the cell", failingAt(static_cast<int64_t>(cell + 2)), SsResultOk,
         Sheet("S") + FailedCell("x")},
        {"fails at the last byte", failingAt(static_cast<int64_t>(doc.size() - 1)), SsResultOk,
         Sheet("S") + CellOf("x") + Error9},
        {"reads one byte at a time", pieces(1), SsResultOk, Sheet("S") + CellOf("x") + End},
        {"reads three bytes at a time", pieces(3), SsResultOk, Sheet("S") + CellOf("x") + End},
        // More than was asked for cannot be true: the file is taken as failing.
        {"claims far more than asked", overReporting(1u << 30), SsResultReaderStart, ""},
        // Within what was asked for the claim cannot be told from the truth:
        // the byte behind the document is read as part of it, and is no XML.
        {"claims one byte more", overReporting(1), SsResultOk, Sheet("S") + CellOf("x") + Error9},
        // Putting the reader back in front of the first sheet would read the
        // file again from its start: a file that cannot seek is read on from
        // where the property pass stopped, after the first sheet's start tag.
        {"cannot seek", noSeeks, SsResultOk, CellOf("x") + End},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = Unbalanced();
        RunOptions options;
        options.showAnswers = false;
        options.file = c.file;
        const DocumentRun run = ReadDocument(doc, options);
        EXPECT_EQ(run.sectionResult, c.sectionResult);
        EXPECT_EQ(Collapse(run.ReadTrace()), c.expected);
        EXPECT_EQ(Unbalanced(), before);
    }
}

// A workbook with properties, two sheets, headers and several cells: the
// host receives a prefix of its full trace however early the file ends.
std::string SmallWorkbook() {
    return Workbook(
        "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\"><Title>T</Title>"
        "<Pages>2</Pages></DocumentProperties>\n"
        "<Worksheet ss:Name=\"One\"><Table><Row><Cell><Data ss:Type=\"String\">alpha</Data></Cell>"
        "<Cell><Data ss:Type=\"Number\">12.5</Data></Cell><Cell/></Row><Row><Cell><Data>&amp;x</Data></Cell></Row>"
        "</Table><x:WorksheetOptions><x:PageSetup><x:Header x:Data=\"&amp;CPage &amp;P\"/></x:PageSetup>"
        "</x:WorksheetOptions></Worksheet>\n"
        "<Worksheet ss:Name=\"Two\"><Table><Row><Cell><Data>beta</Data></Cell></Row></Table></Worksheet>");
}

std::vector<std::string> SplitLines(const std::string& trace) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < trace.size()) {
        const size_t end = trace.find('\n', start);
        lines.push_back(trace.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The text of a `text "..."` line.
std::string TextOf(const std::string& line) { return line.substr(6, line.size() - 7); }

// The host receives a prefix of the whole file's trace however early the
// file ends. rootEnd: the bytes up to the root's end tag; declarationEnd:
// up to the declaration's end.
void ExpectEveryCutGivesAPrefix(const std::string& full, size_t rootEnd, size_t declarationEnd) {
    RunOptions quiet;
    quiet.showAnswers = false;
    const std::vector<std::string> all = SplitLines(ReadDocument(full, quiet).ReadTrace());
    ASSERT_EQ(all.back(), "break 2");
    size_t lastCommon = 0;
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "cut to " << n << " bytes");
        const std::string cut = full.substr(0, n);
        const uint64_t before = Unbalanced();
        const DocumentRun run = ReadDocument(cut, quiet);
        EXPECT_EQ(Unbalanced(), before);
        // No bytes, or a declaration cut short: the reader cannot start.
        if (n == 0) {
            EXPECT_EQ(run.sectionResult, SsResultReaderStart);
        }
        if (n < declarationEnd && run.sectionResult == SsResultReaderStart) continue;
        ASSERT_EQ(run.sectionResult, SsResultOk);
        ASSERT_EQ(run.readResults.size(), 1u);
        const std::vector<std::string> lines = SplitLines(run.ReadTrace());
        ASSERT_FALSE(lines.empty());
        // The end only once the root's end tag is whole; otherwise error 9, once, last.
        EXPECT_EQ(lines.back(), n >= rootEnd ? "break 2" : "error 9");
        EXPECT_EQ(run.readResults[0], n >= rootEnd ? 0u : uint32_t{SsResultReadFailed});

        size_t common = 0;
        while (common + 1 < lines.size() && common < all.size() && lines[common] == all[common]) ++common;
        EXPECT_GE(common, lastCommon) << "a longer file gave the host less";
        lastCommon = common;
        if (n >= rootEnd) {
            EXPECT_EQ(lines, all);
            continue;
        }
        // Past what the whole file gives: only the pieces of the cell that
        // was cut, its breaks, and the report.
        std::string partial;
        size_t i = common;
        while (i + 1 < lines.size() && lines[i].rfind("text ", 0) == 0) partial += TextOf(lines[i++]);
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i], "break 1");
            EXPECT_EQ(lines[i + 1], "break 11");
            i += 2;
        }
        EXPECT_EQ(i + 1, lines.size()) << "more than a cut cell after the common part";
        if (!partial.empty()) {
            ASSERT_LT(common, all.size());
            ASSERT_EQ(all[common].rfind("text ", 0), 0u);
            EXPECT_EQ(TextOf(all[common]).rfind(partial, 0), 0u) << "a cut cell's text is not a prefix of it";
        }
        if (n % 7 == 0) {
            // Resumed from records in fresh blocks, cut files give the same.
            RunOptions fresh = quiet;
            fresh.stopAfterEveryCell = true;
            fresh.resumeInFreshBlock = true;
            EXPECT_EQ(ReadDocument(cut, fresh).ReadTrace(), run.ReadTrace());
        }
    }
}

// Stored as UTF-16 too, where a cut may also fall inside a unit.
TEST(HostileFiles, TruncatedAtEveryOffsetEndsWithAPrefixOfTheDocument) {
    const std::string ascii = SmallWorkbook();
    const struct {
        const char* name;
        std::string full;
        size_t mark, unit;
    } forms[] = {{"UTF-8", ascii, 0, 1}, {"UTF-16LE", Utf16Le(ascii), 2, 2}, {"UTF-16BE", Utf16Be(ascii), 2, 2}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        ExpectEveryCutGivesAPrefix(form.full, form.mark + form.unit * (ascii.rfind("</Workbook>") + 11),
                                   form.mark + form.unit * (ascii.find("?>") + 2));
    }
}

// A real writer's UTF-16 workbook, both byte orders, cut at every byte.
TEST(HostileFiles, ARealUtf16WorkbookCutAtEveryByteGivesAPrefix) {
    if (CorpusDir().empty()) GTEST_SKIP() << "the shared corpus is not beside the repository";
    for (const char* name : {"utf-16le-bom-two-sheets.xml", "utf-16be-bom-two-sheets.xml"}) {
        SCOPED_TRACE(name);
        const std::string full = ReadFileBytes(CorpusDir() + "/" + name);
        ASSERT_GT(full.size(), 1000u);
        const bool le = full[0] == '\xFF';
        const std::string rootClose = le ? std::string("<\0/\0W\0o\0r\0k\0b\0o\0o\0k\0>\0", 22)
                                         : std::string("\0<\0/\0W\0o\0r\0k\0b\0o\0o\0k\0>", 22);
        const std::string declarationClose = le ? std::string("?\0>\0", 4) : std::string("\0?\0>", 4);
        ASSERT_NE(full.rfind(rootClose), std::string::npos);
        ExpectEveryCutGivesAPrefix(full, full.rfind(rootClose) + rootClose.size(),
                                   full.find(declarationClose) + declarationClose.size());
    }
}

// ---- sizes -----------------------------------------------------------------

constexpr const char* SheetOpen = "<Worksheet ss:Name=\"Big\"><Table><Row>";
constexpr const char* SheetClose = "</Row></Table></Worksheet>";

GeneratedFile BigWorkbook(const std::string& before, std::string_view unit, uint64_t times,
                          const std::string& after) {
    const std::string whole = Workbook("\x01");
    const size_t hole = whole.find('\x01');
    GeneratedFile file;
    file.Add(whole.substr(0, hole) + before).Repeat(unit, times).Add(after + whole.substr(hole + 1));
    return file;
}

TEST(HostileSizes, AHundredMegabyteCellStreamsInBufferRunsWithoutAllocating) {
    constexpr uint64_t Units = 100'000'000;
    GeneratedFile file = BigWorkbook(std::string(SheetOpen) + "<Cell><Data ss:Type=\"String\">", "x", Units,
                                     std::string("</Data></Cell>") + SheetClose);
    const uint64_t before = Unbalanced();
    const Counts counts = CountDocument(file);
    EXPECT_EQ(counts.sectionResult, SsResultOk);
    EXPECT_EQ(counts.readResults, std::vector<uint32_t>{0});
    // The sheet's name, then 97,656 full buffers and the 256 units left.
    EXPECT_EQ(counts.textRuns, 1 + Units / SsTextBufferUnits + 1);
    EXPECT_EQ(counts.textUnits, 3 + Units);
    EXPECT_EQ(counts.longestRun, uint64_t{SsTextBufferUnits});
    EXPECT_EQ(counts.cellBreaks, 1u);
    EXPECT_EQ(counts.documentBreaks, 1u);
    EXPECT_EQ(counts.errors, 0u);
    EXPECT_EQ(counts.allocationsWhileReading, 0u) << "reading a long text allocated";
    EXPECT_EQ(Unbalanced(), before);
}

TEST(HostileSizes, TenMillionCellsReadInConstantMemory) {
    constexpr uint64_t Cells = 10'000'000;
    struct CellsCase {
        const char* name;
        const char* cell;
        uint64_t stopEvery;
        uint64_t textRuns;
        uint64_t cellBreaks;
        size_t reads;
    };
    const CellsCase Cases[] = {
        // A cell without Data sends nothing at all.
        {"empty cells", "<Cell/>", 0, 1, 0, 1},
        // Each empty Data is a run of no units and the cell's breaks.
        {"empty data", "<Data/>", 0, 1 + Cells, Cells, 1},
        // The host ending the read after every 1000th cell resumes each time.
        {"empty data, a chunk per 1000 cells", "<Data/>", 1000, 1 + Cells, Cells, Cells / 1000 + 1},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        GeneratedFile file = BigWorkbook(SheetOpen, c.cell, Cells, SheetClose);
        CountOptions options;
        options.stopEvery = c.stopEvery;
        const uint64_t before = Unbalanced();
        const Counts counts = CountDocument(file, options);
        EXPECT_EQ(counts.readResults.size(), c.reads);
        EXPECT_EQ(counts.readResults.back(), 0u);
        EXPECT_EQ(counts.textRuns, c.textRuns);
        EXPECT_EQ(counts.cellBreaks, c.cellBreaks);
        EXPECT_EQ(counts.textBreaks, 1 + c.cellBreaks);
        EXPECT_EQ(counts.documentBreaks, 1u);
        EXPECT_EQ(counts.errors, 0u);
        EXPECT_EQ(counts.allocationsWhileReading, 0u);
        EXPECT_EQ(Unbalanced(), before);
    }
}

TEST(HostileSizes, AttributesPastTheTagLimitFail) {
    constexpr uint64_t Bytes50M = 50'000'000;
    struct AttributeCase {
        const char* name;
        std::string before;
        std::string after;
        uint64_t textRuns;  // before the failure
    };
    const AttributeCase Cases[] = {
        // The property pass meets it on the first sheet's tag: the reads have
        // nothing to give but the report.
        {"a 50 MB sheet name", "<Worksheet ss:Name=\"", "\"/>", 0},
        {"a 50 MB attribute on a cell", std::string(SheetOpen) + "<Cell ss:StyleID=\"",
         std::string("\"><Data>x</Data></Cell>") + SheetClose, 1},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        GeneratedFile file = BigWorkbook(c.before, "v", Bytes50M, c.after);
        const uint64_t before = Unbalanced();
        const Counts counts = CountDocument(file);
        EXPECT_EQ(counts.sectionResult, SsResultOk);
        EXPECT_EQ(counts.readResults, std::vector<uint32_t>{SsResultReadFailed});
        EXPECT_EQ(counts.errors, 1u);
        EXPECT_EQ(counts.textRuns, c.textRuns);
        EXPECT_EQ(counts.cellBreaks, 0u);
        // The reader's tag buffer grows to its limit and no further.
        EXPECT_LE(counts.allocationsWhileReading, 16u);
        EXPECT_EQ(Unbalanced(), before);
    }
}

TEST(HostileSizes, ALongSheetNameGoesOutInRunsOfAtMostSixtyFourKUnits) {
    constexpr uint64_t Units = 1'000'000;
    GeneratedFile file = BigWorkbook("<Worksheet ss:Name=\"Big\"/><Worksheet ss:Name=\"", "n", Units, "\"/>");
    const Counts counts = CountDocument(file);
    EXPECT_EQ(counts.readResults, std::vector<uint32_t>{0});
    EXPECT_EQ(counts.textRuns, 1 + (Units + 0xFFFE) / 0xFFFF);
    EXPECT_EQ(counts.textUnits, 3 + Units);
    EXPECT_EQ(counts.longestRun, 0xFFFFu);
    EXPECT_EQ(counts.textBreaks, 2u);
}

}  // namespace
}  // namespace sheetstream::test
