// The microbenchmarks' inputs and the started reader they run.
#include "bench/micro_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/vocabulary.h"

namespace sheetstream::bench {
namespace {

constexpr const char* RootOpen =
    "<?xml version=\"1.0\"?>\n"
    "<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
    " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
    " xmlns:dt=\"uuid:C2F41010-65B3-11d1-A29F-00AA00C14882\"\n"
    " xmlns:u=\"urn:example:not-registered\">\n";

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stats file is flat JSON written by the generator: "key": number.
uint64_t StatOf(const std::string& json, const char* key) {
    const std::string quoted = std::string("\"") + key + "\"";
    const size_t at = json.find(quoted);
    if (at == std::string::npos) return 0;
    const size_t colon = json.find(':', at + quoted.size());
    if (colon == std::string::npos) return 0;
    return std::strtoull(json.c_str() + colon + 1, nullptr, 10);
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

GeneratedWorkbook LoadWorkbook() {
    GeneratedWorkbook workbook;
    const char* size = std::getenv("SHEETSTREAM_MICRO_SIZE");
    if (size == nullptr || *size == '\0') size = "10M";
    const std::string dir = std::string(SHEETSTREAM_BENCH_DIR) + "/data";
    const std::string path = dir + "/wb-" + size + ".xml";
    workbook.name = "wb-" + std::string(size) + ".xml";
    if (!Exists(path) || !Exists(path + ".stats.json")) {
        std::fprintf(stderr, "micro_bench: generating %s\n", path.c_str());
        const std::string command = "mkdir -p " + ShellQuoted(dir) + " && " +
                                    ShellQuoted(std::string(SHEETSTREAM_BENCH_DIR) + "/gen_workbook") +
                                    " --size " + ShellQuoted(size) + " --seed 1 --stats -o " +
                                    ShellQuoted(path) + " > /dev/null";
        if (std::system(command.c_str()) != 0) {
            workbook.error = "bench/gen_workbook failed for " + path;
            return workbook;
        }
    }
    workbook.bytes = ReadAll(path);
    const std::string stats = ReadAll(path + ".stats.json");
    if (workbook.bytes.empty() || stats.empty()) {
        workbook.error = "cannot read " + path + " and its stats";
        return workbook;
    }
    workbook.sheets = StatOf(stats, "sheets");
    workbook.cells = StatOf(stats, "cells");
    workbook.comments = StatOf(stats, "comments");
    workbook.cellTextUnits = StatOf(stats, "cell_text_units");
    workbook.commentTextUnits = StatOf(stats, "comment_text_units");
    workbook.headersFooters = StatOf(stats, "headers_footers");
    workbook.headerFooterUnits = StatOf(stats, "header_footer_units");
    workbook.sheetNameUnits = StatOf(stats, "sheet_name_units");
    if (workbook.cells == 0) workbook.error = path + ".stats.json holds no cell count";
    return workbook;
}

struct NamedElement {
    std::string markup;  // "<prefix:name/>"
    uint32_t identifier;
};

}  // namespace

const GeneratedWorkbook& Workbook() {
    static const GeneratedWorkbook workbook = LoadWorkbook();
    return workbook;
}

std::string NamesWorkbook(size_t distinctUnknown, size_t elementCount, std::vector<uint32_t>& expected) {
    using namespace sheetstream::host;
    std::vector<NamedElement> known;
    for (const TagMapEntry& e : SpreadsheetTagTable) {
        known.push_back({std::string("<") + e.name + "/>", e.identifier});
        known.push_back({std::string("<x:") + e.name + "/>", e.identifier});
        known.push_back({std::string("<ss:") + e.name + "/>", e.identifier});
        // Right name, wrong namespace: no table of the office namespace or
        // of an unregistered one holds it.
        known.push_back({std::string("<o:") + e.name + "/>", SsUnknownElement});
        known.push_back({std::string("<u:") + e.name + "/>", SsUnknownElement});
    }
    for (const TagMapEntry& e : OfficeTagTable) {
        known.push_back({std::string("<o:") + e.name + "/>", e.identifier});
        known.push_back({std::string("<") + e.name + "/>", SsUnknownElement});
    }
    for (const TagMapEntry& e : DatatypeTagTable) {
        known.push_back({std::string("<dt:") + e.name + "/>", e.identifier});
    }

    std::string document = RootOpen;
    expected.clear();
    expected.reserve(elementCount + 1);
    expected.push_back(SsUnknownElement);  // the root, Workbook, is no table's
    char name[48];
    for (size_t i = 0; i < elementCount; ++i) {
        if (distinctUnknown == 0 || i % 2 == 0) {
            const NamedElement& e = known[(i / 2) % known.size()];
            document += e.markup;
            expected.push_back(e.identifier);
        } else {
            // Spread over the names so that no short run of them repeats.
            const size_t n = (i / 2 * 7919) % distinctUnknown;
            std::snprintf(name, sizeof name, "<%sColumnName%06zu/>", (i / 2) % 2 ? "u:" : "", n);
            document += name;
            expected.push_back(SsUnknownElement);
        }
        if (i % 8 == 7) document += '\n';
    }
    document += "</Workbook>\n";
    return document;
}

std::string PropertiesWorkbook(size_t customCount, uint64_t& expectedProperties) {
    std::string document = RootOpen;
    document += " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n";
    // One of each element the document-property table names, with a value
    // of the kind the filter reads it as.
    static constexpr const char* Standard[][2] = {
        {"AppName", "Microsoft Excel"},  {"Author", "Anna Andersen"},
        {"Bytes", "123456"},             {"Category", "Finance &amp; Control"},
        {"Characters", "4711"},          {"CharactersWithSpaces", "5123"},
        {"Company", "Example Trading AB"}, {"Created", "2024-01-02T03:04:05Z"},
        {"Description", "Quarterly figures, forecasts and notes"},
        {"Guid", "{6E0F6A5C-1D2B-4C3D-9E8F-0A1B2C3D4E5F}"},
        {"HyperlinkBase", "https://example.invalid/base/"},
        {"Keywords", "budget forecast revenue"}, {"LastAuthor", "Søren Jensen"},
        {"LastPrinted", "2024-02-03T04:05:06Z"}, {"LastSaved", "2024-03-04T05:06:07Z"},
        {"Lines", "88"},                 {"Manager", "Olga Petrova"},
        {"Pages", "12"},                 {"Paragraphs", "31"},
        {"PresentationFormat", "A4"},    {"Revision", "17"},
        {"Subject", "Figures"},          {"Title", "Quarterly figures &amp; forecasts"},
        {"TotalTime", "360"},            {"Version", "16.00"},
        {"Words", "1024"},
    };
    for (const auto& p : Standard) {
        document += std::string("  <") + p[0] + ">" + p[1] + "</" + p[0] + ">\n";
    }
    document += " </DocumentProperties>\n";
    document += " <CustomDocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\n";
    static constexpr const char* Typed[][2] = {
        {" dt:dt=\"string\"", "Budget review, second round"},
        {" dt:dt=\"float\"", "-1234.5625"},
        {" dt:dt=\"boolean\"", "1"},
        {" dt:dt=\"dateTime.tz\"", "2024-05-06T07:08:09Z"},
        {"", "untyped text &amp; more"},
        {" dt:dt=\"i4\"", "42"},
    };
    char name[64];
    for (size_t i = 0; i < customCount; ++i) {
        const auto& t = Typed[i % (sizeof Typed / sizeof Typed[0])];
        std::snprintf(name, sizeof name, "Custom_x0020_Field_x0020_%06zu", i);
        document += std::string("  <") + name + t[0] + ">" + t[1] + "</" + name + ">\n";
    }
    document += " </CustomDocumentProperties>\n";
    document +=
        " <Worksheet ss:Name=\"Sheet1\">\n  <Table>\n   <Row><Cell><Data ss:Type=\"String\">x</Data></Cell></Row>\n"
        "  </Table>\n </Worksheet>\n</Workbook>\n";
    expectedProperties = sizeof Standard / sizeof Standard[0] + customCount;
    return document;
}

ReaderBlock::ReaderBlock() { proc_ = VwAllocProc(); }

ReaderBlock::~ReaderBlock() {
    End();
    if (proc_ != nullptr) VwFreeProc(proc_);
}

uint16_t ReaderBlock::Start(std::string_view document) {
    End();
    if (proc_ == nullptr) return SsReaderLimit;
    file_ = MemoryFile{reinterpret_cast<const uint8_t*>(document.data()), document.size(), 0};
    handle_ = file_.Handle();
    const uint16_t result = UTXMLInit(proc_->ReaderContext, &handle_);
    started_ = true;
    if (result != SsReaderOk) return result;
    sheetstream::host::RegisterVocabulary(proc_->ReaderContext);
    (void)UTXMLSetOption(proc_->ReaderContext, 1, 1);
    return result;
}

void ReaderBlock::End() {
    if (!started_) return;
    (void)UTXMLDeInit(proc_->ReaderContext);
    started_ = false;
}

}  // namespace sheetstream::bench
