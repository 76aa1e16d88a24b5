// A scripted stand-in for the XML reader. A test program that links it
// exports its UTXML reader names (sheetstream_add_scripted_test), so the
// dlopen()ed filter binds to them before the utility library's; the text
// conversions stay the library's own. It plays back tags, content pieces and result codes the
// real reader seldom or never gives, copies each piece into the caller's
// buffer without a terminator (so a conversion that reads past the value
// shows), and can record every reader call into the host's trace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/recording_host.h"

namespace sheetstream::test {

struct ScriptedTag {
    uint16_t code = 0;          // answer of UTXMLReadNextTag
    uint32_t identifier = 0;    // written into the TagInfo only on answer 0
    bool end = false;
    std::u16string localName;
    std::map<std::pair<uint32_t, std::string>, std::u16string> attributes;  // by attribute namespace and name
    std::vector<std::u16string> pieces;  // what UTXMLReadContent delivers, in order
    uint16_t contentCode = 0;            // answer of the read that delivers the last piece, or of any read after
};

// Answers of the calls that take no script of their own.
struct ReaderAnswers {
    uint16_t init = 0;         // UTXMLInit
    uint16_t skipContent = 0;  // UTXMLSkipContent
    uint16_t restore = 0;      // UTXMLRestoreStateInfo
};

class ScriptedReader {
public:
    // After the last tag, UTXMLReadNextTag answers end of document.
    explicit ScriptedReader(std::vector<ScriptedTag> tags, bool traceCalls = false, ReaderAnswers answers = {});
    ~ScriptedReader();
    ScriptedReader(const ScriptedReader&) = delete;
    ScriptedReader& operator=(const ScriptedReader&) = delete;

    // Makes tag the current one, as if the reader had just delivered it,
    // for tests that call the emitter directly.
    void Stand(ScriptedTag tag);
    // Content reads so far, and UTXMLSkipContent calls.
    int ContentReads() const;
    int ContentSkips() const;
};

// Builders for scripts.
ScriptedTag Start(uint32_t identifier, std::u16string localName = u"");
ScriptedTag End(uint32_t identifier, std::u16string localName = u"");
ScriptedTag Code(uint16_t code);
ScriptedTag WithText(ScriptedTag tag, std::vector<std::u16string> pieces, uint16_t contentCode = 0);
ScriptedTag WithDataType(ScriptedTag tag, std::u16string dataType);
ScriptedTag WithSheetName(ScriptedTag tag, std::u16string name);
ScriptedTag WithAttribute(ScriptedTag tag, uint32_t attributeNamespace, std::string name, std::u16string value);

}  // namespace sheetstream::test
