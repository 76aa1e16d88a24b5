// The output formats, each on the same small document.
#include "render/render.h"
#include "render/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sheetstream::cli {
namespace {

Property Numbered(uint32_t id, std::u16string text) {
    Property p;
    p.tagId = id;
    p.text = std::move(text);
    p.hasValue = true;
    return p;
}

Property Named(uint32_t tagId, std::u16string name, PropertyType type) {
    Property p;
    p.tagId = tagId;
    p.named = true;
    p.name = std::move(name);
    p.type = type;
    p.hasValue = true;
    return p;
}

// Two sheets, the first with a header, a cell holding a newline and a tab.
// The recognizer hands a renderer padded text (`padded`); anyone else may
// hand it plain views; both must give the same bytes.
std::string Render(const RenderSettings& settings, const DocumentError* error = nullptr, size_t index = 0,
                   bool padded = false) {
    auto renderer = MakeRenderer(settings);
    struct Calls {
        Renderer& r;
        bool padded;
        void Property(const cli::Property& p) {
            if (!padded) return r.OnProperty(p);
            BasicProperty<PaddedUnits> q;
            q.tagId = p.tagId, q.named = p.named, q.type = p.type, q.hasValue = p.hasValue;
            q.name.append(p.name), q.text.append(p.text);
            q.integer = p.integer, q.number = p.number, q.boolean = p.boolean, q.complete = p.complete;
            r.OnProperty(q);
        }
        void Sheet(std::u16string_view t) { padded ? r.OnSheet(PaddedUnits(t)) : r.OnSheet(t); }
        void Cell(std::u16string_view t) { padded ? r.OnCell(PaddedUnits(t)) : r.OnCell(t); }
        void HeaderFooter(std::u16string_view t) { padded ? r.OnHeaderFooter(PaddedUnits(t)) : r.OnHeaderFooter(t); }
    } calls{*renderer, padded};
    renderer->Begin("book.xml", index);
    calls.Property(Numbered(SsPropTitle, u"Quarterly sales"));
    Property reviewed = Named(500, u"Reviewed", PropertyType::Boolean);
    reviewed.boolean = true;
    calls.Property(reviewed);
    Property due = Named(501, u"Due", PropertyType::DateTime);
    due.number = 2456458.5625;
    calls.Property(due);
    Property count = Named(502, u"Count", PropertyType::Integer);
    count.integer = -7;
    calls.Property(count);
    Property lost = Named(503, u"Lost", PropertyType::Float);
    lost.hasValue = false;
    lost.complete = false;
    calls.Property(lost);
    renderer->OnPropertiesEnd();
    calls.Sheet(u"Sales");
    calls.Cell(u"Region");
    calls.Cell(u"a\nb\tc");
    calls.HeaderFooter(u"\x0EPage \x0E");
    calls.Sheet(u"Notes");
    calls.Cell(u"");
    renderer->End(error);
    return renderer->Buffer();
}

TEST(TextRenderer, PrintsHeadingsCellsAndMarkedHeaders) {
    EXPECT_EQ(Render({Format::Text, false, false}),
              "== Sales ==\n"
              "Region\n"
              "a\\nb\\tc\n"
              "[header/footer] [field]Page [field]\n"
              "== Notes ==\n"
              "\n");
}

TEST(Renderer, GivesPaddedTextTheBytesOfAPlainView) {
    for (const Format format : {Format::Text, Format::Tsv, Format::Json, Format::JsonLines}) {
        SCOPED_TRACE(static_cast<int>(format));
        EXPECT_EQ(Render({format, false, false}, nullptr, 0, true), Render({format, false, false}));
    }
}

TEST(TextRenderer, NamesEachDocumentInABatch) {
    const std::string second = Render({Format::Text, false, true}, nullptr, 1);
    EXPECT_EQ(second.substr(0, second.find('\n', 1) + 1), "\n==> book.xml <==\n");
    const std::string first = Render({Format::Text, false, true}, nullptr, 0);
    EXPECT_EQ(first.substr(0, first.find('\n') + 1), "==> book.xml <==\n");
}

TEST(TsvRenderer, WritesOneSelfContainedRowPerItem) {
    EXPECT_EQ(Render({Format::Tsv, false, false}),
              "book.xml\tSales\tsheet\t1\tSales\n"
              "book.xml\tSales\tcell\t1\tRegion\n"
              "book.xml\tSales\tcell\t2\ta\\nb\\tc\n"
              "book.xml\tSales\theader-footer\t1\t[field]Page [field]\n"
              "book.xml\tNotes\tsheet\t2\tNotes\n"
              "book.xml\tNotes\tcell\t1\t\n");
}

TEST(JsonRenderer, WritesTheDocumentObject) {
    for (const Format format : {Format::Json, Format::JsonLines}) {
        SCOPED_TRACE(format == Format::Json ? "json" : "jsonl");
        const std::string out = Render({format, false, false});
        if (format == Format::JsonLines) {
            ASSERT_EQ(out.find('\n'), out.size() - 1) << "one line per document";
        }
        const auto doc = nlohmann::json::parse(out);
        EXPECT_EQ(doc["file"], "book.xml");
        const auto& props = doc["properties"];
        ASSERT_EQ(props.size(), 5u);
        EXPECT_EQ(props[0], nlohmann::json::parse(
                                R"({"name":"title","id":6,"named":false,"type":"string","value":"Quarterly sales"})"));
        EXPECT_EQ(props[1], nlohmann::json::parse(
                                R"({"name":"Reviewed","id":500,"named":true,"type":"boolean","value":true})"));
        EXPECT_EQ(props[2], nlohmann::json::parse(R"({"name":"Due","id":501,"named":true,"type":"datetime",
                                "value":"2013-06-15T13:30:00Z","day_number":2456458.5625})"));
        EXPECT_EQ(props[3]["value"], -7);
        EXPECT_EQ(props[4], nlohmann::json::parse(
                                R"({"name":"Lost","id":503,"named":true,"type":"float","value":null,"incomplete":true})"));
        EXPECT_EQ(doc["sheets"], nlohmann::json::parse(R"([
            {"name":"Sales","cells":["Region","a\nb\tc"],"headers_footers":["[field]Page [field]"]},
            {"name":"Notes","cells":[""],"headers_footers":[]}])"));
        EXPECT_FALSE(doc.contains("error"));
    }
}

TEST(JsonRenderer, LeavesOutTheSheetsForPropertiesOnly) {
    const auto doc = nlohmann::json::parse(Render({Format::Json, true, false}));
    EXPECT_EQ(doc["properties"].size(), 5u);
    EXPECT_FALSE(doc.contains("sheets"));
}

TEST(JsonRenderer, EndsAFailedDocumentWithItsErrorRecord) {
    const DocumentError error{ExitCode::ReaderFailed, "the XML reader failed"};
    const auto doc = nlohmann::json::parse(Render({Format::JsonLines, false, false}, &error));
    EXPECT_EQ(doc["sheets"].size(), 2u) << "what was read before the failure stays";
    EXPECT_EQ(doc["error"], nlohmann::json::parse(
                                R"({"kind":"reader-failed","exit_code":6,"message":"the XML reader failed"})"));
}

// The damaged spots go between the sheets and the error, in both forms; a
// document with none has no such key at all.
TEST(JsonRenderer, WritesTheRecoveriesBeforeTheError) {
    Recoveries recoveries;
    recoveries.count = 12;
    recoveries.kept = 2;
    recoveries.first[0] = {"bare-ampersand", 145, 4, 28};
    recoveries.first[1] = {"html-entity", 9000000000, 70000, 1};
    const DocumentError error{ExitCode::ReaderFailed, "mismatched end tag"};
    for (const Format format : {Format::JsonLines, Format::Json}) {
        SCOPED_TRACE(format == Format::Json ? "pretty" : "compact");
        auto renderer = MakeRenderer({format, false, false});
        renderer->Begin("x.xml", 0);
        renderer->OnCell(u"a");
        renderer->SetRecoveries(recoveries);
        renderer->End(&error);
        const std::string& text = renderer->Buffer();
        EXPECT_LT(text.find("\"recoveries\""), text.find("\"error\""));
        const auto doc = nlohmann::json::parse(text);
        EXPECT_EQ(doc["recoveries"], nlohmann::json::parse(R"({"count":12,"first":[)"
                                                           R"({"reason":"bare-ampersand","offset":145,"line":4,"column":28},)"
                                                           R"({"reason":"html-entity","offset":9000000000,"line":70000,"column":1}]})"));
        auto sound = MakeRenderer({format, false, false});
        sound->Begin("x.xml", 0);
        sound->SetRecoveries(Recoveries{});
        sound->End(nullptr);
        EXPECT_EQ(sound->Buffer().find("recoveries"), std::string::npos);
    }
}

// A document from memory with no name: null where the name goes, in both
// forms, and the same record otherwise.
TEST(JsonRenderer, WritesANullFileForAnUnnamedDocument) {
    for (const Format format : {Format::JsonLines, Format::Json}) {
        SCOPED_TRACE(format == Format::Json ? "pretty" : "compact");
        auto unnamed = MakeRenderer({format, false, false});
        unnamed->SetUnnamed();
        unnamed->Begin("", 0);
        unnamed->OnCell(u"a");
        unnamed->End(nullptr);
        auto named = MakeRenderer({format, false, false});
        named->Begin("x.xml", 0);
        named->OnCell(u"a");
        named->End(nullptr);
        auto doc = nlohmann::json::parse(unnamed->Buffer());
        EXPECT_TRUE(doc["file"].is_null());
        doc["file"] = "x.xml";
        EXPECT_EQ(doc, nlohmann::json::parse(named->Buffer()));
    }
}

// The members that end a record, written alone for a host that hands them
// over apart from one: the same bytes as inside the record.
TEST(JsonRenderer, WritesTheEndingMembersAsTheRecordHasThem) {
    Recoveries recoveries;
    recoveries.count = 1;
    recoveries.kept = 1;
    recoveries.first[0] = {"bare-ampersand", 145, 4, 28};
    DocumentError error{ExitCode::ReaderFailed, "mismatched end tag"};
    error.reason = "mismatched-end-tag";
    error.offset = 300;
    error.line = 9;
    error.column = 3;
    auto renderer = MakeRenderer({Format::JsonLines, true, false});
    renderer->Begin("x.xml", 0);
    renderer->SetRecoveries(recoveries);
    renderer->End(&error);
    std::string members;
    JsonWriter json(members, false);
    json.BeginObject();
    WriteRecoveries(json, recoveries);
    WriteError(json, error);
    json.EndObject();
    const std::string& record = renderer->Buffer();
    const std::string inner = members.substr(1, members.size() - 2);
    EXPECT_NE(record.find("," + inner + "}"), std::string::npos) << record << "\n" << members;
    std::string none;
    JsonWriter empty(none, false);
    empty.BeginObject();
    WriteRecoveries(empty, Recoveries{});
    empty.EndObject();
    EXPECT_EQ(none, "{}");
}

TEST(JsonRenderer, GivesCellsBeforeAnySheetNameAnUnnamedSheet) {
    auto renderer = MakeRenderer({Format::JsonLines, false, false});
    renderer->Begin("x", 0);
    renderer->OnCell(u"orphan");
    renderer->End(nullptr);
    const auto doc = nlohmann::json::parse(renderer->Buffer());
    EXPECT_EQ(doc["properties"], nlohmann::json::array());
    EXPECT_EQ(doc["sheets"], nlohmann::json::parse(R"([{"name":null,"cells":["orphan"],"headers_footers":[]}])"));
}

TEST(JsonRenderer, WritesAnEmptyDocumentThatFailedBeforeAnything) {
    auto renderer = MakeRenderer({Format::JsonLines, false, false});
    renderer->Begin("missing.xml", 0);
    const DocumentError error{ExitCode::NotFound, "no such file"};
    renderer->End(&error);
    const auto doc = nlohmann::json::parse(renderer->Buffer());
    EXPECT_EQ(doc["error"]["kind"], "not-found");
    EXPECT_EQ(doc["error"]["exit_code"], 3);
    EXPECT_EQ(doc["sheets"], nlohmann::json::array());
}

TEST(Renderer, HandsLargeOutputToTheDrainAsItGoes) {
    auto renderer = MakeRenderer({Format::Text, false, false});
    std::string drained;
    size_t drains = 0;
    renderer->SetDrain([&](std::string& text) {
        drained += text;
        text.clear();
        ++drains;
    });
    renderer->Begin("x", 0);
    // Enough cells for four buffers' worth, whatever the buffer's size.
    const std::u16string cell(1000, u'a');
    const size_t cells = 4 * Renderer::DrainBytes / 1001 + 1;
    for (size_t i = 0; i < cells; ++i) renderer->OnCell(cell);
    renderer->End(nullptr);
    drained += renderer->Buffer();
    EXPECT_GE(drains, 4u);
    EXPECT_EQ(drained.size(), cells * 1001u);
}

}  // namespace
}  // namespace sheetstream::cli
