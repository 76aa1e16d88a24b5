// The batch runner.
#include "cli/batch.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "render/document.h"
#include "cli/trace.h"

namespace sheetstream::cli {
namespace {

constexpr std::string_view ClearLine = "\r\033[K";

std::string DisplayName(const BatchInput& input) { return input.standardInput ? "standard input" : input.path; }

std::string Megabytes(uint64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buffer;
}

}  // namespace

Console::Console(int outFd, int errFd)
    : outFd_(outFd), errFd_(errFd), outIsTerminal_(::isatty(outFd) == 1) {}

void Console::ClearProgressLocked() {
    if (!progressShown_) return;
    WriteAll(errFd_, ClearLine);
    progressShown_ = false;
}

bool Console::WriteOut(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (outFailed_) return false;
    if (outIsTerminal_) ClearProgressLocked();
    if (!WriteAll(outFd_, text)) {
        outErrno_ = errno;
        outFailed_ = true;
        return false;
    }
    return true;
}

void Console::WriteErr(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
    WriteAll(errFd_, text);
}

void Console::ShowProgress(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::string text(ClearLine);
    text += line;
    WriteAll(errFd_, text);
    progressShown_ = true;
}

void Console::ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearProgressLocked();
}

OrderedOutput::OrderedOutput(Console& console) : console_(console), writer_([this] { Writer(); }) {}

OrderedOutput::~OrderedOutput() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    writer_.join();
}

// Under the lock.
void OrderedOutput::Take(size_t document, std::string& text) {
    Held& entry = held_[document];
    if (!text.empty()) {
        entry.bytes += text.size();
        entry.chunks.push_back(std::move(text));
    }
    text.clear();
    if (!spare_.empty()) {
        text.swap(spare_.back());
        spare_.pop_back();
    }
}

void OrderedOutput::Write(size_t document, std::string& text) {
    std::unique_lock lock(mutex_);
    Take(document, text);
    work_.notify_one();
    written_.wait(lock, [&] {
        const auto it = held_.find(document);
        return document != head_ || it == held_.end() || it->second.bytes <= HeadBytes || console_.OutFailed();
    });
}

void OrderedOutput::Finish(size_t document, std::string& text, const std::string& errorMessage) {
    {
        std::lock_guard lock(mutex_);
        Take(document, text);
        Held& entry = held_[document];
        entry.err = errorMessage;
        entry.finished = true;
    }
    work_.notify_one();
}

// Under the lock: whether the head document has anything to go out.
bool OrderedOutput::Writable() const {
    const auto it = held_.find(head_);
    return it != held_.end() && (!it->second.chunks.empty() || it->second.finished);
}

void OrderedOutput::WaitWritten() {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !writing_ && !Writable(); });
}

void OrderedOutput::Writer() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || Writable(); });
        if (!Writable()) return;  // stopping, and all that can go out is out
        Held& entry = held_.find(head_)->second;
        writing_ = true;
        if (!entry.chunks.empty()) {
            // Only this thread erases entries, and a map's other changes
            // leave `entry` where it is, so it stays valid unlocked.
            std::string chunk = std::move(entry.chunks.front());
            entry.chunks.pop_front();
            lock.unlock();
            // Once the output has failed, the rest is dropped, not written.
            if (!console_.OutFailed()) console_.WriteOut(chunk);
            const size_t chunkBytes = chunk.size();
            chunk.clear();
            lock.lock();
            entry.bytes -= chunkBytes;
            if (spare_.size() < 16) spare_.push_back(std::move(chunk));
        } else {
            std::string err = std::move(entry.err);
            held_.erase(head_);
            ++head_;
            lock.unlock();
            if (!err.empty()) console_.WriteErr(err);
            lock.lock();
        }
        writing_ = false;
        written_.notify_all();
    }
}

std::string Located(std::string_view name, const DocumentError& error) {
    std::string text(name);
    if (error.line > 0) text += ":" + std::to_string(error.line) + ":" + std::to_string(error.column);
    return text + ": " + error.message;
}

std::string RecoveryWarning(std::string_view name, const Outcome& outcome) {
    const SsReaderReport& report = outcome.report;
    if (!outcome.reported || report.recoveryCount == 0) return {};
    std::string text(name);
    text += ": recovered from " + std::to_string(report.recoveryCount) + " damaged spot";
    if (report.recoveryCount != 1) text += 's';
    text += "; first at ";
    if (report.recoveryLine > 0) {
        text += "line " + std::to_string(report.recoveryLine) + ", column " + std::to_string(report.recoveryColumn);
    } else {
        text += "byte " + std::to_string(report.recoveryOffset);
    }
    text += ": ";
    text += report.recoveryText;
    if (report.recoveryReason == SsReasonMarkOverDeclaration) text += std::string(" \"") + report.encoding + "\"";
    return text;
}

DocumentError Classify(const Outcome& outcome, const InputFile& input) {
    return DescribeOutcome(outcome, ReadFacts{input.ReadErrno(), input.Furthest(), input.Size()});
}

namespace {

class Runner {
public:
    Runner(const Library& library, std::vector<BatchInput>& inputs, const BatchSettings& settings, Console& console)
        : library_(library), inputs_(inputs), settings_(settings), console_(console), output_(console),
          codes_(inputs.size(), ExitCode::Ok) {
        for (const auto& input : inputs) totalBytes_ += input.size;
    }

    ExitCode Run() {
        const unsigned workers = std::max(1u, std::min<unsigned>(settings_.jobs, static_cast<unsigned>(inputs_.size())));
        std::thread progress;
        if (settings_.progress) progress = std::thread([this] { ShowProgress(); });
        std::vector<std::thread> threads;
        for (unsigned i = 1; i < workers; ++i) threads.emplace_back([this] { Work(); });
        Work();
        for (auto& thread : threads) thread.join();
        output_.WaitWritten();
        {
            std::lock_guard lock(progressMutex_);
            finished_ = true;
        }
        progressWake_.notify_all();
        if (progress.joinable()) progress.join();
        console_.ClearProgress();

        if (Cancelled()) return ExitCode::Signal;
        if (console_.OutFailed()) return ExitCode::WriteFailed;
        for (const ExitCode code : codes_) {
            if (code != ExitCode::Ok) return code;
        }
        return ExitCode::Ok;
    }

private:
    bool Cancelled() const { return settings_.cancel != nullptr && settings_.cancel->load(); }

    void Work() {
        // One block per thread, reused for every document it takes: one that
        // calls the recognizer directly, or for a trace one that calls the
        // trace handler in front of it.
        if (settings_.render.format == Format::Trace) {
            Block block(library_);
            WorkWith(block);
        } else {
            DocumentBlock block(library_);
            WorkWith(block);
        }
    }

    template <class AnyBlock>
    void WorkWith(AnyBlock& block) {
        // Once the output cannot be written, converting more is wasted work.
        for (size_t index; !Cancelled() && !console_.OutFailed() && (index = next_.fetch_add(1)) < inputs_.size();) {
            codes_[index] = Convert(block, index);
            documentsDone_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Reads the document through the block and recognizer; a trace block
    // gets the trace handler with the recognizer behind it.
    static Outcome Read(DocumentBlock& block, HostFile* file, DocumentReader& reader, const ConvertOptions& options,
                        trace::LineSink*) {
        return block.Convert(file, reader, options);
    }
    static Outcome Read(Block& block, HostFile* file, DocumentReader& reader, const ConvertOptions& options,
                        trace::LineSink* lines) {
        trace::TraceHandler trace(reader, *lines);
        return block.Convert(file, trace, options);
    }

    template <class AnyBlock>
    ExitCode Convert(AnyBlock& block, size_t index) {
        BatchInput& input = inputs_[index];
        auto renderer = MakeRenderer(settings_.render);
        renderer->SetDrain([this, index](std::string& text) { output_.Write(index, text); });
        renderer->Begin(input.path, index);

        DocumentError error;
        std::string warning;
        std::unique_ptr<InputFile> file = std::move(input.opened);
        if (file == nullptr && input.openError.code == ExitCode::Ok) {
            InputError openError;
            file = InputFile::Open(input.path, openError);
            if (file == nullptr) error = {openError.code, openError.message};
        } else if (file == nullptr) {
            error = {input.openError.code, input.openError.message};
        }
        if (file != nullptr && !settings_.force) error = Sniff(*file);

        if (file != nullptr && error.code == ExitCode::Ok) {
            file->SetProgressCounter(&bytesRead_);
            DocumentReader recognizer(*renderer);
            recognizer.SetCellsPerRead(settings_.cellsPerRead);
            recognizer.SetCancel(settings_.cancel);
            TraceBuffer traceLines(renderer->Buffer(), [this, index](std::string& text) { output_.Write(index, text); });
            ConvertOptions options;
            options.sheetText = !settings_.render.propertiesOnly;
            options.recoveries = settings_.recoveries;
            const Outcome outcome = Read(block, file->Handle(), recognizer, options, &traceLines);
            recognizer.EndDocument();
            error = Classify(outcome, *file);
            renderer->SetRecoveries(RecoveriesOf(outcome));
            warning = RecoveryWarning(DisplayName(input), outcome);
            if (!warning.empty()) warning = "sheetstream: " + warning + "\n";
            // What was read but not yet counted, so the totals come out right.
            const uint64_t unread = file->Size() > file->BytesRead() ? file->Size() - file->BytesRead() : 0;
            bytesRead_.fetch_add(unread, std::memory_order_relaxed);
        } else {
            bytesRead_.fetch_add(input.size, std::memory_order_relaxed);
        }

        const bool failed = error.code != ExitCode::Ok;
        renderer->End(failed ? &error : nullptr);
        std::string message = warning;
        if (failed) message += "sheetstream: " + Located(DisplayName(input), error) + "\n";
        output_.Finish(index, renderer->Buffer(), message);
        return error.code;
    }

    static DocumentError Sniff(const InputFile& file) {
        return SniffHead(file.Head(SniffBytes), "--force");
    }

    void ShowProgress() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(progressMutex_);
        // Drawn at once and then four times a second, until the batch ends.
        for (bool first = true; first || !progressWake_.wait_for(lock, std::chrono::milliseconds(250), [this] {
                                    return finished_;
                                });
             first = false) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const uint64_t bytes = bytesRead_.load(std::memory_order_relaxed);
            std::string line = "sheetstream: ";
            if (inputs_.size() > 1) {
                line += std::to_string(documentsDone_.load(std::memory_order_relaxed)) + "/" +
                        std::to_string(inputs_.size()) + " files, ";
            }
            line += Megabytes(bytes);
            char figures[64];
            if (totalBytes_ > 0) {
                std::snprintf(figures, sizeof figures, " of %s (%.0f%%)", Megabytes(totalBytes_).c_str(),
                              100.0 * static_cast<double>(std::min(bytes, totalBytes_)) / static_cast<double>(totalBytes_));
                line += figures;
            }
            // A rate over the first moments says nothing.
            if (seconds >= 0.2) {
                std::snprintf(figures, sizeof figures, ", %.1f MB/s", static_cast<double>(bytes) / 1e6 / seconds);
                line += figures;
            }
            console_.ShowProgress(line);
        }
    }

    const Library& library_;
    std::vector<BatchInput>& inputs_;
    const BatchSettings& settings_;
    Console& console_;
    OrderedOutput output_;
    std::vector<ExitCode> codes_;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> bytesRead_{0};
    std::atomic<size_t> documentsDone_{0};
    uint64_t totalBytes_ = 0;
    std::mutex progressMutex_;
    std::condition_variable progressWake_;
    bool finished_ = false;
};

}  // namespace

ExitCode RunBatch(const Library& library, std::vector<BatchInput>& inputs, const BatchSettings& settings,
                  Console& console) {
    if (inputs.empty()) return ExitCode::Ok;
    return Runner(library, inputs, settings, console).Run();
}

}  // namespace sheetstream::cli
