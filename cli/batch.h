// Running many documents: one proc block per worker thread, output in input
// order whatever order they finish in, every failure recorded and the batch
// carried on, progress on a terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/input.h"
#include "render/render.h"
#include "sheetstream/host.hpp"

namespace sheetstream::cli {

// Standard output and standard error, shared by the workers and the
// progress line: a line of output first clears the progress line when both
// go to the same terminal.
class Console {
public:
    Console(int outFd, int errFd);
    // False once a write has failed; nothing more is written then.
    bool WriteOut(std::string_view text);
    void WriteErr(std::string_view text);
    void ShowProgress(std::string_view line);
    void ClearProgress();
    bool OutFailed() const { return outFailed_.load(); }
    // The errno of the write that failed.
    int OutErrno() const { return outErrno_; }

private:
    void ClearProgressLocked();
    std::mutex mutex_;
    int outFd_;
    int errFd_;
    bool outIsTerminal_;
    bool progressShown_ = false;
    std::atomic<bool> outFailed_{false};
    int outErrno_ = 0;
};

// Each document's output and error message in input order, written by a
// writer thread of its own, so that the workers only convert and render.
// The first unfinished document streams straight through; the others are
// held until every document before them has finished. The first document's
// worker waits once more than HeadBytes of its output wait to be written,
// so a slow reader of the output holds the batch back instead of its memory
// growing; the others cannot wait, as nothing of theirs may go out yet.
class OrderedOutput {
public:
    static constexpr size_t HeadBytes = 2 * 1024 * 1024;

    explicit OrderedOutput(Console& console);
    // Writes what is left and stops the writer.
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // Takes the text out of `text`, which gets an emptied buffer back.
    void Write(size_t document, std::string& text);
    void Finish(size_t document, std::string& text, const std::string& errorMessage);
    // Returns once everything that may go out yet has been written.
    void WaitWritten();

private:
    struct Held {
        std::deque<std::string> chunks;
        size_t bytes = 0;
        std::string err;
        bool finished = false;
    };
    void Take(size_t document, std::string& text);
    bool Writable() const;
    void Writer();

    std::mutex mutex_;
    std::condition_variable work_;     // the writer waits on it
    std::condition_variable written_;  // the first document's worker and WaitWritten do
    Console& console_;
    size_t head_ = 0;
    std::map<size_t, Held> held_;
    // Written buffers, kept for the workers' next ones: a batch reuses the
    // same few instead of allocating and faulting in fresh ones all along.
    std::vector<std::string> spare_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

struct BatchSettings {
    RenderSettings render;
    uint32_t cellsPerRead = 0;
    unsigned jobs = 1;
    bool force = false;
    // Off (--strict): the reader fails where it would read past a damaged spot.
    bool recoveries = true;
    bool progress = false;
    // Set from a signal handler; the batch stops at the next cell.
    const std::atomic<bool>* cancel = nullptr;
};

struct BatchInput {
    std::string path;                    // as given; "-" is standard input
    std::unique_ptr<InputFile> opened;   // already open (standard input, spooled)
    InputError openError;                // why `opened` could not be made, when it was tried
    uint64_t size = 0;                   // for progress; 0 if unknown
    bool standardInput = false;          // messages call it "standard input"
};

// Converts every input and returns the exit code: that of the first failed
// document in input order, 0 when none failed.
ExitCode RunBatch(const Library& library, std::vector<BatchInput>& inputs, const BatchSettings& settings,
                  Console& console);

// The message and exit code for a document that did not convert.
DocumentError Classify(const Outcome& outcome, const InputFile& input);

// "FILE:LINE:COLUMN: message" where the error has a line, else "FILE: message".
std::string Located(std::string_view name, const DocumentError& error);

// "FILE: recovered from N damaged spots; first at line L, column C: reason",
// or empty when the reader read past nothing.
std::string RecoveryWarning(std::string_view name, const Outcome& outcome);

}  // namespace sheetstream::cli
