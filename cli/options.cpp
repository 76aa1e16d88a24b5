// Parsing the command line with CLI11.
#include "cli/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

namespace sheetstream::cli {
namespace {

constexpr const char* Footer = R"(Output formats (choose one; the default is text):
  text      sheet names as "== name ==", one line per cell, headers and footers
            as "[header/footer] ..." with each field code (&P, &D...) as [field];
            backslash, newline, CR, tab and other controls escaped as \\ \n \r \t \xHH
  --tsv     file, sheet, kind (sheet, cell, header-footer), ordinal, text
  --json    one pretty-printed JSON object per document
  --jsonl   one JSON object per line, for batch work
  --trace   every host routine call with its arguments

Examples:
  sheetstream book.xml                         print the sheets' text
  sheetstream -p book.xml                      the document properties as JSON
  sheetstream --json book.xml | jq '.sheets[].name'
  cat book.xml | sheetstream --tsv -           read standard input
  find data -name '*.xml' | sheetstream --files-from - --jsonl -j 8 > all.jsonl
  sheetstream --trace --chunk 1 book.xml       watch every read end and resume

Exit codes:
  0    every document was read to its end
  2    the command line is wrong
  3    an input file does not exist
  4    an input cannot be opened or read (permissions, a directory, an I/O error)
  5    an input is no SpreadsheetML 2003 workbook
  6    the XML reader failed (not well-formed, or a reader limit was hit);
       the message is FILE:LINE:COLUMN: reason
  7    reading stopped before the end of a document
  8    the filter library cannot be loaded
  9    the filter had no memory for a document
  10   the output could not be written
  11   a document declares an encoding the XML reader does not know
  130  stopped by SIGINT or SIGTERM
  In a batch every document is tried; the exit code is that of the first
  document that failed, in input order.

Environment:
  SHEETSTREAM_LIBRARY  the filter to load, instead of ../lib/libsheetstream.so.0
                       beside this program
)";

CLI::App& Configure(CLI::App& app, Options& options, bool& tsv, bool& json, bool& jsonl, bool& trace) {
    app.footer(Footer);
    app.get_formatter()->column_width(26);
    app.add_option("FILE", options.files, "workbooks to read; - reads standard input")->type_name("");
    app.add_option("--files-from", options.filesFrom, "read the paths to convert from LIST, one a line (- for standard input)")
        ->type_name("LIST");
    app.add_flag("-p,--properties", options.propertiesOnly, "print only the document properties, as JSON");
    app.add_flag("--tsv", tsv, "tab-separated rows instead of text");
    app.add_flag("--json", json, "one JSON object per document");
    app.add_flag("--jsonl", jsonl, "one JSON object per line");
    app.add_flag("--trace", trace, "print every host routine call with its arguments");
    app.add_option("--chunk", options.chunk, "end each read after N cells and resume from the position record")
        ->type_name("N");
    app.add_option("-j,--jobs", options.jobs, "convert N documents at once (0: one per processor)")->type_name("N");
    app.add_flag("-q,--quiet", options.quiet, "no progress display");
    app.add_flag("--force", options.force, "hand every file to the filter, also one that is no workbook");
    app.add_flag("--strict", options.strict, "fail at a damaged spot instead of reading past it with a warning");
    app.add_flag("-V,--version", options.version, "print the version and the filter's facts");
    return app;
}

}  // namespace

std::string HelpText() {
    Options options;
    bool tsv = false, json = false, jsonl = false, trace = false;
    CLI::App app{"Print the text and properties of SpreadsheetML 2003 workbooks.", "sheetstream"};
    Configure(app, options, tsv, json, jsonl, trace);
    return app.help();
}

ParseOutcome ParseOptions(int argc, char** argv, Options& options) {
    bool tsv = false, json = false, jsonl = false, trace = false;
    CLI::App app{"Print the text and properties of SpreadsheetML 2003 workbooks.", "sheetstream"};
    Configure(app, options, tsv, json, jsonl, trace);
    const auto usage = [](const std::string& message) {
        std::cerr << "sheetstream: " << message << "\nTry 'sheetstream --help' for more.\n";
        return ParseOutcome{false, static_cast<int>(ExitCode::Usage)};
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {false, 0};
    } catch (const CLI::ParseError& error) {
        return usage(error.what());
    }

    if (int(tsv) + int(json) + int(jsonl) + int(trace) > 1) return usage("choose one of --tsv, --json, --jsonl and --trace");
    if (app.count("--chunk") > 0 && options.chunk == 0) return usage("--chunk needs a number of cells above 0");
    if (tsv) options.format = Format::Tsv;
    if (json) options.format = Format::Json;
    if (jsonl) options.format = Format::JsonLines;
    if (trace) options.format = Format::Trace;
    if (options.propertiesOnly) {
        if (options.format == Format::Tsv || options.format == Format::Trace) {
            return usage("--properties prints JSON; it goes with --json or --jsonl only");
        }
        if (options.format == Format::Text) options.format = Format::Json;
    }
    if (options.version) return {};

    size_t stdinUses = options.filesFrom == "-" ? 1 : 0;
    for (const auto& file : options.files) stdinUses += file == "-" ? 1 : 0;
    if (stdinUses > 1) return usage("standard input can be read only once");
    if (options.files.empty() && options.filesFrom.empty()) return usage("no input: name a FILE, - for standard input, or --files-from LIST");
    if (options.jobs == 0) options.jobs = std::max(1u, std::thread::hardware_concurrency());
    return {};
}

bool ReadPathList(const std::string& listPath, std::vector<std::string>& paths) {
    const int fd = listPath == "-" ? STDIN_FILENO : ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string pending;
    char buffer[1 << 14];
    const auto take = [&paths](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(std::move(line));
    };
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            take(pending.substr(start, newline - start));
        }
        pending.erase(0, start);
    }
    take(std::move(pending));
    const int saved = errno;
    if (fd != STDIN_FILENO) ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace sheetstream::cli
