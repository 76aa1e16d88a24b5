// The sheetstream program end to end: every output mode, batches, chunked
// reads, standard input and the exit codes, on the bundled sample, small
// fixtures and the shared corpus.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "support/text.h"

// POSIX leaves the declaration of this variable to the program; RunCli copies the list so that the
// child inherits the environment of the test process.
extern char** environ;

namespace sheetstream::cli {
namespace {

// The program repeats its input path as given in headings, records and messages, so the expected
// texts below are built from this same string.
const std::string Sample = SHEETSTREAM_SOURCE_DIR "/examples/sample.xml";
const std::string Fixtures = SHEETSTREAM_SOURCE_DIR "/tests/cli/fixtures";

struct Result {
    // Stays at -1 when the pipe or the spawn fails. A child's own exit code lies between 0 and
    // 255, so no expected code can match it by accident.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// None and File take the same branch in RunCli: both give a memory file, which with empty input is
// at its end from the first read. Only Pipe gives the program an input it cannot seek in.
enum class Stdin { None, Pipe, File };

// Takes the size from the end offset and reads with pread from byte 0, so it doesn't matter where
// the child's writes left the offset that parent and child share. The descriptor must be seekable.
std::string Contents(int fd) {
    std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    if (!text.empty()) (void)::pread(fd, text.data(), text.size(), 0);
    return text;
}

// An anonymous file in memory: it has no path to clean up, is gone once its last descriptor
// closes, and is not a terminal.
int MemoryFile(const char* name) { return ::memfd_create(name, 0); }

// Runs the program with `args`; `input` goes to its standard input through
// a pipe or a (seekable) file. `env` entries are added to the environment.
Result RunCli(const std::vector<std::string>& args, const std::string& input = "", Stdin how = Stdin::None,
           const std::vector<std::string>& env = {}) {
    // Output goes to files rather than pipes because the parent reads it only after the child has
    // ended. With pipes, a child with much output would block on a full pipe while the parent
    // still waited for it.
    const int out = MemoryFile("out"), err = MemoryFile("err");
    // A pipeWrite of -1 marks the file case; the later tests for >= 0 choose between feeding a
    // pipe and just closing the input.
    int in = -1, pipeWrite = -1;
    if (how == Stdin::Pipe) {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        in = fds[0];
        pipeWrite = fds[1];
    } else {
        in = MemoryFile("in");
        // The write leaves the offset at the end, and the child shares that offset through its
        // duplicate. Without the rewind that follows, the program would find end of file at once.
        if (!input.empty()) (void)::write(in, input.data(), input.size());
        ::lseek(in, 0, SEEK_SET);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they were added, before the program starts, so it
    // sees the three files as its ordinary standard streams.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    // The child must not hold the write end of its own input pipe. As long as any copy is open, a
    // read on the pipe waits instead of reporting end of file.
    if (pipeWrite >= 0) posix_spawn_file_actions_addclose(&actions, pipeWrite);

    // argStore owns the strings and argv only points into them, so the store must be complete
    // before the first pointer is taken; growing it later could move the strings. The first entry
    // is the program path, as argv[0] should be.
    std::vector<std::string> argStore{SHEETSTREAM_CLI_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Built in the same two steps as the arguments: first the strings with the additions at the
    // end, then the pointers, closed by a null pointer.
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid;
    Result result;
    // posix_spawn takes the path as it is, without a search through PATH, and returns an error
    // number instead of setting errno. On failure the caller gets the untouched Result with exit
    // code -1.
    if (posix_spawn(&pid, SHEETSTREAM_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeWrite >= 0) {
        ::close(in);
        // A pipe takes only a limited amount at a time, so write blocks until the child has
        // drained some and may accept less than asked. For 100 bytes with 60 accepted, the next
        // round starts at byte 60 and offers 40.
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(pipeWrite, input.data() + done, input.size() - done);
            // Leaving the loop still leads to the close of the write end. That close is what tells
            // the child its input is over, and it has to come before waitpid, or a child reading
            // to the end would keep both waiting.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(pipeWrite);
    } else {
        ::close(in);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Follows the shell's convention for a child ended by a signal: a segmentation fault, signal
    // 11 on Linux, becomes 139. A crash therefore fails the exit code checks instead of looking
    // like success.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The captures are read only after waitpid, when the child has written all it will write.
    result.out = Contents(out);
    result.err = Contents(err);
    ::close(out);
    ::close(err);
    return result;
}

// getline drops the newline, and a newline at the very end adds no empty line, while empty lines
// in between are kept: "a\n\nb\n" gives "a", "" and "b". Row counts below rely on this.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The doubled backslash stands for a backslash and an n in the output: a line break inside a cell
// is escaped so that one item stays on one line. The 16 lines here are 2 sheet headings, 12 cells
// and 2 headers or footers, the same 16 items the TSV test counts.
constexpr const char* SampleText =
    "== Sales ==\n"
    "Region\n"
    "Quarter\n"
    "Revenue\n"
    "North & East\n"
    "2024-01-01T00:00:00.000\n"
    "412000.25\n"
    "Z\xC3\xBCrich\n"
    "2024-01-01T00:00:00.000\n"
    "98500\n"
    "Total before tax\n"
    "[header/footer] [field]Sales [field]\n"
    "[header/footer] [field]Confidential[field]Page [field] of [field]\n"
    "== Notes ==\n"
    "Figures are provisional.\\nFinal numbers follow in April.\n"
    "\xE6\x97\xA5\xE6\x9C\xAC\xE6\x94\xAF\xE7\xA4\xBE \xF0\x9F\x8D\xA3\n";

TEST(CliText, PrintsTheSampleSheetBySheet) {
    const Result r = RunCli({Sample});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, SampleText);
    EXPECT_EQ(r.err, "");
}

TEST(CliText, ShowsTheOddCasesOfTheFormat) {
    // A sheet without a name, an empty cell, a cell with a tab and a
    // backslash, an empty header, a footer with "&&P &Z&A x&".
    const Result r = RunCli({Fixtures + "/edge-cases.xml"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A tab comes out as \t and a backslash as two, so the escaped forms can be told from the
    // plain text. In the footer, "&&P" gives a literal ampersand and a field, and the last
    // ampersand, with no letter after it, stays as text.
    EXPECT_EQ(r.out,
              "==  ==\n"
              "\n"
              "a\\tb\\\\c\n"
              "[header/footer] \n"
              "== Empty ==\n"
              "== Last ==\n"
              "1\n"
              "[header/footer] &[field] [field][field] x&\n");
}

TEST(CliTsv, WritesOneRowPerItem) {
    const Result r = RunCli({"--tsv", Sample});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto rows = SplitLines(r.out);
    // Row 0 is the first sheet, 1 to 10 its cells, 11 and 12 its header and footer, 13 the second
    // sheet, 14 and 15 its cells. The number in the fourth column counts within one sheet and
    // kind, so row 14 is cell 1 again.
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[0], Sample + "\tSales\tsheet\t1\tSales");
    EXPECT_EQ(rows[1], Sample + "\tSales\tcell\t1\tRegion");
    EXPECT_EQ(rows[12], Sample + "\tSales\theader-footer\t2\t[field]Confidential[field]Page [field] of [field]");
    EXPECT_EQ(rows[14], Sample + "\tNotes\tcell\t1\tFigures are provisional.\\nFinal numbers follow in April.");
    // Five columns mean exactly four tabs. A tab that reached the output unescaped from a value
    // would show up here as a fifth.
    for (const auto& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 4) << row;
}

TEST(CliJson, WritesTheSampleAsOneObject) {
    const Result r = RunCli({"--json", Sample});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["file"], Sample);
    const auto& props = doc["properties"];
    ASSERT_EQ(props.size(), 10u);
    // Looks a property up by name, so the checks don't depend on the order in which the properties
    // are written. It returns a copy.
    const auto find = [&props](const std::string& name) {
        for (const auto& p : props) {
            if (p["name"] == name) return p;
        }
        // An unknown name gives a null value. Indexing that temporary with "value" yields null
        // again, so the comparison fails with a readable message instead of throwing.
        return nlohmann::json();
    };
    EXPECT_EQ(find("title")["value"], "Quarterly sales");
    EXPECT_EQ(find("title")["id"], 6);
    EXPECT_EQ(find("author")["value"], "Ada Lovelace");
    EXPECT_EQ(find("company")["id"], 61);
    EXPECT_EQ(find("created")["value"], "2024-03-01T10:00:00Z");
    EXPECT_EQ(find("last_saved")["value"], "2024-03-15T16:45:30Z");
    EXPECT_EQ(find("version")["value"], "16.00");
    // Compares the whole object, so a missing, extra or differently typed member fails too; the
    // order of the members doesn't matter.
    EXPECT_EQ(find("Project code"), nlohmann::json::parse(
                                        R"({"name":"Project code","id":500,"named":true,"type":"string","value":"SE-1843"})"));
    EXPECT_EQ(find("Reviewed")["value"], true);
    EXPECT_EQ(find("Target")["value"], 1250000.5);
    EXPECT_EQ(find("Due")["value"], "2024-06-30T15:00:00Z") << "17:00 at +02:00";
    ASSERT_EQ(doc["sheets"].size(), 2u);
    EXPECT_EQ(doc["sheets"][0]["name"], "Sales");
    EXPECT_EQ(doc["sheets"][0]["cells"].size(), 10u);
    EXPECT_EQ(doc["sheets"][0]["headers_footers"][0], "[field]Sales [field]");
    // After parsing, the cell holds a real line break, where the text and TSV modes show a
    // backslash and an n.
    EXPECT_EQ(doc["sheets"][1]["cells"][0], "Figures are provisional.\nFinal numbers follow in April.");
    EXPECT_FALSE(doc.contains("error"));
}

TEST(CliJson, PrintsPropertiesAloneWithDashP) {
    // Covers the short and the long spelling of the option, without and with a format option. The
    // first list names its type so that the bare braces after it become the same type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-p", Sample}, {"--properties", "--jsonl", Sample}}) {
        SCOPED_TRACE(args[0]);
        const Result r = RunCli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["properties"].size(), 10u);
        EXPECT_FALSE(doc.contains("sheets"));
    }
}

TEST(CliJson, KeepsTypesOfEdgeCaseProperties) {
    const Result r = RunCli({"-p", "--jsonl", Fixtures + "/edge-cases.xml"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // An empty title is kept with an empty value, and a float without a value is null but still
    // typed as float. The named properties get the ids 500 to 503 in the order they are listed.
    EXPECT_EQ(nlohmann::json::parse(r.out)["properties"], nlohmann::json::parse(R"([
        {"name":"title","id":6,"named":false,"type":"string","value":""},
        {"name":"pages","id":21,"named":false,"type":"integer","value":-12},
        {"name":"Bytes","id":500,"named":true,"type":"integer","value":4096},
        {"name":"Ratio","id":501,"named":true,"type":"float","value":null},
        {"name":"Done","id":502,"named":true,"type":"boolean","value":false},
        {"name":"Quote\"s","id":503,"named":true,"type":"string","value":"tab\tand \"quotes\" \\ too"}])"));
}

TEST(CliTrace, ShowsEveryCallAndTheResumeBetweenReads) {
    const Result plain = RunCli({"--trace", Sample});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    const auto lines = SplitLines(plain.out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "= VwStreamOpen -> 0");
    EXPECT_EQ(lines[1], "section 0 0 0");
    EXPECT_EQ(lines[2], "charset 0x14B00000");
    EXPECT_EQ(lines[3], "open property 6 data=6");
    EXPECT_EQ(lines[4], "text \"Quarterly sales\"");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "text \"Sales\""), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "char U+000E"), lines.end());
    // The last break is answered with 0 and the read then returns 0, the sign that nothing is
    // left; a break answered with 1 makes the read return 1 and asks for another.
    EXPECT_EQ(lines[lines.size() - 2], "break 2 -> 0");
    EXPECT_EQ(lines.back(), "= VwStreamRead -> 0");

    const Result chunked = RunCli({"--trace", "--chunk", "4", Sample});
    EXPECT_EQ(chunked.exitCode, 0) << chunked.err;
    const std::string text = chunked.out;
    // Each further read adds three lines, one each for VwGetData, VwSetData and VwStreamRead, so
    // three further reads make the trace 9 lines longer.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - std::count(plain.out.begin(), plain.out.end(), '\n'),
              3 * 3) << "three more reads, each with its record copied out and in";
    // The 112 hex digits are the 56 bytes of the position record whose size the --version test
    // expects. The record is taken out and put back between two reads, which shows that it carries
    // the position.
    EXPECT_TRUE(std::regex_search(text, std::regex("break 11 -> 1\n= VwStreamRead -> 1\n= VwGetData -> [0-9a-f]{112}\n= VwSetData\n")));
}

TEST(CliChunk, GivesTheSameOutputAsOneRead) {
    std::vector<std::string> files{Sample, Fixtures + "/edge-cases.xml"};
    for (const auto& file : test::CorpusFiles()) files.push_back(file);
    for (const char* format : {"--jsonl", "--tsv"}) {
        for (const auto& file : files) {
            SCOPED_TRACE(std::string(format) + " " + file);
            const Result plain = RunCli({format, file});
            // A chunk of 1 is the smallest allowed, as 0 is a usage error, so it forces the most
            // stops and resumes.
            const Result chunked = RunCli({format, "--chunk", "1", file});
            // Compared with the plain run rather than with 0, so corpus files that fail take part
            // as well: they must fail alike and with the same messages.
            EXPECT_EQ(chunked.exitCode, plain.exitCode);
            EXPECT_EQ(chunked.out, plain.out);
            EXPECT_EQ(chunked.err, plain.err);
        }
    }
}

TEST(CliBatch, RecordsAFailureInTheMiddleAndCarriesOn) {
    const std::string missing = Fixtures + "/no-such-file.xml";
    const Result r = RunCli({"--jsonl", Sample, missing, Fixtures + "/edge-cases.xml"});
    EXPECT_EQ(r.exitCode, 3);
    const auto lines = SplitLines(r.out);
    // One record per input, in the order of the arguments; the failed file gets a record of its
    // own, and the file after it is still read.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["file"], Sample);
    const auto error = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(error["file"], missing);
    EXPECT_EQ(error["error"], nlohmann::json::parse(R"({"kind":"not-found","exit_code":3,"message":"no such file"})"));
    EXPECT_EQ(nlohmann::json::parse(lines[2])["sheets"].size(), 3u);
    EXPECT_EQ(r.err, "sheetstream: " + missing + ": no such file\n");
}

TEST(CliBatch, NamesEachDocumentInTextMode) {
    const Result r = RunCli({Sample, Fixtures + "/malformed.xml", Sample});
    EXPECT_EQ(r.exitCode, 6);
    const std::string heading = "==> " + Sample + " <==\n";
    // The blank line stands between documents only, so the first heading has none before it. What
    // was read of the broken file before the fault, including the text of its unclosed cell, is
    // still printed.
    EXPECT_EQ(r.out, heading + SampleText + "\n==> " + Fixtures + "/malformed.xml <==\n== Broken ==\nbefore the fault\nunclosed\n\n" +
                         heading + SampleText);
    EXPECT_NE(r.err.find(Fixtures + "/malformed.xml:7:46: mismatched end tag\n"), std::string::npos) << r.err;
}

TEST(CliBatch, GivesTheSameOutputWithFourJobsAsWithOne) {
    std::vector<std::string> files = test::WorkbookFiles();
    ASSERT_FALSE(files.empty());
    // Puts a failure in the middle of the batch, with ten files at index 5, so that the order of
    // error records and messages is compared too and not just that of good documents.
    files.insert(files.begin() + static_cast<long>(files.size() / 2), Fixtures + "/no-such-file.xml");
    files.push_back(Sample);
    for (const char* format : {"--jsonl", "--tsv", "--json"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> one{format, "-j", "1"}, four{format, "-j", "4"};
        one.insert(one.end(), files.begin(), files.end());
        four.insert(four.end(), files.begin(), files.end());
        const Result sequential = RunCli(one);
        const Result parallel = RunCli(four);
        EXPECT_EQ(parallel.exitCode, sequential.exitCode);
        EXPECT_EQ(parallel.out, sequential.out);
        EXPECT_EQ(parallel.err, sequential.err);
        // Confirms that the missing file took part; equal results from two runs without a failure
        // would prove less.
        EXPECT_NE(sequential.exitCode, 0);
    }
}

TEST(CliBatch, ReadsTheListOfFilesFromStandardInput) {
    // Mixes a CRLF ending, an empty line and a plain LF ending. The carriage return must not
    // become part of the name, and the empty line must not count as a file, hence exactly two
    // records.
    const std::string list = Sample + "\r\n\n" + Fixtures + "/edge-cases.xml\n";
    const Result fromList = RunCli({"--jsonl", "--files-from", "-"}, list, Stdin::Pipe);
    const Result direct = RunCli({"--jsonl", Sample, Fixtures + "/edge-cases.xml"});
    EXPECT_EQ(fromList.exitCode, 0) << fromList.err;
    EXPECT_EQ(fromList.out, direct.out);
    EXPECT_EQ(SplitLines(fromList.out).size(), 2u);
}

TEST(CliBatch, TakesADashInAListAsAFileName) {
    // Standard input is the list itself, so "-" in it is a file called "-".
    const Result r = RunCli({"--files-from", "-"}, "-\n", Stdin::Pipe);
    // Exit code 3 and the name "-" in the message show that a file was looked for; a workbook read
    // from the real standard input is reported as "standard input".
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "sheetstream: -: no such file\n");
}

TEST(CliStdin, ReadsAWorkbookFromAPipeOrAFile) {
    const std::string bytes = test::ReadFileBytes(Sample);
    for (const Stdin how : {Stdin::Pipe, Stdin::File}) {
        SCOPED_TRACE(how == Stdin::Pipe ? "pipe" : "file");
        for (const char* format : {"--tsv", "--jsonl"}) {
            // A small chunk makes the program stop and resume on both kinds of input, the pipe
            // that cannot seek and the file that can.
            const Result r = RunCli({format, "--chunk", "2", "-"}, bytes, how);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // The path occurs in every TSV row, so all occurrences are replaced. Each pass removes
            // one and "-" does not contain the path, so the loop ends.
            std::string expected = RunCli({format, Sample}).out;
            // The records name the input as given.
            for (size_t at; (at = expected.find(Sample)) != std::string::npos;) expected.replace(at, Sample.size(), "-");
            EXPECT_EQ(r.out, expected);
        }
    }
    EXPECT_EQ(RunCli({"-"}, "", Stdin::Pipe).err, "sheetstream: standard input: not a workbook: the file is empty\n");
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Searched for anywhere in the error output. An empty string is found in any text, so those
    // cases check the exit code alone.
    const char* messagePart;
    // The default lets a case leave out the environment, as all but one do.
    std::vector<std::string> env = {};
};

TEST(CliExitCodes, GiveEachFailureItsOwnCodeAndMessage) {
    // Code 2 stands for wrong usage; the others come from the input or the filter. In the last
    // case the files alone would give 5 and 6, and the batch ends with 5, the code of the earlier
    // failure.
    const ExitCase cases[] = {
        {"success", {Sample}, 0, ""},
        {"usage: no input", {}, 2, "no input"},
        {"usage: unknown option", {"--frobnicate", Sample}, 2, "--frobnicate"},
        {"usage: two formats", {"--json", "--tsv", Sample}, 2, "choose one"},
        {"usage: properties as tsv", {"-p", "--tsv", Sample}, 2, "--properties prints JSON"},
        {"usage: chunk of zero", {"--chunk", "0", Sample}, 2, "--chunk"},
        {"usage: stdin twice", {"-", "--files-from", "-"}, 2, "only once"},
        {"missing file", {Fixtures + "/no-such-file.xml"}, 3, "no-such-file.xml: no such file"},
        {"missing list", {"--files-from", Fixtures + "/no-list"}, 3, "cannot read the list"},
        {"directory", {Fixtures}, 4, "fixtures: is a directory"},
        {"not a workbook", {Fixtures + "/not-a-workbook.xml"}, 5, "not a SpreadsheetML 2003 workbook"},
        {"reader failure", {Fixtures + "/malformed.xml"}, 6, "malformed.xml:7:46: mismatched end tag"},
        {"unsupported encoding", {Fixtures + "/unknown-encoding.xml"}, 11,
         "unknown-encoding.xml: declared encoding \"x-foo\" is not supported\n"},
        {"no filter", {Sample}, 8, "cannot load the filter /nonexistent.so", {"SHEETSTREAM_LIBRARY=/nonexistent.so"}},
        {"first failure decides", {Fixtures + "/not-a-workbook.xml", Fixtures + "/malformed.xml"}, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = RunCli(c.args, "", Stdin::None, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.messagePart), std::string::npos) << r.err;
        if (c.exitCode != 0 && c.exitCode != 2) {
            // rfind with position 0 can match only at the start, so this is a test for the prefix.
            // Usage errors are left out of it.
            EXPECT_EQ(r.err.rfind("sheetstream: ", 0), 0u) << r.err;
        }
    }
}

// A code page the reader decodes reads like UTF-8; one it does not know is
// named in the error record too.
TEST(CliExitCodes, NameTheEncodingNobodyKnows) {
    const Result known = RunCli({"--json", SHEETSTREAM_SOURCE_DIR "/tests/workbooks/encoding-windows-1251.xml"});
    EXPECT_EQ(known.exitCode, 0) << known.err;
    // The sheet name must arrive as UTF-8: five Cyrillic letters of two bytes each, where
    // windows-1251 stores one byte per letter.
    EXPECT_EQ(nlohmann::json::parse(known.out)["sheets"][1]["name"], "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82");
    const Result unknown = RunCli({"--json", Fixtures + "/unknown-encoding.xml"});
    EXPECT_EQ(unknown.exitCode, 11);
    // The output is still a complete JSON object when the file cannot be decoded, with the same
    // text in its message as on standard error.
    const nlohmann::json error = nlohmann::json::parse(unknown.out)["error"];
    EXPECT_EQ(error["kind"], "unsupported-encoding");
    EXPECT_EQ(error["exit_code"], 11);
    EXPECT_EQ(error["message"], "declared encoding \"x-foo\" is not supported");
}

// A damaged workbook reads to its end with one warning; --strict makes the
// first damaged spot a failure with its place.
TEST(CliRecoveries, WarnOncePerDocumentAndStrictFails) {
    const std::string damaged = Fixtures + "/damaged.xml";
    // The same file twice shows that the count belongs to one document: both warnings say 4 spots,
    // and the second does not go on to 8.
    const Result lenient = RunCli({damaged, damaged});
    EXPECT_EQ(lenient.exitCode, 0) << lenient.err;
    const std::string text = "== Accounts ==\nP&L\n\xC3\xA9t\xC3\xA9\n== Later ==\nstill read\n";
    EXPECT_EQ(lenient.out, "==> " + damaged + " <==\n" + text + "\n==> " + damaged + " <==\n" + text);
    const std::string warning = "sheetstream: " + damaged +
                                ": recovered from 4 damaged spots; first at line 3, column 13: undeclared conventional prefix\n";
    EXPECT_EQ(lenient.err, warning + warning);

    const Result strict = RunCli({"--strict", "--jsonl", damaged});
    EXPECT_EQ(strict.exitCode, 6);
    EXPECT_EQ(strict.err, "sheetstream: " + damaged + ":4:28: malformed reference\n");
    // Compared as raw text, so the order of the members and the lack of spaces matter here. The
    // two closing braces show that the error is the last member of the record.
    EXPECT_NE(strict.out.find(R"("error":{"kind":"reader-failed","exit_code":6,"message":"malformed reference",)"
                              R"("reason":"bad-reference","offset":145,"line":4,"column":28}})"),
              std::string::npos)
        << strict.out;

    const Result sound = RunCli({"--strict", Sample});
    EXPECT_EQ(sound.exitCode, 0);
    EXPECT_EQ(sound.err, "");
}

// A byte order mark over another declared encoding: read as the mark says,
// with a warning; --strict refuses it, naming both encodings.
TEST(CliRecoveries, NameBothEncodingsOfAContradictingMark) {
    // The accented letter is stored as the two UTF-8 bytes C3 A9, which windows-1252 would read as
    // two characters, so the sheet name reveals which encoding was used.
    const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                            "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet Name=\"Caf\xC3\xA9\"/>"
                            "</Workbook>";
    const Result lenient = RunCli({"-"}, xml, Stdin::Pipe);
    EXPECT_EQ(lenient.exitCode, 0) << lenient.err;
    EXPECT_EQ(lenient.out, "== Caf\xC3\xA9 ==\n");
    // Column 31 is the first letter of the encoding name: the opening quote is at column 30, and
    // the byte order mark takes three bytes but no column.
    EXPECT_EQ(lenient.err,
              "sheetstream: standard input: recovered from 1 damaged spot; first at line 1, column 31: read as UTF-8, as "
              "its byte order mark says, not as the declared encoding \"windows-1252\"\n");
    const Result strict = RunCli({"--strict", "-"}, xml, Stdin::Pipe);
    EXPECT_EQ(strict.exitCode, 6);
    EXPECT_EQ(strict.err,
              "sheetstream: standard input:1:31: UTF-8 byte order mark contradicts the declared encoding "
              "\"windows-1252\"\n");
}

TEST(CliExitCodes, NameAnEncodingNobodyKnows) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"x-foo\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>";
    const Result r = RunCli({"-"}, xml, Stdin::Pipe);
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_EQ(r.err, "sheetstream: standard input: declared encoding \"x-foo\" is not supported\n");
}

// Goes through the shell instead of RunCli, which ties standard output to a memory file. On Linux,
// /dev/full fails each write with "No space left on device".
TEST(CliExitCodes, ReportsOutputThatCannotBeWritten) {
    // mkstemp replaces the X characters in place, so this has to be a writable array. Only the
    // name is needed: the shell opens the file again by its path.
    char errPath[] = "/tmp/sheetstream-err-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    ASSERT_GE(errFd, 0);
    ::close(errFd);
    const std::string command = std::string("'") + SHEETSTREAM_CLI_PATH + "' '" + Sample + "' '" + Sample +
                                "' >/dev/full 2>'" + errPath + "'";
    const int status = std::system(command.c_str());
    // Read and removed before the assertions, so that a failing one doesn't leave the temporary
    // file behind.
    const std::string err = test::ReadFileBytes(errPath);
    ::unlink(errPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 10);
    // With two documents to write, the failure is still reported just once.
    EXPECT_EQ(err, "sheetstream: cannot write the output: No space left on device\n");
}

TEST(CliExitCodes, ForceHandsAnyFileToTheFilter) {
    // The same file ends with exit code 5 when --force is not given.
    const Result r = RunCli({"--force", "--jsonl", Fixtures + "/not-a-workbook.xml"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Well-formed XML of another vocabulary: read to its end, nothing in it.
    EXPECT_EQ(nlohmann::json::parse(r.out)["sheets"], nlohmann::json::array()) << r.out;
}

TEST(CliInfo, HelpShowsExamplesAndExitCodes) {
    const Result r = RunCli({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Examples:"), std::string::npos);
    EXPECT_NE(r.out.find("Exit codes:"), std::string::npos);
    EXPECT_NE(r.out.find("--files-from"), std::string::npos);
}

TEST(CliInfo, HelpAndManualListEveryExitCode) {
    // The one list that all three texts are held to. The vectors are compared whole, so a missing,
    // extra, repeated or misplaced code fails.
    const std::vector<int> codes{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 130};
    const std::string help = RunCli({"--help"}).out;
    const std::string manual = test::ReadFileBytes(SHEETSTREAM_SOURCE_DIR "/docs/sheetstream.1");
    const std::string outputDoc = test::ReadFileBytes(SHEETSTREAM_SOURCE_DIR "/docs/output.md");
    // Cuts off what comes before the heading, so numbers in earlier tables don't count. If the
    // heading is gone, find returns npos and substr throws, which fails the test.
    const std::string guide = outputDoc.substr(outputDoc.find("\n## Exit codes"));
    std::vector<int> inHelp, inManual, inGuide;
    // Each pattern is bound to a line start by its leading newline. The help and guide patterns
    // end within their line, so the newline before the next entry is left for the next match.
    const std::regex helpLine(R"(\n  ([0-9]+) +[a-z])"), manualLine(R"(\n\.TP\n\.B ([0-9]+)\n)"),
        guideLine(R"(\n\| ([0-9]+) \|)");
    // The tuples hold pointers so that the loop fills the vectors outside it; the first one names
    // std::tuple and the others convert to its type.
    for (auto [text, pattern, found] : {std::tuple{&help, &helpLine, &inHelp}, {&manual, &manualLine, &inManual},
                                        {&guide, &guideLine, &inGuide}}) {
        for (std::sregex_iterator it(text->begin(), text->end(), *pattern), end; it != end; ++it) {
            found->push_back(std::stoi((*it)[1]));
        }
    }
    EXPECT_EQ(inHelp, codes);
    EXPECT_EQ(inManual, codes);
    EXPECT_EQ(inGuide, codes);
}

TEST(CliInfo, VersionShowsTheFiltersFacts) {
    const Result r = RunCli({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^sheetstream [0-9]+\\.[0-9]+\\.[0-9]+\n")));
    // The form is that of __DATE__ and __TIME__, where a day below 10 is padded with a space, as
    // in "Mar  5 2024"; hence the space in the first class of the day.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("filter built: [A-Z][a-z]{2} [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n")));
    EXPECT_NE(r.out.find("position record: 56 bytes; routine table at byte 656"), std::string::npos);
    EXPECT_NE(r.out.find("12=0x12345678"), std::string::npos);
}

TEST(CliInfo, LoadsTheFilterByItsVersionedSoname) {
    // Where only the runtime package is installed there is no unversioned
    // name: the program must ask for the soname, beside itself.
    const Result r = RunCli({"--version"}, "", Stdin::None, {"SHEETSTREAM_LIBRARY="});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The library is found relative to the program's own directory, and the path is shown with its
    // ".." left in.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nfilter: /.*/bin/\\.\\./lib/libsheetstream\\.so\\.0\n"))) << r.out;
}

TEST(CliProgress, StaysOffTheOutputWhenNotOnATerminal) {
    // A batch on a terminal would show progress; here stderr is a file.
    const Result r = RunCli({"--jsonl", Sample, Sample, Sample});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

TEST(CliCorpus, ReadsEveryWorkbookAndWritesValidJson) {
    const auto files = test::WorkbookFiles();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const Result r = RunCli({"--json", file});
        // Corpus files may be broken, so a reader failure is accepted along with success; any
        // other code, or a crash reported as 128 and more, fails.
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 6) << r.exitCode << " " << r.err;
        nlohmann::json doc;
        ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out.substr(0, 200);
        // The error member must be there exactly when the exit code is not 0, so a reader of the
        // JSON alone can tell a partial document.
        EXPECT_EQ(doc.contains("error"), r.exitCode != 0);
        for (const auto& p : doc["properties"]) {
            // A date may be null; one that has a value must be in UTC with whole seconds and a
            // closing Z.
            if (p["type"] == "datetime" && !p["value"].is_null()) {
                EXPECT_TRUE(std::regex_match(p["value"].get<std::string>(),
                                             std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
                    << p;
            }
        }
    }
}

}  // namespace
}  // namespace sheetstream::cli
