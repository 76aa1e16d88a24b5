// The scripted reader and the interposed UTXML reader names. Conversions
// (UTXMLGetDouble, UTXMLGetDecDWord, UTXMLGetDateTime) and the UTws routines
// are not defined here: the filter reaches the utility library's.
#include "support/scripted_reader.h"

#include <cstring>

#include "sheetstream/hostutil.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

constexpr uint32_t WorkbookAttributes = 200;
constexpr uint32_t DatatypeAttributes = 201;

struct State {
    std::vector<ScriptedTag> tags;
    bool traceCalls = false;
    ReaderAnswers answers;
    size_t nextTag = 0;
    ScriptedTag current;
    bool haveCurrent = false;
    size_t nextPiece = 0;
    std::u16string attributeValue;  // NUL-terminated copy handed out
    int contentReads = 0;
    int contentSkips = 0;
};

State* active = nullptr;

void Trace(const std::string& line) {
    RecordingHost* host = RecordingHost::Current();
    if (active != nullptr && active->traceCalls && host != nullptr) host->Record("reader " + line);
}

void SetPending(void* reader, uint32_t pending) {
    std::memcpy(static_cast<uint8_t*>(reader) + SsContentPendingOffset, &pending, sizeof pending);
}

void MakeCurrent(State& state, ScriptedTag tag, void* reader) {
    state.current = std::move(tag);
    state.haveCurrent = true;
    state.nextPiece = 0;
    // Content after a tag is pending until it is read or skipped.
    if (reader != nullptr) SetPending(reader, state.current.pieces.empty() ? 0 : 1);
}

}  // namespace

ScriptedReader::ScriptedReader(std::vector<ScriptedTag> tags, bool traceCalls, ReaderAnswers answers) {
    active = new State{};
    active->tags = std::move(tags);
    active->traceCalls = traceCalls;
    active->answers = answers;
}

ScriptedReader::~ScriptedReader() {
    delete active;
    active = nullptr;
}

void ScriptedReader::Stand(ScriptedTag tag) { MakeCurrent(*active, std::move(tag), nullptr); }
int ScriptedReader::ContentReads() const { return active->contentReads; }
int ScriptedReader::ContentSkips() const { return active->contentSkips; }

ScriptedTag Start(uint32_t identifier, std::u16string localName) {
    ScriptedTag tag;
    tag.identifier = identifier;
    tag.localName = std::move(localName);
    return tag;
}

ScriptedTag End(uint32_t identifier, std::u16string localName) {
    ScriptedTag tag = Start(identifier, std::move(localName));
    tag.end = true;
    return tag;
}

ScriptedTag Code(uint16_t code) {
    ScriptedTag tag;
    tag.code = code;
    return tag;
}

ScriptedTag WithText(ScriptedTag tag, std::vector<std::u16string> pieces, uint16_t contentCode) {
    tag.pieces = std::move(pieces);
    tag.contentCode = contentCode;
    return tag;
}

ScriptedTag WithDataType(ScriptedTag tag, std::u16string dataType) {
    tag.attributes[{DatatypeAttributes, "dt"}] = std::move(dataType);
    return tag;
}

ScriptedTag WithSheetName(ScriptedTag tag, std::u16string name) {
    return WithAttribute(std::move(tag), WorkbookAttributes, "Name", std::move(name));
}

ScriptedTag WithAttribute(ScriptedTag tag, uint32_t attributeNamespace, std::string name, std::u16string value) {
    tag.attributes[{attributeNamespace, std::move(name)}] = std::move(value);
    return tag;
}

}  // namespace sheetstream::test

using sheetstream::test::active;
using sheetstream::test::SetPending;
using sheetstream::test::Trace;

extern "C" {

uint16_t UTXMLInit(void* reader, HostFile*) {
    Trace("init");
    SetPending(reader, 0);
    active->nextTag = 0;
    active->haveCurrent = false;
    return active->answers.init;
}

uint16_t UTXMLDeInit(void*) {
    Trace("deinit");
    return SsReaderOk;
}

uint16_t UTXMLAddTagMap(void*, const char* uri, uint32_t namespaceId, uint32_t attributeNamespaceId,
                        const TagMapEntry* entries, uint16_t count) {
    std::string line = std::string("addtagmap ") + uri + " " + std::to_string(namespaceId) + " " +
                       std::to_string(attributeNamespaceId) + " " + std::to_string(count);
    for (uint16_t i = 0; i < count; ++i) {
        line += ' ';
        line += entries[i].name;
        line += '=';
        line += std::to_string(entries[i].identifier);
    }
    Trace(line);
    return SsReaderOk;
}

uint16_t UTXMLSetOption(void*, uint32_t option, uint32_t value) {
    Trace("setoption " + std::to_string(option) + " " + std::to_string(value));
    return SsReaderOk;
}

uint16_t UTXMLReadNextTag(void* reader, TagInfo* tag, const SsChar16** name) {
    auto& state = *active;
    if (state.nextTag >= state.tags.size()) {
        Trace("readnexttag -> end");
        state.haveCurrent = false;
        SetPending(reader, 0);
        return SsReaderEnd;
    }
    sheetstream::test::ScriptedTag next = state.tags[state.nextTag++];
    const uint16_t code = next.code;
    std::string line = "readnexttag -> " + std::to_string(code);
    if (code == SsReaderOk) {
        line += (next.end ? " end " : " start ") + std::to_string(next.identifier);
        tag->identifier = next.identifier;
        tag->flags = next.end ? SsTagEndFlag : 0;
    }
    Trace(line);
    MakeCurrent(state, std::move(next), reader);
    *name = state.current.localName.c_str();
    return code;
}

uint16_t UTXMLSkipContent(void* reader) {
    Trace("skipcontent");
    auto& state = *active;
    ++state.contentSkips;
    state.nextPiece = state.current.pieces.size();
    SetPending(reader, 0);
    return state.answers.skipContent;
}

uint16_t UTXMLReadContent(void* reader, uint32_t mode, SsChar16* buffer, uint32_t capacity, uint32_t* count) {
    auto& state = *active;
    ++state.contentReads;
    Trace("readcontent " + std::to_string(mode) + " " + std::to_string(capacity));
    *count = 0;
    if (!state.haveCurrent) return SsReaderOk;
    const auto& tag = state.current;
    if (state.nextPiece >= tag.pieces.size()) {
        SetPending(reader, 0);
        return tag.contentCode;
    }
    const auto& piece = tag.pieces[state.nextPiece++];
    const size_t units = piece.size() < capacity ? piece.size() : capacity;
    std::memcpy(buffer, piece.data(), units * sizeof(SsChar16));
    *count = static_cast<uint32_t>(units);
    const bool last = state.nextPiece == tag.pieces.size();
    SetPending(reader, last ? 0 : 1);
    return last ? tag.contentCode : uint16_t{SsReaderOk};
}

uint16_t UTXMLGetAttribute(void*, uint32_t attributeNamespaceId, const char* localName, const SsChar16** value,
                           uint32_t* count) {
    auto& state = *active;
    Trace("getattribute " + std::to_string(attributeNamespaceId) + " " + localName);
    if (!state.haveCurrent) return SsReaderPassedOver;
    const auto found = state.current.attributes.find({attributeNamespaceId, localName});
    if (found == state.current.attributes.end()) return SsReaderPassedOver;
    state.attributeValue = found->second;
    *value = state.attributeValue.c_str();
    *count = static_cast<uint32_t>(state.attributeValue.size());
    return SsReaderOk;
}

uint16_t UTXMLSkipTag(void*, TagInfo tag) {
    Trace("skiptag " + std::to_string(tag.identifier));
    return SsReaderOk;
}

uint16_t UTXMLGetStateInfo(void*, ProcBlock* proc) {
    Trace("getstateinfo");
    const uint64_t position = active->nextTag;
    std::memcpy(proc->readerSnapshot, &position, sizeof position);
    return SsReaderOk;
}

uint16_t UTXMLRestoreStateInfo(void* reader, ProcBlock* proc) {
    Trace("restorestateinfo");
    uint64_t position;
    std::memcpy(&position, proc->readerSnapshot, sizeof position);
    active->nextTag = position;
    active->haveCurrent = false;
    SetPending(reader, 0);
    return active->answers.restore;
}

}  // extern "C"
