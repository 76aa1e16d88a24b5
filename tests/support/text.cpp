// Text helpers for tests.
#include "support/text.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "render/text.h"

namespace sheetstream::test {

namespace {
using cli::AppendCodePoint;

void AppendEscape(std::string& out, unsigned unit) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
}

template <bool Escaping>
std::string Convert(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendCodePoint(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendEscape(out, unit);
        } else if (Escaping && unit == u'"') {
            out += "\\\"";
        } else if (Escaping && unit == u'\\') {
            out += "\\\\";
        } else if (Escaping && unit == u'\n') {
            out += "\\n";
        } else if (Escaping && unit == u'\r') {
            out += "\\r";
        } else if (Escaping && unit == u'\t') {
            out += "\\t";
        } else if (Escaping && (unit < 0x20 || unit == 0x7F)) {
            AppendEscape(out, unit);
        } else {
            AppendCodePoint(out, unit);
        }
    }
    return out;
}
}  // namespace

std::string Utf8(std::u16string_view text) { return Convert<false>(text); }

std::string Quote(std::u16string_view text) {
    std::string quoted(1, '"');
    quoted += Convert<true>(text);
    quoted += '"';
    return quoted;
}

std::u16string Utf16(std::string_view utf8) {
    std::u16string out;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = byte(i);
        size_t extra = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07;
        } else {
            out += static_cast<char16_t>(cli::ReplacementCharacter);
            ++i;
            continue;
        }
        bool valid = true;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= utf8.size() || (byte(i + k) & 0xC0) != 0x80) {
                valid = false;
            } else {
                c = (c << 6) | (byte(i + k) & 0x3F);
            }
        }
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        // An invalid sequence costs one byte, so what follows it still decodes.
        if (!valid || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += static_cast<char16_t>(cli::ReplacementCharacter);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string Encoded(std::string_view utf8, const char* encoding) {
    const iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return {};
    out.resize(out.size() - toLeft);
    return out;
}

std::string CorpusDir() {
    const std::filesystem::path dir(SHEETSTREAM_CORPUS_DIR);
    std::error_code error;
    return std::filesystem::is_directory(dir, error) ? dir.lexically_normal().string() : std::string();
}

namespace {
std::vector<std::string> XmlFilesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty()) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}
}  // namespace

std::vector<std::string> CorpusFiles() { return XmlFilesIn(CorpusDir()); }

std::string FixtureWorkbookDir() { return std::string(SHEETSTREAM_SOURCE_DIR) + "/tests/workbooks"; }

std::vector<std::string> FixtureWorkbooks() { return XmlFilesIn(FixtureWorkbookDir()); }

std::vector<std::string> WorkbookFiles() {
    std::vector<std::string> files = FixtureWorkbooks();
    const std::vector<std::string> corpus = CorpusFiles();
    files.insert(files.end(), corpus.begin(), corpus.end());
    return files;
}

std::string WorkbookPath(const std::string& file) {
    std::error_code error;
    for (const std::string& dir : {FixtureWorkbookDir(), CorpusDir()}) {
        if (dir.empty()) continue;
        const std::string path = dir + "/" + file;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return {};
}

}  // namespace sheetstream::test
