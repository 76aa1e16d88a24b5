// A scripted stand-in for the XML reader, interposed over the utility
// library's UTXML names by this test program (its symbols are exported, so
// the dlopen()ed filter binds to them first). It plays back tags, content
// pieces and result codes the real reader never produces, and records every
// reader call into the host's trace, so tests see the filter's exact calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/recording_host.h"

namespace sheetstream::test {

struct ScriptedTag {
    uint16_t code = 0;          // result of UTXMLReadNextTag
    uint32_t identifier = 0;
    bool end = false;
    std::map<std::string, std::u16string> attributes;  // by local name, under namespace 200
    std::vector<std::u16string> pieces;                // what UTXMLReadContent delivers, in order
    uint16_t lastPieceCode = 0;                        // result of the last content read
};

struct ReaderScript {
    uint16_t initResult = 0;
    uint16_t skipContentResult = 0;
    uint16_t restoreResult = 0;
    std::vector<ScriptedTag> tags;  // after the last, UTXMLReadNextTag answers end of document
};

// Installs a script and routes reader calls into the current host's trace
// as `reader ...` lines until destroyed.
class ScriptedReader {
public:
    explicit ScriptedReader(ReaderScript script);
    ~ScriptedReader();
    ScriptedReader(const ScriptedReader&) = delete;
    ScriptedReader& operator=(const ScriptedReader&) = delete;
};

}  // namespace sheetstream::test
