// The output formats: each renderer is one document's sink and writes its
// part of the output into a buffer that the batch drains in input order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "render/document.h"
#include "sheetstream/outcome.hpp"
#include "sheetstream/text.hpp"

namespace sheetstream::cli {

enum class Format : uint8_t { Text, Tsv, Json, JsonLines, Trace };

using sheetstream::DocumentError;
using sheetstream::ExitCode;
using sheetstream::ExitCodeKind;
using sheetstream::Recoveries;

struct RenderSettings {
    Format format = Format::Text;
    bool propertiesOnly = false;
    // Text: a "==> name <==" heading before each document.
    bool headings = false;
};

class Renderer : public DocumentSink {
public:
    // The recognizer collects into padded text (see DocumentReader), so a
    // renderer converts it by the short step; a plain view, from anyone
    // else, goes the usual way to the same bytes.
    using Text = PaddedUnits;
    using DocumentSink::OnCell;
    using DocumentSink::OnHeaderFooter;
    using DocumentSink::OnProperty;
    using DocumentSink::OnSheet;
    virtual void OnCell(const PaddedUnits& text) { OnCell(std::u16string_view(text)); }
    virtual void OnSheet(const PaddedUnits& name) { OnSheet(std::u16string_view(name)); }
    void OnHeaderFooter(const PaddedUnits& units) { OnHeaderFooter(std::u16string_view(units)); }
    // Properties are few: they go out as any sink's.
    void OnProperty(const BasicProperty<PaddedUnits>& property);

    // Output accumulates in Buffer(); once it holds more than this, the
    // drain (when set) takes it, so a large document is never held whole.
    // Large enough that writes are few, small enough to stay in cache.
    static constexpr size_t DrainBytes = 256 * 1024;

    ~Renderer() override = default;
    virtual void Begin(std::string_view displayName, size_t documentIndex) = 0;
    virtual void End(const DocumentError* error) = 0;
    // The damaged spots the reader read past, told before End: records
    // that carry them write them there.
    void SetRecoveries(const Recoveries& recoveries) { recoveries_ = recoveries; }
    // A document from memory that was given no name, told before Begin:
    // records that carry the file's name give null.
    void SetUnnamed() { named_ = false; }

    std::string& Buffer() { return buffer_; }
    void SetDrain(std::function<void(std::string&)> drain) { drain_ = std::move(drain); }

protected:
    void MaybeDrain() {
        if (drain_ && buffer_.size() > DrainBytes) drain_(buffer_);
    }
    std::string buffer_;
    Recoveries recoveries_;
    bool named_ = true;

private:
    std::function<void(std::string&)> drain_;
};

// The recognizer over the renderers, as a final class for a block that
// calls it directly: what the CLI reads with whenever it is not tracing the
// calls. Its text is padded for the renderers' short step.
class DocumentReader final : public sheetstream::Recognizer<Renderer> {
public:
    using sheetstream::Recognizer<Renderer>::Recognizer;
};
using DocumentBlock = BasicBlock<DocumentReader>;

// Trace output comes from the trace handler, not a renderer; for Trace this
// gives a renderer that writes only headings and error records.
std::unique_ptr<Renderer> MakeRenderer(const RenderSettings& settings);

class JsonWriter;

// The members of a record that end it, as every record writes them: the
// damaged spots read past ("recoveries", nothing when none) and the
// failure ("error"), for a host that hands them over apart from a record.
void WriteRecoveries(JsonWriter& json, const Recoveries& recoveries);
void WriteError(JsonWriter& json, const DocumentError& error);

}  // namespace sheetstream::cli
