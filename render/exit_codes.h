// The CLI's exit codes, one per kind of failure; --help and the manual list
// them, and scripts rely on them, so a number never changes meaning.
#pragma once

#include <string_view>

namespace sheetstream::cli {

enum class ExitCode : int {
    Ok = 0,
    Usage = 2,          // the command line is wrong
    NotFound = 3,       // an input file does not exist
    Unreadable = 4,     // an input cannot be opened or read (permissions, a directory, an I/O error)
    NotWorkbook = 5,    // an input is no SpreadsheetML workbook
    ReaderFailed = 6,   // the XML reader failed: not well-formed, or a reader limit
    Interrupted = 7,    // reading stopped before the end of the document
    NoFilter = 8,       // the filter library cannot be loaded
    NoMemory = 9,       // the filter had no memory for a document
    WriteFailed = 10,   // the output could not be written
    UnsupportedEncoding = 11,  // a document declares an encoding the XML reader does not know
    Signal = 130        // stopped by SIGINT or SIGTERM
};

// The kind as it appears in JSON error records: "not-found" and so on.
std::string_view ExitCodeKind(ExitCode code);

}  // namespace sheetstream::cli
