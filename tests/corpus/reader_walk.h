// Our reader walked directly, without the filter: every tag it reports and,
// after each start tag, the text a content read delivers. Used by the
// reader-level differential against libxml2 and by the conformance suite.
// The walk has the filter's loop shape (skip pending content, read the next
// tag) and checks, on every call, the promises the filter relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/libxml2_model.h"
#include "sheetstream/results.h"
#include "support/memory_file.h"

namespace sheetstream::test {

struct ReaderWalkOptions {
    bool registerVocabulary = true;
    // Read each start tag's content with UTXMLReadContent; off, content is
    // only skipped, so failures must be found by the tag reads alone.
    bool readContent = true;
    // Keep the events; off, only the outcome is of interest.
    bool keepEvents = true;
    // The reader's shortcuts for tags seen before (option 2); off, every
    // tag goes the general way, and must come out the same.
    bool shortcuts = true;
    // The reader's recoveries (SsReaderSetRecovery); off, what they read
    // past fails.
    bool recoveries = true;
    MemoryFileOptions file;
};

struct ReaderWalk {
    uint16_t initResult = SsReaderOk;
    // 0xFF9B, a failure code, or SsReaderOk when the walk was cut off
    // because the reader stopped advancing.
    uint16_t finalCode = SsReaderOk;
    std::vector<TagEvent> events;
    // Promises broken along the way (a piece past the capacity, a short
    // piece before the last, a failure that does not stick...), each once.
    std::vector<std::string> brokenPromises;

    bool Started() const { return initResult == SsReaderOk; }
    bool Ended() const { return Started() && finalCode == SsReaderEnd; }
    bool Failed() const {
        return !Started() || finalCode == SsReaderMalformed || finalCode == SsReaderLimit ||
               finalCode == SsReaderIoError;
    }
};

// `queries[k]` are the attributes asked for on the k-th start tag; tags past
// the end of the list are asked for nothing.
ReaderWalk WalkReader(std::string_view bytes, const ReaderWalkOptions& options = {},
                      const std::vector<std::vector<AttributeQuery>>* queries = nullptr);

inline constexpr size_t NoDifference = static_cast<size_t>(-1);

struct TagComparison {
    size_t firstDifference = NoDifference;
    std::string message;  // both sides of the first difference, and the event before it
};

// Event by event; with `prefixOnly` the reader may have reported more.
TagComparison CompareTagEvents(const std::vector<TagEvent>& expected, const std::vector<TagEvent>& actual,
                               bool prefixOnly);

// A reader answer as the messages show it: "0xFF9B".
std::string CodeName(uint16_t code);

}  // namespace sheetstream::test
