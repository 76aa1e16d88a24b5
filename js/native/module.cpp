// The WebAssembly module's host: the host core driving the filter's entry
// table, linked into one module with the filter, the utility library and the
// renderers, so that what JavaScript receives are the CLI's finished records
// and cells. JavaScript owns the source: the reader pulls its bytes through
// ssRead and ssSeek on the module object (see js/src/core.js), one call at a
// time, so memory stays the reader's buffers however large the file.
//
// Every routine here answers through memory the caller reads back at once:
// a record's text, or a chunk of cells as UTF-16 units with their lengths.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/json_writer.h"
#include "render/render.h"
#include "sheetstream/document.hpp"
#include "sheetstream/host.hpp"
#include "sheetstream/outcome.hpp"

// The source's bytes, from JavaScript: bytes copied to `buffer`, 0 at the
// end, -1 on error. Sizes and offsets travel as doubles: exact to 2^53.
EM_JS(double, SsJsRead, (int source, void* buffer, double size), { return Module["ssRead"](source, buffer, size); });
EM_JS(int, SsJsSeek, (int source, double offset), { return Module["ssSeek"](source, offset); });

namespace sheetstream::wasm {
namespace {


// A HostFile over a JavaScript source.
class SourceFile {
public:
    SourceFile(int source, uint64_t size) : source_(source), size_(size) {
        file_.context = this;
        file_.read = &SourceFile::Read;
        file_.seek = &SourceFile::Seek;
    }
    HostFile* Handle() { return &file_; }
    uint64_t Size() const { return size_; }
    uint64_t Furthest() const { return furthest_; }
    bool ReadFailed() const { return readFailed_; }

private:
    static int64_t Read(void* context, void* buffer, uint64_t size) {
        auto& self = *static_cast<SourceFile*>(context);
        const double got = SsJsRead(self.source_, buffer, static_cast<double>(size));
        if (got < 0) {
            self.readFailed_ = true;
            return -1;
        }
        self.offset_ += static_cast<uint64_t>(got);
        if (self.offset_ > self.furthest_) self.furthest_ = self.offset_;
        return static_cast<int64_t>(got);
    }
    static int64_t Seek(void* context, uint64_t offset) {
        auto& self = *static_cast<SourceFile*>(context);
        if (SsJsSeek(self.source_, static_cast<double>(offset)) != 0) return -1;
        self.offset_ = offset;
        return 0;
    }

    int source_;
    uint64_t size_;
    uint64_t offset_ = 0;
    uint64_t furthest_ = 0;
    bool readFailed_ = false;
    HostFile file_{};
};

// What the outcome table is told of the source: JavaScript gives no errno
// for a read that failed, so it stands as an I/O error.
ReadFacts FactsOf(const SourceFile& input) {
    return ReadFacts{input.ReadFailed() ? EIO : 0, input.Furthest(), input.Size()};
}

// The head the CLI tests before it reads a file it was not told to force.
DocumentError Sniff(int source) {
    std::string head(SniffBytes, '\0');
    size_t got = 0;
    while (got < head.size()) {
        const double n = SsJsRead(source, head.data() + got, static_cast<double>(head.size() - got));
        if (n < 0) return DescribeReadError(EIO);
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    if (SsJsSeek(source, 0) != 0) return DescribeReadError(ESPIPE);
    // The records are the CLI's to the byte, so the hint is its switch.
    return SniffHead(head, "--force");
}

// What the last call left for JavaScript to read: text, or a chunk.
struct Answer {
    std::string text;
    int exitCode = 0;
};
Answer answer;

// The document's --jsonl line (-p --jsonl without sheet text), written by
// the CLI's renderer as the filter reads.
void JsonLine(int source, double size, const char* name, uint32_t nameBytes, bool named, bool sheetText, bool force,
              bool recoveries) {
    cli::RenderSettings settings;
    settings.format = cli::Format::JsonLines;
    settings.propertiesOnly = !sheetText;
    auto renderer = cli::MakeRenderer(settings);
    if (!named) renderer->SetUnnamed();
    renderer->Begin(std::string_view(name, nameBytes), 0);
    SourceFile file(source, static_cast<uint64_t>(size));
    DocumentError error;
    if (!force) error = Sniff(source);
    if (error.code == ExitCode::Ok) {
        cli::DocumentReader recognizer(*renderer);
        cli::DocumentBlock block(Library::Linked());
        ConvertOptions options;
        options.sheetText = sheetText;
        options.recoveries = recoveries;
        const Outcome outcome = block.Convert(file.Handle(), recognizer, options);
        recognizer.EndDocument();
        error = DescribeOutcome(outcome, FactsOf(file));
        renderer->SetRecoveries(RecoveriesOf(outcome));
    }
    const bool failed = error.code != ExitCode::Ok;
    renderer->End(failed ? &error : nullptr);
    answer.text = std::move(renderer->Buffer());
    answer.exitCode = static_cast<int>(error.code);
}

// Cells a chunk at a time, as UTF-16 units one after another with a length
// each; a sheet name's length has its top bit set.
constexpr uint32_t SheetNameFlag = 0x8000'0000u;

class CellChunk {
public:
    using Text = std::u16string;
    void OnProperty(const Property&) {}
    void OnPropertiesEnd() {}
    void OnSheet(std::u16string_view name) { Add(name, SheetNameFlag); }
    void OnCell(std::u16string_view text) { Add(text, 0); }
    void OnHeaderFooter(std::u16string_view) {}

    void Clear() {
        units_.clear();
        lengths_.clear();
    }
    const std::u16string& Units() const { return units_; }
    const std::vector<uint32_t>& Lengths() const { return lengths_; }

private:
    void Add(std::u16string_view text, uint32_t flag) {
        units_.append(text);
        lengths_.push_back(static_cast<uint32_t>(text.size()) | flag);
    }
    std::u16string units_;
    std::vector<uint32_t> lengths_;
};

// One document read a chunk of cells at a time, for iterCells.
class CellStream {
public:
    CellStream(int source, double size, uint32_t cellsPerRead, bool force, bool recoveries)
        : file_(source, static_cast<uint64_t>(size)), recognizer_(chunk_), block_(Library::Linked()) {
        recognizer_.SetCellsPerRead(cellsPerRead);
        if (!force) error_ = Sniff(source);
        if (error_.code != ExitCode::Ok) {
            done_ = true;
            return;
        }
        ConvertOptions options;
        options.recoveries = recoveries;
        more_ = block_.Begin(file_.Handle(), recognizer_, options, outcome_);
        if (!more_) End();
    }
    ~CellStream() {
        if (!done_) block_.Finish(outcome_);
    }

    // One read's cells into the chunk; false once the document is over.
    bool Next() {
        chunk_.Clear();
        if (done_) return false;
        if (more_) more_ = block_.Step(outcome_);
        if (!more_) End();
        return true;
    }
    const CellChunk& Chunk() const { return chunk_; }
    const DocumentError& Error() const { return error_; }
    const Recoveries& Recovered() const { return recoveries_; }
    bool Done() const { return done_; }

private:
    void End() {
        recognizer_.EndDocument();
        block_.Finish(outcome_);
        error_ = DescribeOutcome(outcome_, FactsOf(file_));
        recoveries_ = RecoveriesOf(outcome_);
        done_ = true;
    }

    SourceFile file_;
    CellChunk chunk_;
    Recognizer<CellChunk> recognizer_;
    BasicBlock<Recognizer<CellChunk>> block_;
    Outcome outcome_;
    DocumentError error_;
    Recoveries recoveries_;
    bool more_ = false;
    bool done_ = false;
};

// The errno of a Node error code, for the outcome table's words; 0 for a
// code it has none for.
int ErrnoNamed(std::string_view name) {
    static constexpr struct {
        std::string_view name;
        int error;
    } Known[] = {{"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EACCES", EACCES}, {"EPERM", EPERM},
                 {"EISDIR", EISDIR}, {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG}, {"EMFILE", EMFILE},
                 {"ENFILE", ENFILE}, {"EIO", EIO}, {"ENXIO", ENXIO}, {"EBUSY", EBUSY}};
    for (const auto& row : Known) {
        if (row.name == name) return row.error;
    }
    return 0;
}

// The error line of a document the module never saw (a path that cannot be
// opened), as the CLI writes it: from the error's code, or, for a code the
// table has no errno for, as unreadable with JavaScript's message.
void OpenFailureLine(const char* name, uint32_t nameBytes, bool sheetText, const char* code, uint32_t codeBytes,
                     const char* message, uint32_t messageBytes) {
    const int error = ErrnoNamed(std::string_view(code, codeBytes));
    const DocumentError failure = error != 0 ? DescribeOpenError(error)
                                             : DocumentError(ExitCode::Unreadable, std::string(message, messageBytes));
    cli::RenderSettings settings;
    settings.format = cli::Format::JsonLines;
    settings.propertiesOnly = !sheetText;
    auto renderer = cli::MakeRenderer(settings);
    renderer->Begin(std::string_view(name, nameBytes), 0);
    renderer->End(&failure);
    answer.text = std::move(renderer->Buffer());
    answer.exitCode = static_cast<int>(failure.code);
}

}  // namespace
}  // namespace sheetstream::wasm

using namespace sheetstream::wasm;

extern "C" {

// Flags of ss_jsonl and ss_cells_open.
enum : uint32_t { SsJsNamed = 1, SsJsSheetText = 2, SsJsForce = 4, SsJsStrict = 8 };

EMSCRIPTEN_KEEPALIVE void ss_jsonl(int source, double size, const char* name, uint32_t nameBytes, uint32_t flags) {
    JsonLine(source, size, name, nameBytes, (flags & SsJsNamed) != 0, (flags & SsJsSheetText) != 0,
             (flags & SsJsForce) != 0, (flags & SsJsStrict) == 0);
}

EMSCRIPTEN_KEEPALIVE void ss_open_failure(const char* name, uint32_t nameBytes, uint32_t flags, const char* code,
                                          uint32_t codeBytes, const char* message, uint32_t messageBytes) {
    OpenFailureLine(name, nameBytes, (flags & SsJsSheetText) != 0, code, codeBytes, message, messageBytes);
}

// The text and exit code the last ss_jsonl, ss_open_failure or ss_cells_end left.
EMSCRIPTEN_KEEPALIVE const char* ss_answer_text() { return answer.text.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t ss_answer_bytes() { return static_cast<uint32_t>(answer.text.size()); }
EMSCRIPTEN_KEEPALIVE int ss_answer_exit_code() { return answer.exitCode; }
EMSCRIPTEN_KEEPALIVE void ss_answer_clear() { std::string().swap(answer.text); }

EMSCRIPTEN_KEEPALIVE CellStream* ss_cells_open(int source, double size, uint32_t cellsPerRead, uint32_t flags) {
    return new CellStream(source, size, cellsPerRead, (flags & SsJsForce) != 0, (flags & SsJsStrict) == 0);
}
// Reads the next chunk: 1 with cells (possibly none) to take, 0 at the end.
EMSCRIPTEN_KEEPALIVE int ss_cells_next(CellStream* stream) { return stream->Next() ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE const char16_t* ss_cells_units(CellStream* stream) { return stream->Chunk().Units().data(); }
EMSCRIPTEN_KEEPALIVE uint32_t ss_cells_unit_count(CellStream* stream) {
    return static_cast<uint32_t>(stream->Chunk().Units().size());
}
EMSCRIPTEN_KEEPALIVE const uint32_t* ss_cells_lengths(CellStream* stream) { return stream->Chunk().Lengths().data(); }
EMSCRIPTEN_KEEPALIVE uint32_t ss_cells_count(CellStream* stream) {
    return static_cast<uint32_t>(stream->Chunk().Lengths().size());
}
// Once the stream is done: 0, or the exit code of its failure; either way
// the answer is a JSON object with the members that end the document's
// record, "recoveries" and "error", where it has them.
EMSCRIPTEN_KEEPALIVE int ss_cells_end(CellStream* stream) {
    const sheetstream::DocumentError& error = stream->Error();
    std::string members;
    sheetstream::cli::JsonWriter json(members, false);
    json.BeginObject();
    sheetstream::cli::WriteRecoveries(json, stream->Recovered());
    if (error.code != sheetstream::ExitCode::Ok) sheetstream::cli::WriteError(json, error);
    json.EndObject();
    answer.text = std::move(members);
    answer.exitCode = static_cast<int>(error.code);
    return answer.exitCode;
}
EMSCRIPTEN_KEEPALIVE void ss_cells_close(CellStream* stream) { delete stream; }

EMSCRIPTEN_KEEPALIVE uint32_t ss_sniff_bytes() { return static_cast<uint32_t>(sheetstream::SniffBytes); }

}  // extern "C"
