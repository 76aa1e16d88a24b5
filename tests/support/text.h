// Text helpers for tests: UTF-8 <-> UTF-16 and reading fixture files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sheetstream::test {

// Well-formed UTF-16 becomes UTF-8; a lone surrogate becomes "\uD800"-style
// text so a trace shows it instead of hiding it.
std::string Utf8(std::u16string_view text);
// Invalid UTF-8 becomes U+FFFD a byte at a time, so what follows it still decodes.
std::u16string Utf16(std::string_view utf8);

// Escapes a trace string: quotes, backslashes and control characters.
std::string Quote(std::u16string_view text);

std::string ReadFileBytes(const std::string& path);

// UTF-8 text as the C library's converter writes it in another encoding:
// the bytes a writer using that code page stores. Empty when the converter
// does not know the encoding or a character has no form in it.
std::string Encoded(std::string_view utf8, const char* encoding);

// The shared corpus of real workbooks, or empty when it is not beside the repo.
std::string CorpusDir();
std::vector<std::string> CorpusFiles();

// Called by a test that reads the shared corpus: without it the test goes
// on with what it has (the repository's own workbooks) and ends reported
// skipped, naming what it could not read, so that a clone without the
// corpus shows the gap instead of passing in silence.
void NoteCorpusMissing();

// The repository's own small workbooks (tests/workbooks), each written to
// show one shape or defect that real files have, so that every behaviour
// the corpus walks guard is guarded in any clone.
std::string FixtureWorkbookDir();
std::vector<std::string> FixtureWorkbooks();
// Those, then the shared corpus's files when it is beside the repository.
std::vector<std::string> WorkbookFiles();
// The path of a workbook of either by its file name; empty when neither has it.
std::string WorkbookPath(const std::string& file);

}  // namespace sheetstream::test
