// The counting host and the generated file.
#include "robustness/counting_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "sheetstream/hostutil.h"
#include "support/recording_host.h"
#include "support/text.h"

namespace sheetstream::test {

GeneratedFile& GeneratedFile::Repeat(std::string_view unit, uint64_t times) {
    if (unit.empty() || times == 0) return *this;
    Piece piece{size_, unit.size() * times, unit.size(), std::string(unit)};
    while (times > 1 && piece.pattern.size() < 4096) piece.pattern += unit;
    size_ += piece.byteCount;
    pieces_.push_back(std::move(piece));
    return *this;
}

uint64_t GeneratedFile::Copy(uint64_t offset, uint8_t* out, uint64_t byteCount) const {
    uint64_t done = 0;
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                  [](uint64_t at, const Piece& p) { return at < p.start; });
    if (piece != pieces_.begin()) --piece;
    for (; piece != pieces_.end() && done < byteCount; ++piece) {
        while (done < byteCount && offset < piece->start + piece->byteCount) {
            // The pattern starts on a unit boundary, so it goes on from any
            // position inside a unit.
            const uint64_t inUnit = (offset - piece->start) % piece->unitBytes;
            const uint64_t n = std::min({byteCount - done, piece->start + piece->byteCount - offset,
                                         static_cast<uint64_t>(piece->pattern.size() - inUnit)});
            std::memcpy(out + done, piece->pattern.data() + inUnit, n);
            done += n;
            offset += n;
        }
    }
    return done;
}

std::string GeneratedFile::Bytes(uint64_t offset, uint64_t byteCount) const {
    if (offset >= size_) return {};
    std::string out(std::min(byteCount, size_ - offset), '\0');
    Copy(offset, reinterpret_cast<uint8_t*>(out.data()), out.size());
    return out;
}

HostFile* GeneratedFile::Handle(uint64_t failAt) {
    offset_ = 0;
    failAt_ = failAt;
    file_ = HostFile{this, &GeneratedFile::Read, &GeneratedFile::Seek};
    return &file_;
}

int64_t GeneratedFile::Read(void* context, void* buffer, uint64_t size) {
    auto& self = *static_cast<GeneratedFile*>(context);
    if (self.offset_ >= self.failAt_) return -1;
    const uint64_t limit = std::min(self.size_, self.failAt_);
    const uint64_t n = self.Copy(self.offset_, static_cast<uint8_t*>(buffer), std::min(size, limit - self.offset_));
    self.offset_ += n;
    return static_cast<int64_t>(n);
}

int64_t GeneratedFile::Seek(void* context, uint64_t offset) {
    auto& self = *static_cast<GeneratedFile*>(context);
    if (offset > self.size_) return -1;
    self.offset_ = offset;
    return 0;
}

namespace {
constexpr uint16_t StopAnswer = 3;
}  // namespace

// The host core's block calls it directly (a final class): the calls are
// bound at compile time, as the CLI's are.
class CountingHost final : public Handler {
public:
    CountingHost(Counts& counts, const CountOptions& options) : counts_(counts), options_(options) {}

    // A resumed block's section start is plumbing, not the document: muted,
    // so chunked and plain runs fold to the same hash.
    void Mute(bool muted) { muted_ = muted; }
    // Calls the core dropped while this host lived: words not its own.
    void NoteStrayCalls() {
        if (strayRoutineCalls.load(std::memory_order_relaxed) != strayAtStart_) counts_.badUserWords = true;
    }

private:
    void Fold(uint64_t value) {
        if (muted_) return;
        counts_.hash = (counts_.hash ^ value) * 0x100000001B3ull;
        counts_.hash ^= counts_.hash >> 29;
    }
    void Line(const std::string& line) {
        if (options_.trace != nullptr && !muted_) *options_.trace += line + "\n";
    }

public:
    void Char(uint32_t code) override {
        CountingHost& host = *this;
        ++host.counts_.chars;
        host.Fold(0x100000000ull | code);
        if (host.options_.trace != nullptr) host.Line("char " + std::to_string(code));
    }
    void Text(std::u16string_view run, uint32_t charSet) override {
        const SsChar16* units = run.data();
        const auto unitCount = static_cast<uint16_t>(run.size());
        CountingHost& host = *this;
        ++host.counts_.textRuns;
        host.counts_.textUnits += unitCount;
        host.counts_.longestRun = std::max<uint64_t>(host.counts_.longestRun, unitCount);
        host.Fold(0x200000000ull | unitCount | (uint64_t{charSet != SsFilterCharSet} << 16));
        for (uint16_t i = 0; i < unitCount; ++i) host.Fold(units[i]);
        if (host.options_.trace != nullptr) host.Line("text " + Quote(std::u16string_view(units, unitCount)));
    }
    uint16_t Break(uint32_t type, uint32_t) override {
        CountingHost& host = *this;
        host.Fold(0x300000000ull | type);
        if (host.options_.trace != nullptr) host.Line("break " + std::to_string(type));
        switch (type) {
            case SsBreakText: ++host.counts_.textBreaks; return 0;
            case SsBreakCell:
                ++host.counts_.cellBreaks;
                if (host.options_.stopEvery != 0 && host.counts_.cellBreaks % host.options_.stopEvery == 0) {
                    return StopAnswer;
                }
                return 0;
            case SsBreakDocument: ++host.counts_.documentBreaks; return 0;
            default: return 0;
        }
    }
    void ReportError(uint32_t error) override {
        CountingHost& host = *this;
        ++host.counts_.errors;
        host.Fold(0x400000000ull | error);
        if (host.options_.trace != nullptr) host.Line("error " + std::to_string(error));
    }
    void SetCharSet(uint32_t charSet) override { Fold(0x500000000ull | charSet); }
    void DeclareSection(uint32_t a, uint32_t b, uint32_t c) override {
        CountingHost& host = *this;
        host.Fold(0x600000000ull | a);
        host.Fold(b);
        host.Fold(c);
    }
private:
    // The property pass's calls: counted and their numbers folded.
    void Property(uint64_t kind, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
        ++counts_.propertyCalls;
        Fold(kind << 32 | a);
        Fold(b);
        Fold(c);
    }
    static uint32_t Word(const void* data) {
        uint32_t value = 0xFFFFFFFF;
        if (data != nullptr) std::memcpy(&value, data, sizeof value);
        return value;
    }

public:
    void FormatCode(uint32_t code) override { Property(7, code); }
    void SpecialCode(uint32_t code) override { Property(8, code); }
    void OpenTag(uint32_t type, uint32_t id, const void* data) override {
        Property(9, type, id, Word(data));
    }
    void CloseTag(uint32_t type, uint32_t id) override { Property(10, type, id); }
    void ApplyFormat(uint32_t a, uint32_t b, uint32_t id) override {
        Property(11, a, b, id);
    }
    void Value(uint32_t kind, uint32_t zero, const void* value) override {
        uint64_t bits = 0;
        if (value != nullptr) std::memcpy(&bits, value, kind == SsValueDouble ? 8 : 4);
        Property(12, kind, zero, bits);
    }
    void DateSetup(uint32_t a, uint32_t b, uint32_t c, const void* zero) override {
        Property(13, a, b, uint64_t{c} << 1 | (zero != nullptr));
    }

private:
    Counts& counts_;
    const CountOptions& options_;
    bool muted_ = false;
    uint64_t strayAtStart_ = strayRoutineCalls.load();
};

namespace {

uint64_t Allocations() {
    SsHeapCounts counts;
    SsHeapGetCounts(&counts);
    return counts.allocations;
}

}  // namespace

CountingReader::CountingReader(GeneratedFile& file, const CountOptions& options)
    : file_(file), options_(options), host_(std::make_unique<CountingHost>(counts_, options_)),
      block_(std::make_unique<BasicBlock<CountingHost>>(Filter::Core())) {
    const bool started = block_->Begin(file_.Handle(), *host_, ConvertOptions{}, outcome_);
    if (outcome_.stage == Outcome::Stage::OpenFailed) counts_.openResult = outcome_.code;
    if (outcome_.stage == Outcome::Stage::SectionFailed) counts_.sectionResult = outcome_.code;
    if (!started) Finish();
}

CountingReader::~CountingReader() { Finish(); }

void CountingReader::Finish() {
    host_->NoteStrayCalls();
    if (block_ == nullptr) return;
    block_->Finish(outcome_);
    block_.reset();
}

bool CountingReader::Step() {
    constexpr size_t MaxReads = 50'000'000;
    if (block_ == nullptr) return false;
    const uint64_t before = options_.countHeap ? Allocations() : 0;
    const bool more = block_->Step(outcome_);
    if (options_.countHeap) counts_.allocationsWhileReading += Allocations() - before;
    counts_.readResults.push_back(outcome_.code);
    if (!more || counts_.readResults.size() >= MaxReads) {
        Finish();
        return false;
    }
    if (!options_.freshBlocks) return true;
    // A host that kept only the record: a new block on a new handle of the
    // file, with the record in before and after the section start.
    host_->Mute(true);
    const bool resumed = block_->ResumeInNewBlock(file_.Handle(), block_->Position(), outcome_);
    host_->Mute(false);
    if (!resumed) {
        Finish();
        return false;
    }
    return true;
}

Counts CountDocument(GeneratedFile& file, const CountOptions& options) {
    CountingReader reader(file, options);
    while (reader.Step()) {
    }
    return reader.Result();
}

Counts CountDocument(std::string_view bytes, const CountOptions& options) {
    GeneratedFile file;
    file.Add(bytes);
    return CountDocument(file, options);
}

}  // namespace sheetstream::test
