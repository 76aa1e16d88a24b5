// The text, TSV and JSON renderers.
#include "render/render.h"

#include <vector>

#include "render/datetime.h"
#include "render/json_writer.h"
#include "render/text.h"

namespace sheetstream::cli {

void Renderer::OnProperty(const BasicProperty<PaddedUnits>& padded) {
    Property property;
    property.tagId = padded.tagId;
    property.named = padded.named;
    property.name = std::u16string_view(padded.name);
    property.type = padded.type;
    property.hasValue = padded.hasValue;
    property.text = std::u16string_view(padded.text);
    property.integer = padded.integer;
    property.number = padded.number;
    property.boolean = padded.boolean;
    property.complete = padded.complete;
    OnProperty(property);
}

namespace {

// The "==> name <==" line that opens each document of several, as head(1)
// writes it, with a blank line before all but the first.
void AppendHeading(std::string& out, std::string_view displayName, size_t documentIndex) {
    if (documentIndex > 0) out += '\n';
    out += "==> ";
    AppendLineEscaped(out, displayName);
    out += " <==\n";
}

// Plain text: sheet names as headings, one line per cell, headers and
// footers marked. Readable first; the escaping keeps it one item per line.
class TextRenderer final : public Renderer {
public:
    explicit TextRenderer(bool headings) : headings_(headings) {}

    void Begin(std::string_view displayName, size_t documentIndex) override {
        if (headings_) AppendHeading(buffer_, displayName, documentIndex);
    }
    void End(const DocumentError*) override {}
    void OnProperty(const Property&) override {}
    void OnSheet(std::u16string_view name) override { Sheet(name); }
    void OnSheet(const PaddedUnits& name) override { Sheet(name); }
    void OnCell(std::u16string_view text) override { Cell(text); }
    void OnCell(const PaddedUnits& text) override { Cell(text); }
    void OnHeaderFooter(std::u16string_view units) override {
        buffer_ += "[header/footer] ";
        AppendLineEscaped(buffer_, HeaderFooterUtf8(units));
        buffer_ += '\n';
        MaybeDrain();
    }

private:
    template <class Units>
    void Sheet(const Units& name) {
        buffer_ += "== ";
        AppendLineEscaped(buffer_, name);
        buffer_ += " ==\n";
        MaybeDrain();
    }
    void Cell(std::u16string_view text) {
        AppendLineEscaped(buffer_, text);
        buffer_ += '\n';
        MaybeDrain();
    }
    // The line and its end in one step: there is one cell for every few
    // dozen units, so each step a cell saves counts.
    void Cell(const PaddedUnits& text) {
        using namespace textdetail;
        AppendInPlace(buffer_, PaddedRoom<Escape::Line>(text.size()) + 1, [&](char* p) {
            p = PutPadded<Escape::Line>(p, text);
            *p++ = '\n';
            return p;
        });
        MaybeDrain();
    }

    bool headings_;
};

// One row per item: file, sheet, kind, ordinal, text. Every row stands on
// its own, so rows from many documents can be shuffled and grouped.
class TsvRenderer final : public Renderer {
public:
    // The padded overloads stay the base's, which hand on to these.
    using Renderer::OnCell;
    using Renderer::OnSheet;
    void Begin(std::string_view displayName, size_t) override {
        file_.clear();
        AppendLineEscaped(file_, displayName);
    }
    void End(const DocumentError*) override {}
    void OnProperty(const Property&) override {}
    void OnSheet(std::u16string_view name) override {
        sheet_.clear();
        AppendLineEscaped(sheet_, name);
        cells_ = headersFooters_ = 0;
        Row("sheet", ++sheets_, sheet_);
    }
    void OnCell(std::u16string_view text) override {
        escaped_.clear();
        AppendLineEscaped(escaped_, text);
        Row("cell", ++cells_, escaped_);
    }
    void OnHeaderFooter(std::u16string_view units) override {
        escaped_.clear();
        AppendLineEscaped(escaped_, HeaderFooterUtf8(units));
        Row("header-footer", ++headersFooters_, escaped_);
    }

private:
    void Row(std::string_view kind, uint64_t ordinal, std::string_view text) {
        buffer_ += file_;
        buffer_ += '\t';
        buffer_ += sheet_;
        buffer_ += '\t';
        buffer_ += kind;
        buffer_ += '\t';
        buffer_ += std::to_string(ordinal);
        buffer_ += '\t';
        buffer_ += text;
        buffer_ += '\n';
        MaybeDrain();
    }

    std::string file_;
    std::string sheet_;
    std::string escaped_;  // the current row's text, its room kept from row to row
    uint64_t sheets_ = 0;
    uint64_t cells_ = 0;
    uint64_t headersFooters_ = 0;
};

// A failure and a recovered spot are placed in the same four members, so a
// reader of the records finds either the same way.
void WritePlace(JsonWriter& json, std::string_view reason, uint64_t offset, uint32_t line, uint32_t column) {
    json.Key("reason");
    json.String(reason);
    json.Key("offset");
    json.Int(static_cast<int64_t>(offset));
    json.Key("line");
    json.Int(line);
    json.Key("column");
    json.Int(column);
}

}  // namespace

void WriteError(JsonWriter& json, const DocumentError& error) {
    json.Key("error");
    json.BeginObject();
    json.Key("kind");
    json.String(ExitCodeKind(error.code));
    json.Key("exit_code");
    json.Int(static_cast<int>(error.code));
    json.Key("message");
    json.String(error.message);
    if (!error.reason.empty()) {
        WritePlace(json, error.reason, error.offset, error.line, error.column);
    }
    json.EndObject();
}

// The damaged spots read past: none writes nothing, so that the record of
// a sound document is what it always was.
void WriteRecoveries(JsonWriter& json, const Recoveries& recoveries) {
    if (recoveries.count == 0) return;
    json.Key("recoveries");
    json.BeginObject();
    json.Key("count");
    json.Int(recoveries.count);
    json.Key("first");
    json.BeginArray();
    for (uint32_t i = 0; i < recoveries.kept; ++i) {
        const RecoveredSpot& spot = recoveries.first[i];
        json.BeginObject();
        WritePlace(json, spot.reason, spot.offset, spot.line, spot.column);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

namespace {

void WriteProperty(JsonWriter& json, const Property& property) {
    json.BeginObject();
    json.Key("name");
    if (property.named) {
        json.String(Utf8(property.name));
    } else {
        const std::string_view name = NumberedPropertyName(property.tagId);
        json.String(name.empty() ? "property_" + std::to_string(property.tagId) : std::string(name));
    }
    json.Key("id");
    json.Int(property.tagId);
    json.Key("named");
    json.Bool(property.named);
    json.Key("type");
    json.String(PropertyTypeName(property.type));
    json.Key("value");
    if (!property.hasValue) {
        // An empty string sends no text at all; only a closed string
        // property is known to be empty rather than lost.
        if (property.type == PropertyType::String && property.complete) {
            json.String("");
        } else {
            json.Null();
        }
    } else {
        switch (property.type) {
            case PropertyType::String: json.String(property.text); break;
            case PropertyType::Integer: json.Int(property.integer); break;
            case PropertyType::Float: json.Double(property.number); break;
            case PropertyType::Boolean: json.Bool(property.boolean); break;
            case PropertyType::DateTime: {
                const auto iso = IsoFromDayNumber(property.number);
                if (iso) {
                    json.String(*iso);
                } else {
                    json.Null();
                }
                json.Key("day_number");
                json.Double(property.number);
                break;
            }
        }
    }
    if (!property.complete) {
        json.Key("incomplete");
        json.Bool(true);
    }
    json.EndObject();
}

// One object per document, streamed: properties first (they all come from
// the section start), then the sheets with their cells as they are read.
// Headers and footers are few and come after a sheet's cells in a
// workbook, so each sheet's are held until the sheet ends.
class JsonRenderer final : public Renderer {
public:
    // The padded overloads stay the base's, which hand on to these.
    using Renderer::OnCell;
    using Renderer::OnSheet;
    JsonRenderer(bool pretty, bool propertiesOnly)
        : json_(buffer_, pretty), propertiesOnly_(propertiesOnly) {}

    void Begin(std::string_view displayName, size_t) override {
        json_.BeginObject();
        json_.Key("file");
        if (named_) {
            json_.String(displayName);
        } else {
            json_.Null();
        }
        json_.Key("properties");
        json_.BeginArray();
        stage_ = Stage::Properties;
    }
    void OnProperty(const Property& property) override {
        if (stage_ != Stage::Properties) return;
        WriteProperty(json_, property);
        MaybeDrain();
    }
    void OnPropertiesEnd() override {
        if (stage_ != Stage::Properties) return;
        json_.EndArray();
        stage_ = Stage::Between;
        if (propertiesOnly_) return;
        json_.Key("sheets");
        json_.BeginArray();
        stage_ = Stage::Sheets;
    }
    void OnSheet(std::u16string_view name) override {
        if (!EnterSheets()) return;
        CloseSheet();
        OpenSheet(&name);
    }
    void OnCell(std::u16string_view text) override { Cell(text); }
    void OnCell(const PaddedUnits& text) override { Cell(text); }
    void OnHeaderFooter(std::u16string_view units) override {
        if (!EnterSheets()) return;
        if (!sheetOpen_) OpenSheet(nullptr);
        headersFooters_.push_back(HeaderFooterUtf8(units));
    }
    void End(const DocumentError* error) override {
        if (stage_ == Stage::Properties) OnPropertiesEnd();
        if (stage_ == Stage::Sheets) {
            CloseSheet();
            json_.EndArray();
        }
        WriteRecoveries(json_, recoveries_);
        if (error != nullptr) WriteError(json_, *error);
        json_.EndObject();
        buffer_ += '\n';
        stage_ = Stage::Done;
    }

private:
    enum class Stage : uint8_t { Properties, Between, Sheets, Done };

    template <class Units>
    void Cell(const Units& text) {
        if (!EnterSheets()) return;
        if (!sheetOpen_) OpenSheet(nullptr);
        json_.String(text);
        MaybeDrain();
    }
    bool EnterSheets() {
        if (stage_ == Stage::Properties) OnPropertiesEnd();
        return stage_ == Stage::Sheets;
    }
    void OpenSheet(const std::u16string_view* name) {
        json_.BeginObject();
        json_.Key("name");
        if (name != nullptr) {
            json_.String(*name);
        } else {
            json_.Null();
        }
        json_.Key("cells");
        json_.BeginArray();
        sheetOpen_ = true;
    }
    void CloseSheet() {
        if (!sheetOpen_) return;
        json_.EndArray();
        json_.Key("headers_footers");
        json_.BeginArray();
        for (const auto& text : headersFooters_) json_.String(text);
        json_.EndArray();
        json_.EndObject();
        headersFooters_.clear();
        sheetOpen_ = false;
        MaybeDrain();
    }

    JsonWriter json_;
    bool propertiesOnly_;
    Stage stage_ = Stage::Done;
    bool sheetOpen_ = false;
    std::vector<std::string> headersFooters_;
};

// The trace handler writes the calls; this adds the headings around them.
class TraceFrameRenderer final : public Renderer {
public:
    // The padded overloads stay the base's, which hand on to these.
    using Renderer::OnCell;
    using Renderer::OnSheet;
    explicit TraceFrameRenderer(bool headings) : headings_(headings) {}
    void Begin(std::string_view displayName, size_t documentIndex) override {
        if (headings_) AppendHeading(buffer_, displayName, documentIndex);
    }
    void End(const DocumentError*) override {}
    void OnProperty(const Property&) override {}
    void OnSheet(std::u16string_view) override {}
    void OnCell(std::u16string_view) override {}
    void OnHeaderFooter(std::u16string_view) override {}

private:
    bool headings_;
};

}  // namespace

std::unique_ptr<Renderer> MakeRenderer(const RenderSettings& settings) {
    switch (settings.format) {
        case Format::Text: return std::make_unique<TextRenderer>(settings.headings);
        case Format::Tsv: return std::make_unique<TsvRenderer>();
        case Format::Json: return std::make_unique<JsonRenderer>(true, settings.propertiesOnly);
        case Format::JsonLines: return std::make_unique<JsonRenderer>(false, settings.propertiesOnly);
        case Format::Trace: return std::make_unique<TraceFrameRenderer>(settings.headings);
    }
    return nullptr;
}

}  // namespace sheetstream::cli
