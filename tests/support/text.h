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

// The shared corpus of real workbooks, or empty when it is not beside the repo.
std::string CorpusDir();
std::vector<std::string> CorpusFiles();

}  // namespace sheetstream::test
