// The scripted reader and the interposed UTXML names.
#include "workbook/scripted_reader.h"

#include <cstring>

#include "sheetstream/hostutil.h"
#include "support/text.h"

namespace sheetstream::test {
namespace {

struct State {
    ReaderScript script;
    size_t nextTag = 0;     // index of the tag the next read delivers
    size_t current = SIZE_MAX;
    size_t nextPiece = 0;
};

State* active = nullptr;

void Trace(const std::string& line) {
    RecordingHost* host = RecordingHost::Current();
    if (active != nullptr && host != nullptr) host->Record("reader " + line);
}

void SetPending(void* reader, uint32_t pending) {
    std::memcpy(static_cast<uint8_t*>(reader) + SsContentPendingOffset, &pending, sizeof pending);
}

}  // namespace

ScriptedReader::ScriptedReader(ReaderScript script) {
    active = new State{std::move(script)};
}

ScriptedReader::~ScriptedReader() {
    delete active;
    active = nullptr;
}

}  // namespace sheetstream::test

using sheetstream::test::active;
using sheetstream::test::SetPending;
using sheetstream::test::Trace;

extern "C" {

uint16_t UTXMLInit(void*, HostFile*) {
    Trace("init");
    return active->script.initResult;
}

uint16_t UTXMLDeInit(void*) {
    Trace("deinit");
    return 0;
}

uint16_t UTXMLAddTagMap(void*, const char* uri, uint32_t nsId, uint32_t attrNsId, const TagMapEntry* entries,
                        uint16_t count) {
    std::string line = std::string("addtagmap ") + uri + " " + std::to_string(nsId) + " " + std::to_string(attrNsId) +
                       " " + std::to_string(count);
    for (uint16_t i = 0; i < count; ++i) line += " " + std::string(entries[i].name) + "=" + std::to_string(entries[i].identifier);
    Trace(line);
    return 0;
}

uint16_t UTXMLSetOption(void*, uint32_t option, uint32_t value) {
    Trace("setoption " + std::to_string(option) + " " + std::to_string(value));
    return 0;
}

uint16_t UTXMLReadNextTag(void* reader, TagInfo* tag, const SsChar16** name) {
    auto& state = *active;
    *name = u"";
    if (state.nextTag >= state.script.tags.size()) {
        Trace("readnexttag -> end");
        return SsReaderEnd;
    }
    const auto& next = state.script.tags[state.nextTag];
    state.current = state.nextTag++;
    state.nextPiece = 0;
    Trace("readnexttag -> " + std::to_string(next.code));
    if (next.code == SsReaderOk) {
        tag->identifier = next.identifier;
        tag->flags = next.end ? SsTagEndFlag : 0;
    }
    (void)reader;
    return next.code;
}

uint16_t UTXMLSkipContent(void* reader) {
    Trace("skipcontent");
    SetPending(reader, 0);
    return active->script.skipContentResult;
}

uint16_t UTXMLReadContent(void* reader, uint32_t mode, SsChar16* buffer, uint32_t capacity, uint32_t* count) {
    auto& state = *active;
    Trace("readcontent " + std::to_string(mode) + " " + std::to_string(capacity));
    *count = 0;
    if (state.current >= state.script.tags.size()) return 0;
    const auto& tag = state.script.tags[state.current];
    if (state.nextPiece >= tag.pieces.size()) {
        SetPending(reader, 0);
        return tag.lastPieceCode;
    }
    const auto& piece = tag.pieces[state.nextPiece++];
    std::memcpy(buffer, piece.data(), piece.size() * sizeof(SsChar16));
    *count = static_cast<uint32_t>(piece.size());
    const bool last = state.nextPiece == tag.pieces.size();
    SetPending(reader, last ? 0 : 1);
    return last ? tag.lastPieceCode : 0;
}

uint16_t UTXMLGetAttribute(void*, uint32_t attrNsId, const char* localName, const SsChar16** value, uint32_t* count) {
    auto& state = *active;
    Trace("getattribute " + std::to_string(attrNsId) + " " + localName);
    if (state.current >= state.script.tags.size()) return SsReaderPassedOver;
    const auto& attributes = state.script.tags[state.current].attributes;
    const auto found = attributes.find(localName);
    if (attrNsId != 200 || found == attributes.end()) return SsReaderPassedOver;
    *value = found->second.c_str();
    *count = static_cast<uint32_t>(found->second.size());
    return 0;
}

uint16_t UTXMLSkipTag(void*, TagInfo tag) {
    Trace("skiptag " + std::to_string(tag.identifier));
    return 0;
}

uint16_t UTXMLGetStateInfo(void*, ProcBlock* proc) {
    Trace("getstateinfo");
    const uint64_t position = active->nextTag;
    std::memcpy(proc->readerSnapshot, &position, sizeof position);
    return 0;
}

uint16_t UTXMLRestoreStateInfo(void*, ProcBlock* proc) {
    Trace("restorestateinfo");
    uint64_t position;
    std::memcpy(&position, proc->readerSnapshot, sizeof position);
    active->nextTag = position;
    active->current = SIZE_MAX;
    return active->script.restoreResult;
}

}  // extern "C"
