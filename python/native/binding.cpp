// The binding's compiled part: the host core (installing, the read protocol,
// the recognizer) with Python objects as its output. Cells become str objects
// as the recognizer hands them over, so nothing crosses into Python a text
// run or a break at a time; Python keeps only what is Python's: opening the
// source, the error words, the record types.
//
// Everything here runs holding the interpreter lock. Nothing may unwind
// through the filter, so the routines use the C API, which reports by return
// value: an exception raised inside a call (a file object's read, a signal
// handler, no memory for a str) is kept, the read ends at the next cell, and
// the exception rises once the filter has returned and the block is freed.
// Sizes passed to the C API with "#" formats are Py_ssize_t.
#define PY_SSIZE_T_CLEAN
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "render/datetime.h"
#include "render/json_writer.h"
#include "render/render.h"
#include "sheetstream/document.hpp"
#include "sheetstream/host.hpp"
#include "sheetstream/text.hpp"

namespace py = pybind11;

namespace sheetstream::python {
namespace {

// A read callback is asked for at most this much at once, whatever the
// reader's size argument says, so the view's length fits Py_ssize_t.
constexpr uint64_t MaxReadBytes = uint64_t{1} << 30;

// Pending signals are looked at every this many cells: often enough that
// Ctrl-C ends a read at once, rarely enough to cost nothing.
constexpr uint32_t CellsPerSignalCheck = 256;

// Documents whose block is alive, for the tests' leak checks.
std::atomic<int64_t> liveDocuments{0};

// A new reference, or null with the exception set.
using Owned = py::object;

Owned Steal(PyObject* object) { return py::reinterpret_steal<py::object>(object); }

// UTF-16 units as a str. Units with no surrogate are copied into a str of the
// narrowest kind that holds them; a run with surrogates goes through the
// codec, whose "replace" makes every lone surrogate U+FFFD exactly as the
// pure decoding always has. New reference, or null with MemoryError set.
PyObject* Str(std::u16string_view text) {
    const char16_t* const units = text.data();
    const size_t count = text.size();
    char16_t highest = 0;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, units[i]);
    if (highest >= 0xD800) {
        for (size_t i = 0; i < count; ++i) {
            if ((units[i] & 0xF800) == 0xD800) {
                int byteOrder = -1;  // the filter's units are little-endian in memory
                return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(units),
                                             static_cast<Py_ssize_t>(count * 2), "replace", &byteOrder);
            }
        }
    }
    // A str's kind must be the narrowest for its highest character, or it
    // would not compare equal to the same text made any other way.
    const Py_UCS4 maxChar = highest < 0x80 ? 0x7F : highest < 0x100 ? 0xFF : highest;
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(count), maxChar);
    if (str == nullptr) return nullptr;
    if (maxChar <= 0xFF) {
        Py_UCS1* out = PyUnicode_1BYTE_DATA(str);
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<Py_UCS1>(units[i]);
    } else {
        std::memcpy(PyUnicode_2BYTE_DATA(str), units, count * 2);
    }
    return str;
}

PyObject* Utf8Str(const std::string& utf8) {
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "strict");
}

// Header or footer units as a str, each field code as its placeholder.
PyObject* HeaderFooterStr(std::u16string_view units) { return Utf8Str(HeaderFooterUtf8(units)); }

// The first exception raised inside a filter call, kept until the filter
// has returned; later ones are dropped, as they follow from the first.
class HeldError {
public:
    HeldError() = default;
    HeldError(const HeldError&) = delete;
    HeldError& operator=(const HeldError&) = delete;
    ~HeldError() { Clear(); }

    // Takes the exception that is set.
    void Take() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (type_ != nullptr) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
            return;
        }
        type_ = type, value_ = value, traceback_ = traceback;
        cancel_.store(true, std::memory_order_relaxed);
    }
    bool Held() const { return type_ != nullptr; }
    // Set once an exception is held: the recognizer ends the read at the next cell.
    const std::atomic<bool>* Cancel() const { return &cancel_; }
    // Sets the held exception again; false when none was held.
    bool Restore() {
        if (type_ == nullptr) return false;
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        return true;
    }
    void Clear() {
        Py_CLEAR(type_);
        Py_CLEAR(value_);
        Py_CLEAR(traceback_);
    }

    // Runs pending signal handlers; one that raises (KeyboardInterrupt) is held.
    void CheckSignals() {
        if (PyErr_CheckSignals() != 0) Take();
    }

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
    std::atomic<bool> cancel_{false};
};

// The document's bytes, through the Python source's read_into(view) and
// seek_to(offset), which answer -1 for an I/O error and keep its errno.
class SourceFile {
public:
    SourceFile(py::handle source, HeldError& held)
        : readInto_(source.attr("read_into")), seekTo_(source.attr("seek_to")), held_(held) {}

    HostFile* File() { return &file_; }

private:
    // The callbacks take the interpreter lock themselves: the JSON-lines
    // path lets it go while the filter runs, the others hold it already.
    struct Locked {
        PyGILState_STATE state = PyGILState_Ensure();
        ~Locked() { PyGILState_Release(state); }
    };

    static int64_t Read(void* context, void* buffer, uint64_t size) {
        const Locked locked;
        return static_cast<SourceFile*>(context)->ReadLocked(buffer, size);
    }
    static int64_t Seek(void* context, uint64_t offset) {
        const Locked locked;
        return static_cast<SourceFile*>(context)->SeekLocked(offset);
    }

    int64_t ReadLocked(void* buffer, uint64_t size) {
        if (held_.Held()) return -1;
        size = std::min(size, MaxReadBytes);
        if (size == 0) return 0;
        Owned view = Steal(PyMemoryView_FromMemory(static_cast<char*>(buffer), static_cast<Py_ssize_t>(size), PyBUF_WRITE));
        if (!view) return Failed();
        Owned got = Steal(PyObject_CallOneArg(readInto_.ptr(), view.ptr()));
        if (!got) held_.Take();
        // The buffer is the reader's: a view kept past this call must not reach it.
        Owned released = Steal(PyObject_CallMethod(view.ptr(), "release", nullptr));
        if (!released) held_.Take();
        if (!got || !released) return -1;
        const long long count = PyLong_AsLongLong(got.ptr());
        if (count == -1 && PyErr_Occurred()) return Failed();
        held_.CheckSignals();
        return count;
    }
    int64_t SeekLocked(uint64_t offset) {
        if (held_.Held()) return -1;
        Owned answer = Steal(PyObject_CallFunction(seekTo_.ptr(), "K", static_cast<unsigned long long>(offset)));
        if (!answer) return Failed();
        const long long result = PyLong_AsLongLong(answer.ptr());
        if (result == -1 && PyErr_Occurred()) return Failed();
        return result;
    }
    int64_t Failed() {
        held_.Take();
        return -1;
    }

    py::object readInto_;
    py::object seekTo_;
    HeldError& held_;
    HostFile file_{this, &Read, &Seek};
};

// What the recognizer hands over, as Python objects; shared by the whole
// workbook and the cell stream.
class PythonSink {
public:
    using Text = std::u16string;

    explicit PythonSink(HeldError& held) : held_(held) {}

    void OnProperty(const BasicProperty<Text>& property) {
        if (propertiesEnded_ || held_.Held()) return;
        Owned item = Steal(PropertyTuple(property));
        if (!item || PyList_Append(properties_.ptr(), item.ptr()) != 0) held_.Take();
    }
    void OnPropertiesEnd() { propertiesEnded_ = true; }

    void OnSheet(std::u16string_view name) {
        if (held_.Held()) return;
        Owned str = Steal(Str(name));
        if (!str) return held_.Take();
        sheetName_ = str;
        if (keepSheets_) StartSheet(str);
    }

    void OnCell(std::u16string_view text) {
        if (held_.Held()) return;
        PyObject* str = Str(text);
        if (str == nullptr) return held_.Take();
        PyObject* item = str;
        if (withSheet_) {
            item = PyTuple_Pack(2, sheetName_.ptr(), str);
            Py_DECREF(str);
            if (item == nullptr) return held_.Take();
        }
        if (keepSheets_ && !currentCells_) StartSheet(py::none());
        const int appended = PyList_Append(keepSheets_ ? currentCells_.ptr() : cells_.ptr(), item);
        Py_DECREF(item);
        if (appended != 0) return held_.Take();
        if (++cellsSinceCheck_ == CellsPerSignalCheck) {
            cellsSinceCheck_ = 0;
            held_.CheckSignals();
        }
    }

    void OnHeaderFooter(std::u16string_view units) {
        if (held_.Held() || !keepSheets_) return;
        Owned str = Steal(HeaderFooterStr(units));
        if (!str) return held_.Take();
        if (!currentCells_) StartSheet(py::none());
        if (PyList_Append(currentHeadersFooters_.ptr(), str.ptr()) != 0) held_.Take();
    }

    // The workbook: every sheet as (name, cells, headers_footers).
    void KeepSheets() { keepSheets_ = true; }
    // The cell stream: (sheet name, text) pairs instead of texts.
    void WithSheet() { withSheet_ = true; }

    py::list& Properties() { return properties_; }
    py::list& Sheets() { return sheets_; }
    // The cells handed over since the last call.
    py::list TakeCells() { return std::exchange(cells_, py::list()); }

private:
    void StartSheet(py::handle name) {
        currentCells_ = py::list();
        currentHeadersFooters_ = py::list();
        Owned sheet = Steal(PyTuple_Pack(3, name.ptr(), currentCells_.ptr(), currentHeadersFooters_.ptr()));
        if (!sheet || PyList_Append(sheets_.ptr(), sheet.ptr()) != 0) held_.Take();
    }

    // (name, tag id, named, type, has value, value, complete); the value is
    // a str, int, float (also a date-time's day number) or bool, or None.
    static PyObject* PropertyTuple(const BasicProperty<Text>& property) {
        Owned name;
        if (property.named) {
            name = Steal(Str(property.name));
        } else {
            const std::string_view known = NumberedPropertyName(property.tagId);
            name = Steal(known.empty() ? PyUnicode_FromFormat("property_%u", property.tagId)
                                       : PyUnicode_FromStringAndSize(known.data(), static_cast<Py_ssize_t>(known.size())));
        }
        if (!name) return nullptr;
        Owned value;
        if (!property.hasValue) {
            value = py::none();
        } else {
            switch (property.type) {
                case PropertyType::String: value = Steal(Str(property.text)); break;
                case PropertyType::Integer: value = Steal(PyLong_FromLong(property.integer)); break;
                case PropertyType::Boolean: value = py::bool_(property.boolean); break;
                case PropertyType::Float:
                case PropertyType::DateTime: value = Steal(PyFloat_FromDouble(property.number)); break;
            }
        }
        if (!value) return nullptr;
        const std::string_view type = PropertyTypeName(property.type);
        return Py_BuildValue("(OIOs#OOO)", name.ptr(), static_cast<unsigned>(property.tagId),
                             property.named ? Py_True : Py_False, type.data(), static_cast<Py_ssize_t>(type.size()),
                             property.hasValue ? Py_True : Py_False, value.ptr(),
                             property.complete ? Py_True : Py_False);
    }

    HeldError& held_;
    bool propertiesEnded_ = false;
    bool keepSheets_ = false;
    bool withSheet_ = false;
    uint32_t cellsSinceCheck_ = 0;
    py::list properties_;
    py::list sheets_;
    py::list cells_;
    py::object sheetName_ = py::none();
    py::object currentCells_;
    py::object currentHeadersFooters_;
};

using PythonRecognizer = Recognizer<PythonSink>;
using PythonBlock = BasicBlock<PythonRecognizer>;

// The loaded filter, shared by every document made from it.
class FilterLibrary {
public:
    explicit FilterLibrary(const std::string& path) {
        if (!library_.Load(path.c_str())) throw py::value_error(library_.Error());
        facts_ = library_.Facts();
    }
    const Library& Get() const { return library_; }
    const std::string& Path() const { return library_.Path(); }
    uint32_t Number(uint16_t item) const { return item < facts_.numbers.size() ? facts_.numbers[item] : 0; }
    std::string TextItem(uint16_t item) const {
        if (item == SsInfoBuildDate) return facts_.buildDate;
        if (item == SsInfoBuildTime) return facts_.buildTime;
        return {};
    }

private:
    Library library_;
    FilterFacts facts_;
};

// One document: its block, recognizer and source, from the first read to
// the close. The cell stream reads it a chunk at a time, the workbook at once.
class Document {
public:
    Document(std::shared_ptr<FilterLibrary> library, py::handle source, uint32_t cellsPerRead)
        : library_(std::move(library)), sink_(held_), recognizer_(sink_), file_(source, held_),
          block_(library_->Get()) {
        recognizer_.SetCellsPerRead(cellsPerRead);
        recognizer_.SetCancel(held_.Cancel());
        ++liveDocuments;
    }
    ~Document() { --liveDocuments; }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    PythonSink& Sink() { return sink_; }
    HeldError& Held() { return held_; }
    const Outcome& Result() const { return outcome_; }

    // The whole document in one call.
    void Convert(bool sheetText) {
        ConvertOptions options;
        options.sheetText = sheetText;
        outcome_ = block_.Convert(file_.File(), recognizer_, options);
        recognizer_.EndDocument();
        started_ = finished_ = true;
    }

    // The cell stream's steps: false once the document is over, however it
    // ended. Each step is one read of the block's own protocol.
    bool Step() {
        if (finished_) return false;
        if (!started_) {
            started_ = true;
            if (!block_.Begin(file_.File(), recognizer_, ConvertOptions{}, outcome_)) return Finish(false);
            if (held_.Held()) {
                outcome_.stage = Outcome::Stage::Abandoned;
                return Finish(false);
            }
        }
        if (block_.Step(outcome_)) return true;
        return Finish(true);
    }

    // Ends the document early; the block is closed and kept for freeing.
    void Close() {
        block_.Close();
        block_.SetHandler(nullptr);
        finished_ = true;
    }

private:
    bool Finish(bool read) {
        // Text no break ended is the document's too, once the sheet text
        // was read; a document that never got that far has none.
        if (read) recognizer_.EndDocument();
        block_.Finish(outcome_);
        finished_ = true;
        return false;
    }

    std::shared_ptr<FilterLibrary> library_;
    HeldError held_;
    PythonSink sink_;
    PythonRecognizer recognizer_;
    SourceFile file_;
    PythonBlock block_;
    Outcome outcome_;
    bool started_ = false;
    bool finished_ = false;
};

// The reader's report as the Python side words it, or None without one.
py::object ReportOf(const Outcome& outcome) {
    if (!outcome.reported) return py::none();
    const SsReaderReport& r = outcome.report;
    py::dict report;
    report["reason"] = ReaderReasonName(r.reason);
    report["text"] = r.reasonText;
    report["offset"] = r.offset;
    report["line"] = r.line;
    report["column"] = r.column;
    report["encoding"] = py::str(r.encoding);
    report["recoveries"] = r.recoveryCount;
    report["recovery_reason"] = ReaderReasonName(r.recoveryReason);
    report["recovery_text"] = r.recoveryText;
    report["recovery_offset"] = r.recoveryOffset;
    report["recovery_line"] = r.recoveryLine;
    report["recovery_column"] = r.recoveryColumn;
    return report;
}

py::tuple OutcomeTuple(const Outcome& outcome) {
    return py::make_tuple(static_cast<int>(outcome.stage), outcome.code, outcome.reads, ReportOf(outcome));
}

// read(library, source, sheet_text) -> ((stage, code, reads, report), properties, sheets)
py::tuple ReadWorkbook(std::shared_ptr<FilterLibrary> library, py::handle source, bool sheetText) {
    Document document(std::move(library), source, 0);
    document.Sink().KeepSheets();
    document.Convert(sheetText);
    if (document.Held().Restore()) throw py::error_already_set();
    return py::make_tuple(OutcomeTuple(document.Result()), document.Sink().Properties(), document.Sink().Sheets());
}

// The cell stream: iterating it reads a chunk whenever the last is used up.
// Its iteration slot is plain C (see CellsNext), so a for loop over it costs
// about what a loop over a list costs. Once the document is over, its block
// is freed and its source closed; the cells read before the end go out
// first, then what ended it, if anything, rises.
class CellReader {
public:
    CellReader(std::shared_ptr<FilterLibrary> library, py::object source, uint32_t cellsPerRead, bool withSheet,
               py::object failure)
        : source_(std::move(source)), failure_(std::move(failure)),
          document_(std::make_unique<Document>(std::move(library), source_, cellsPerRead)) {
        if (withSheet) document_->Sink().WithSheet();
    }
    // Dropped while an exception may be on its way up: that one is kept.
    ~CellReader() {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        Close();
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
    }

    // The next item; null at the end (no exception set) or on a failure.
    PyObject* Next() {
        for (;;) {
            if (chunk_ && index_ < PyList_GET_SIZE(chunk_.ptr())) {
                PyObject* item = PyList_GET_ITEM(chunk_.ptr(), index_++);
                Py_INCREF(item);
                return item;
            }
            chunk_ = py::object();
            index_ = 0;
            if (document_ == nullptr) {
                end_.Restore();
                return nullptr;
            }
            const bool more = document_->Step();
            chunk_ = document_->Sink().TakeCells();
            if (!more) Finish();
        }
    }

    // Ends the stream early: the block is freed and the source closed.
    void Close() {
        chunk_ = py::object();
        if (document_ != nullptr) {
            document_.reset();
            CloseSource();
        }
        end_.Clear();
    }

private:
    void Finish() {
        const Outcome outcome = document_->Result();
        if (document_->Held().Restore()) {
            end_.Take();
        } else if (!outcome.Ok()) {
            py::object report = ReportOf(outcome);
            Owned error = Steal(PyObject_CallFunction(failure_.ptr(), "iIIO", static_cast<int>(outcome.stage),
                                                      outcome.code, outcome.reads, report.ptr()));
            if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
            end_.Take();
        }
        document_.reset();
        CloseSource();
    }

    void CloseSource() {
        Owned closed = Steal(PyObject_CallMethod(source_.ptr(), "close", nullptr));
        if (!closed) end_.Take();
    }

    py::object source_;
    py::object failure_;
    std::unique_ptr<Document> document_;
    HeldError end_;
    py::object chunk_;
    Py_ssize_t index_ = 0;
};

std::u16string UnitsOf(const py::bytes& data) {
    const std::string_view bytes(data);
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return units;
}

py::object Checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return Steal(object);
}

py::bytes EndLine(cli::Renderer& renderer, int exitCode, const std::string& message, py::handle where = {}) {
    cli::DocumentError error{static_cast<cli::ExitCode>(exitCode), message};
    // The reader's place of the fault, as the CLI's error record gives it.
    if (where && !where.is_none()) {
        error.reason = where["reason"].cast<std::string>();
        error.offset = where["offset"].cast<uint64_t>();
        error.line = where["line"].cast<uint32_t>();
        error.column = where["column"].cast<uint32_t>();
    }
    renderer.End(exitCode != 0 ? &error : nullptr);
    const std::string& line = renderer.Buffer();
    return py::bytes(line.data(), line.size());
}

std::unique_ptr<cli::Renderer> LineRenderer(const std::string& name, bool sheetText) {
    cli::RenderSettings settings;
    settings.format = cli::Format::JsonLines;
    settings.propertiesOnly = !sheetText;
    auto renderer = cli::MakeRenderer(settings);
    renderer->Begin(name, 0);
    return renderer;
}

// jsonl(library, name, source, sheet_text, failure) -> (line, exit code):
// the document's line written by the CLI's own renderer as it is read.
// `failure(stage, code, report)` gives None or the (exit code, message,
// where) of how it ended, in the CLI's words.
//
// Nothing in the renderer is Python's, so the interpreter lock is let go
// while the filter runs: a Dask worker's own threads go on meanwhile, and
// threads of one process convert at once. Only the source's callbacks take
// it back, and pending signals are looked at there, once a read.
py::tuple ReadJsonLine(std::shared_ptr<FilterLibrary> library, const std::string& name, py::handle source,
                       bool sheetText, py::handle failure) {
    auto renderer = LineRenderer(name, sheetText);
    HeldError held;
    SourceFile file(source, held);
    Recognizer<DocumentSink> recognizer(*renderer);
    recognizer.SetCancel(held.Cancel());
    Outcome outcome;
    {
        const py::gil_scoped_release released;
        BasicBlock<Recognizer<DocumentSink>> block(library->Get());
        ++liveDocuments;
        ConvertOptions options;
        options.sheetText = sheetText;
        outcome = block.Convert(file.File(), recognizer, options);
        recognizer.EndDocument();
        --liveDocuments;
    }
    if (held.Restore()) throw py::error_already_set();
    py::object ended =
        py::reinterpret_borrow<py::object>(failure)(static_cast<int>(outcome.stage), outcome.code, ReportOf(outcome));
    if (ended.is_none()) return py::make_tuple(EndLine(*renderer, 0, {}), 0);
    const auto parts = ended.cast<py::tuple>();
    const int exitCode = parts[0].cast<int>();
    return py::make_tuple(EndLine(*renderer, exitCode, parts[1].cast<std::string>(), parts[2]), exitCode);
}

// A str as UTF-8 for the JSON writer. A str may hold lone surrogates (a
// file name decoded with surrogateescape); they go through as the bytes
// "surrogatepass" gives, and the finished text is decoded the same way, so
// they come back unchanged. False with the exception set.
bool Utf8Of(PyObject* str, std::string_view& utf8, Owned& keep) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) {
        utf8 = std::string_view(data, static_cast<size_t>(size));
        return true;
    }
    PyErr_Clear();
    keep = Steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
    if (!keep) return false;
    utf8 = std::string_view(PyBytes_AS_STRING(keep.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(keep.ptr())));
    return true;
}

// Writes one value of a record: None, bool, int, float, str, dict with str
// keys, list or tuple, nested. False with the exception set.
bool WriteJson(cli::JsonWriter& writer, PyObject* value) {
    if (value == Py_None) {
        writer.Null();
        return true;
    }
    if (PyBool_Check(value)) {
        writer.Bool(value == Py_True);
        return true;
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow == 0) {
            if (number == -1 && PyErr_Occurred()) return false;
            writer.Int(number);
            return true;
        }
        // Wider than 64 bits: its decimal digits, which Python's str() of
        // an int always is.
        Owned digits = Steal(PyObject_Str(value));
        if (!digits) return false;
        std::string_view utf8;
        Owned keep;
        if (!Utf8Of(digits.ptr(), utf8, keep)) return false;
        writer.RawNumber(utf8);
        return true;
    }
    if (PyFloat_Check(value)) {
        writer.Double(PyFloat_AS_DOUBLE(value));
        return true;
    }
    if (PyUnicode_Check(value)) {
        std::string_view utf8;
        Owned keep;
        if (!Utf8Of(value, utf8, keep)) return false;
        writer.String(utf8);
        return true;
    }
    if (Py_EnterRecursiveCall(" while writing JSON") != 0) return false;
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (PyDict_Check(value)) {
        writer.BeginObject();
        PyObject* key;
        PyObject* item;
        Py_ssize_t position = 0;
        while (PyDict_Next(value, &position, &key, &item)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "cannot write a %s key as JSON", Py_TYPE(key)->tp_name);
                return false;
            }
            std::string_view utf8;
            Owned keep;
            if (!Utf8Of(key, utf8, keep)) return false;
            writer.Key(utf8);
            // The dict holds the item; a reference of our own keeps it if
            // writing it runs code that changes the dict.
            Owned held = py::reinterpret_borrow<py::object>(item);
            if (!WriteJson(writer, held.ptr())) return false;
        }
        writer.EndObject();
        return true;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        Owned sequence = Steal(PySequence_Fast(value, "a list"));
        if (!sequence) return false;
        writer.BeginArray();
        const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.ptr());
        PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!WriteJson(writer, items[i])) return false;
        }
        writer.EndArray();
        return true;
    }
    PyErr_Format(PyExc_TypeError, "cannot write %s as JSON", Py_TYPE(value)->tp_name);
    return false;
}

// dumps(record, pretty): the record's JSON text as the CLI's writer writes it.
py::object DumpJson(py::handle record, bool pretty) {
    std::string out;
    cli::JsonWriter writer(out, pretty);
    if (!WriteJson(writer, record.ptr())) throw py::error_already_set();
    return Checked(PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass"));
}

CellReader* ReaderOf(PyObject* self) {
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (instance->simple_layout) return static_cast<CellReader*>(instance->simple_value_holder[0]);
    return py::cast<CellReader*>(py::handle(self));
}

PyObject* CellsNext(PyObject* self) {
    CellReader* reader = ReaderOf(self);
    if (reader == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the cell stream was never opened");
        return nullptr;
    }
    return reader->Next();
}

}  // namespace
}  // namespace sheetstream::python

PYBIND11_MODULE(_native, module) {
    using namespace sheetstream;
    using namespace sheetstream::python;
    module.doc() = "The host core compiled for the sheetstream package; use the package, not this.";

    py::class_<FilterLibrary, std::shared_ptr<FilterLibrary>>(module, "Library")
        .def(py::init<const std::string&>())
        .def_property_readonly("path", &FilterLibrary::Path)
        .def("number", &FilterLibrary::Number)
        .def("text", &FilterLibrary::TextItem);

    module.def("read", &ReadWorkbook, py::arg("library"), py::arg("source"), py::arg("sheet_text"));

    py::class_<CellReader>(module, "CellReader", py::custom_type_setup([](PyHeapTypeObject* heapType) {
                               auto* type = &heapType->ht_type;
                               type->tp_iter = PyObject_SelfIter;
                               type->tp_iternext = CellsNext;
                           }))
        .def(py::init<std::shared_ptr<FilterLibrary>, py::object, uint32_t, bool, py::object>(), py::arg("library"),
             py::arg("source"), py::arg("cells_per_read"), py::arg("with_sheet"), py::arg("failure"))
        .def("_close", &CellReader::Close);

    module.def("looks_like_workbook", [](py::bytes head) { return LooksLikeWorkbook(std::string_view(head)); });
    // The text conversions alone, on units in the machine's byte order.
    module.def("decode_units", [](py::bytes data) { return Checked(Str(UnitsOf(data))); });
    module.def("header_footer_text", [](py::bytes data) { return Checked(HeaderFooterStr(UnitsOf(data))); });
    module.def("jsonl", &ReadJsonLine, py::arg("library"), py::arg("name"), py::arg("source"),
               py::arg("sheet_text"), py::arg("failure"));
    // The line of a document that failed before the filter saw it.
    module.def("jsonl_error", [](const std::string& name, bool sheetText, int exitCode, const std::string& message) {
        return EndLine(*LineRenderer(name, sheetText), exitCode, message);
    });
    module.def("dumps", &DumpJson, py::arg("record"), py::arg("pretty") = false);
    module.def("iso_from_day_number", [](double dayNumber) -> py::object {
        const std::optional<std::string> text = cli::IsoFromDayNumber(dayNumber);
        if (!text) return py::none();
        return Checked(Utf8Str(*text));
    });
    module.def("live_documents", [] { return liveDocuments.load(); });

    module.attr("SNIFF_BYTES") = SniffBytes;
    module.attr("STAGE_DONE") = static_cast<int>(Outcome::Stage::Done);
    module.attr("STAGE_NO_BLOCK") = static_cast<int>(Outcome::Stage::NoBlock);
    module.attr("STAGE_OPEN_FAILED") = static_cast<int>(Outcome::Stage::OpenFailed);
    module.attr("STAGE_SECTION_FAILED") = static_cast<int>(Outcome::Stage::SectionFailed);
    module.attr("STAGE_READ_FAILED") = static_cast<int>(Outcome::Stage::ReadFailed);
    module.attr("STAGE_STOPPED") = static_cast<int>(Outcome::Stage::Stopped);
    module.attr("STAGE_ABANDONED") = static_cast<int>(Outcome::Stage::Abandoned);
    module.attr("RESULT_NO_BUFFER") = static_cast<int>(SsResultNoBuffer);
}
