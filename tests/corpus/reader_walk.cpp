// Walking our reader directly, inside a block of its own.
#include "corpus/reader_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "corpus/workbook_vocabulary.h"
#include "sheetstream/hostutil.h"

namespace sheetstream::test {
namespace {

// Drives the reader over one document held in memory and turns its answers into a list of events
// that can be compared with libxml2's. WalkReader builds a Walker for a single run: it starts the
// reader, loops over skip, tag, attribute and content calls, then probes again if the loop ended
// in a failure. The loop and the reader steer each other through the contentPending word in the
// reader's own memory, and one call counter bounds both the tag loop and the content loop. Broken
// promises are collected as text instead of stopping the walk. CompareTagEvents then finds the
// first event where two lists part.
constexpr uint32_t Capacity = SsTextBufferUnits;
constexpr char16_t Guard = 0xBEEF;
constexpr size_t GuardUnits = 8;
// The longest local name believed: past it the pointer is not trusted.
constexpr size_t NameLimit = 1 << 20;

// SsReaderEnd and SsReaderContent are not failures: the first ends the loop normally, the second
// only announces content.
bool IsFailure(uint16_t code) {
    return code == SsReaderMalformed || code == SsReaderLimit || code == SsReaderIoError;
}

// Good for one Run: the counters are not reset and the result is moved out at the end.
class Walker {
public:
    Walker(std::string_view bytes, const ReaderWalkOptions& options,
           const std::vector<std::vector<AttributeQuery>>* queries)
        : file_(std::string(bytes), options.file), options_(options), queries_(queries),
          // Each call must consume something: a tag at least its "<a>", an
          // empty element's end tag nothing but it follows its start tag.
          callLimit_(4 * bytes.size() + 10'000) {
        // The block lives on the heap and reader_ points into it, so proc_ must stay alive for as
        // long as the reader is called.
        proc_ = std::make_unique<ProcBlock>();
        reader_ = proc_->ReaderContext;
    }

    ReaderWalk Run() {
        (void)SsReaderSetRecovery(reader_, options_.recoveries ? 1 : 0);
        walk_.initResult = UTXMLInit(reader_, file_.Handle());
        // A reader that did not start has nothing to end, as for the filter.
        if (walk_.initResult != SsReaderOk) return std::move(walk_);
        if (options_.registerVocabulary) RegisterWorkbookVocabulary(reader_);
        (void)UTXMLSetOption(reader_, 1, 1);
        (void)UTXMLSetOption(reader_, 2, options_.shortcuts ? 1 : 0);
        walk_.finalCode = Loop();
        // The probe has to come before UTXMLDeInit, while the reader still holds its failed state.
        if (IsFailure(walk_.finalCode)) CheckFailureSticks();
        (void)UTXMLDeInit(reader_);
        return std::move(walk_);
    }

private:
    uint16_t Loop() {
        // Every pass costs one call, whether it skips content or reads a tag, so a reader that
        // repeats itself runs out of the limit and falls through to the message below.
        while (calls_++ < callLimit_) {
            if (Pending() != 0) {
                const uint16_t code = UTXMLSkipContent(reader_);
                if (IsFailure(code) || code == SsReaderEnd) return code;
                if (Pending() != 0) Broken("UTXMLSkipContent left contentPending set");
                // Cleared by hand after a broken promise too, so the next pass reads a tag instead
                // of skipping the same content again.
                SetPending(0);
                continue;
            }
            TagInfo tag{};
            const SsChar16* name = nullptr;
            const uint16_t code = UTXMLReadNextTag(reader_, &tag, &name);
            if (code == SsReaderContent) {
                // The reader announced content without a tag; setting the word sends the next pass
                // into the skip branch.
                SetPending(1);
                continue;
            }
            if (code == SsReaderEnd || IsFailure(code)) return code;
            // A code that is neither a tag, content, the end nor a failure yields no event, but it
            // has used up one call.
            if (code != SsReaderOk) continue;

            const bool end = (tag.flags & SsTagEndFlag) != 0;
            TagEvent event{end ? TagEvent::End : TagEvent::Start, Name(name), tag.identifier, {}, {}, 0};
            if (end) {
                Keep(std::move(event));
                continue;
            }
            // Asked before startTags_ is raised, so the first start tag takes queries[0], and
            // before the content read moves the reader on.
            AskAttributes(event);
            Keep(std::move(event));
            ++startTags_;
            if (!options_.readContent) continue;
            const uint16_t contentCode = ReadContent();
            if (IsFailure(contentCode)) return contentCode;
        }
        Broken("the reader stopped advancing");
        return SsReaderOk;
    }

    // Pieces until contentPending clears, each checked against the capacity
    // and against the guard units behind it.
    uint16_t ReadContent() {
        // One content event is kept for each start tag read this way, even when the text is empty
        // or the read fails.
        TagEvent content{TagEvent::Content, {}, 0, {}, {}, 0};
        std::vector<uint32_t> pieces;
        uint16_t code = SsReaderOk;
        for (;;) {
            // Refilled before each call, so a guard unit that differs afterwards was changed by
            // this very call.
            std::fill(buffer_, buffer_ + Capacity + GuardUnits, Guard);
            // A value no valid count can have, which tells a count left untouched from a real
            // zero.
            uint32_t unitCount = 0xFFFF'FFFFu;
            code = UTXMLReadContent(reader_, 1, buffer_, Capacity, &unitCount);
            if (std::any_of(buffer_ + Capacity, buffer_ + Capacity + GuardUnits, [](char16_t u) { return u != Guard; })) {
                Broken("UTXMLReadContent wrote past the capacity");
            }
            if (unitCount == 0xFFFF'FFFFu) {
                Broken("UTXMLReadContent left the count unset");
                unitCount = 0;
            }
            if (unitCount > Capacity) {
                Broken("UTXMLReadContent gave more units than the capacity");
                // Clamped so that the append below stays inside what the reader was allowed to
                // fill.
                unitCount = Capacity;
            }
            content.text.append(buffer_, unitCount);
            pieces.push_back(unitCount);
            if (IsFailure(code)) {
                if (Pending() != 0) Broken("contentPending stays set after a failed content read");
                break;
            }
            if (Pending() == 0) break;
            // Shares the counter with Loop. Once the limit is passed here, Loop's own condition
            // fails as well and the walk ends with SsReaderOk.
            if (++calls_ > callLimit_) {
                Broken("UTXMLReadContent never clears contentPending");
                break;
            }
        }
        // A piece cut short by a fault found only on the next read is the
        // text before the fault, not a broken piece; one a unit short is
        // full when a surrogate pair, which never splits, comes next.
        const size_t full = IsFailure(code) ? pieces.size() - 1 : pieces.size();
        size_t next = 0;
        for (size_t i = 0; i + 1 < full; ++i) {
            // Now the offset in the joined text where the following piece begins. A piece of
            // Capacity - 1 units passes only if the unit at that offset is a high surrogate.
            next += pieces[i];
            const bool pairNext = pieces[i] == Capacity - 1 && next < content.text.size() &&
                                  content.text[next] >= 0xD800 && content.text[next] <= 0xDBFF;
            if (pieces[i] != Capacity && !pairNext) {
                Broken("a content piece before the last is not full");
                break;
            }
        }
        Keep(std::move(content));
        return code;
    }

    void AskAttributes(TagEvent& event) {
        // A null list, or a start tag past its end, leaves the event without attributes.
        if (queries_ == nullptr || startTags_ >= queries_->size()) return;
        for (const auto& query : (*queries_)[startTags_]) {
            AttributeAnswer answer{query.attributeNamespace, query.localName, false, {}};
            const SsChar16* value = nullptr;
            uint32_t unitCount = 0;
            if (UTXMLGetAttribute(reader_, query.attributeNamespace, query.localName.c_str(), &value, &unitCount) ==
                SsReaderOk) {
                answer.found = true;
                if (value == nullptr) {
                    Broken("UTXMLGetAttribute found an attribute without a value");
                } else {
                    // Copied by length, so a NUL inside the value would be kept; the terminator is
                    // checked separately at value[unitCount].
                    answer.value.assign(value, unitCount);
                    if (value[unitCount] != 0) Broken("an attribute value is not NUL-terminated");
                }
            }
            // Answers are added for missing attributes too, which keeps them in query order for
            // the position-by-position comparison.
            event.attributes.push_back(std::move(answer));
        }
    }

    // After a failure every call keeps answering one.
    void CheckFailureSticks() {
        TagInfo tag{};
        const SsChar16* name = nullptr;
        // Any of the three failure codes will do; it need not be the one that ended the walk.
        if (!IsFailure(UTXMLReadNextTag(reader_, &tag, &name))) Broken("a failure does not stick");
        uint32_t unitCount = 0;
        if (!IsFailure(UTXMLReadContent(reader_, 1, buffer_, Capacity, &unitCount))) {
            Broken("a failure does not stick for content reads");
        }
    }

    std::u16string Name(const SsChar16* name) {
        if (name == nullptr) {
            Broken("UTXMLReadNextTag gave no local name");
            return {};
        }
        // Stops at the NUL or after 1,048,576 units, whichever comes first, so a longer name comes
        // back cut.
        size_t n = 0;
        while (n < NameLimit && name[n] != 0) ++n;
        return std::u16string(name, n);
    }

    void Keep(TagEvent event) {
        // With keepEvents off the event is dropped, yet the checks made while building it have
        // already run.
        if (options_.keepEvents) walk_.events.push_back(std::move(event));
    }

    void Broken(const std::string& promise) {
        // A promise broken on thousands of tags is listed once, so the texts must not carry
        // positions or counts.
        if (std::find(walk_.brokenPromises.begin(), walk_.brokenPromises.end(), promise) ==
            walk_.brokenPromises.end()) {
            walk_.brokenPromises.push_back(promise);
        }
    }

    uint32_t Pending() const {
        // Copied with memcpy because the word sits at a byte offset in raw memory, where a typed
        // pointer would presume alignment and type.
        uint32_t pending;
        std::memcpy(&pending, proc_->ReaderContext + SsContentPendingOffset, sizeof pending);
        return pending;
    }
    void SetPending(uint32_t pending) {
        std::memcpy(proc_->ReaderContext + SsContentPendingOffset, &pending, sizeof pending);
    }

    MemoryFile file_;
    // Held by reference, so the options must outlive the Walker; WalkReader finishes the run
    // within one expression.
    const ReaderWalkOptions& options_;
    const std::vector<std::vector<AttributeQuery>>* queries_;
    std::unique_ptr<ProcBlock> proc_;
    void* reader_ = nullptr;
    size_t calls_ = 0;
    size_t callLimit_;
    size_t startTags_ = 0;
    char16_t buffer_[Capacity + GuardUnits];
    ReaderWalk walk_;
};

std::string Shown(const TagEvent& event) {
    std::string shown = Describe(event);
    if (shown.size() > 240) shown = shown.substr(0, 240) + "...";
    if (event.line > 0) shown += " (libxml2 line " + std::to_string(event.line) + ")";
    return shown;
}

// Line numbers are ignored, and attributes are paired by position without comparing the queries
// themselves. Values count only when both sides found the attribute.
bool SameEvent(const TagEvent& a, const TagEvent& b) {
    if (a.kind != b.kind || a.name != b.name || a.identifier != b.identifier || a.text != b.text) return false;
    if (a.attributes.size() != b.attributes.size()) return false;
    for (size_t i = 0; i < a.attributes.size(); ++i) {
        const auto& x = a.attributes[i];
        const auto& y = b.attributes[i];
        if (x.found != y.found || (x.found && x.value != y.value)) return false;
    }
    return true;
}

}  // namespace

// With prefixOnly, 3 expected and 5 actual events that agree on the first 3 give NoDifference;
// without it firstDifference is 3. Too few actual events are a difference either way.
TagComparison CompareTagEvents(const std::vector<TagEvent>& expected, const std::vector<TagEvent>& actual,
                               bool prefixOnly) {
    TagComparison c;
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) {
        if (SameEvent(expected[i], actual[i])) continue;
        c.firstDifference = i;
        c.message = "event " + std::to_string(i) + ":\n  libxml2 " + Shown(expected[i]) + "\n  reader  " + Shown(actual[i]);
        // The last event both sides agreed on, to show where in the document they parted.
        if (i > 0) c.message += "\n  after   " + Shown(expected[i - 1]);
        return c;
    }
    if (actual.size() < expected.size()) {
        c.firstDifference = actual.size();
        c.message = "the reader stopped after " + std::to_string(actual.size()) + " events; libxml2 next has " +
                    Shown(expected[actual.size()]);
    } else if (!prefixOnly && actual.size() > expected.size()) {
        c.firstDifference = expected.size();
        c.message = "the reader reports more than libxml2; next " + Shown(actual[expected.size()]);
    }
    return c;
}

ReaderWalk WalkReader(std::string_view bytes, const ReaderWalkOptions& options,
                      const std::vector<std::vector<AttributeQuery>>* queries) {
    return Walker(bytes, options, queries).Run();
}

std::string CodeName(uint16_t code) {
    // The longest result is six characters and a NUL, since a 16-bit code never needs more than
    // four hex digits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", code);
    return buffer;
}

}  // namespace sheetstream::test
