// The command line.
#pragma once

#include <string>
#include <vector>

#include "render/render.h"

namespace sheetstream::cli {

struct Options {
    std::vector<std::string> files;  // "-" is standard input
    std::string filesFrom;           // a list of paths, one a line; "-" is standard input
    Format format = Format::Text;
    bool propertiesOnly = false;
    uint32_t chunk = 0;              // cells per read; 0: one read per document
    unsigned jobs = 1;               // documents at once; 0: one per processor
    bool quiet = false;
    bool force = false;              // hand every file to the filter, workbook or not
    bool strict = false;             // no recoveries: a damaged spot fails the document
    bool version = false;
};

struct ParseOutcome {
    bool run = true;  // false: exit with `exitCode` (help shown, or a usage error reported)
    int exitCode = 0;
};

// Parses argv into `options`; help goes to stdout, usage errors to stderr.
ParseOutcome ParseOptions(int argc, char** argv, Options& options);

// The help text, also the source of the manual's examples and exit codes.
std::string HelpText();

// Reads the paths of a --files-from list: one per line, a trailing carriage
// return dropped, empty lines skipped. False with errno set when the list
// cannot be read.
bool ReadPathList(const std::string& listPath, std::vector<std::string>& paths);

}  // namespace sheetstream::cli
