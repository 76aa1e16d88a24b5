// The defects of real workbooks that the reader reads as if they were not
// there, each seen in files that spreadsheet programs open (or, for the
// recoveries, written by the exports that damage them); option 1 set to 0
// refuses every one. Nothing broader is accepted: a document with any
// other defect ends with SsReaderMalformed.
#pragma once

namespace sheetstream::xml {

struct Leniency {
    const char* defect;  // as the reader's tests name it
    const char* reading;  // what the reader makes of it
    const char* where;    // the code that reads it
};

inline constexpr Leniency Leniencies[] = {
    {"spaces before the XML declaration", "passed over", "StartInput"},
    {"tabs before the XML declaration", "passed over", "StartInput"},
    {"extra byte order marks before the XML declaration", "passed over", "StartInput"},
    {"raw C0 control characters in text and attribute values", "delivered as they stand",
     "Content, ScanStartTag; refused in strict mode by CheckStrict"},
    {"character references to C0 control characters", "the control character", "ParseReference"},
    {"NUL, raw or referenced, as U+FFFD", "U+FFFD, so NUL-terminated values stay sound",
     "ParseReference, Content, Normalise"},
    // The recoveries: counted in the report, and off when the host asks
    // (SsReaderSetRecovery).
    {"an '&' that begins no reference, as itself", "the character '&'", "ParseReference, Normalise"},
    {"HTML 4 entity names as their characters", "the character (html_entities.h)", "ParseReference"},
    {"the conventional prefixes undeclared", "bound to the format's namespaces where nothing binds them",
     "BoundRegistration, BoundUri"},
    // An editor that saved the workbook again in another encoding, with a
    // byte order mark, and left the declaration as it was.
    {"a byte order mark that contradicts the declared encoding", "the encoding the mark names",
     "StartInput; refused in strict mode by RefuseLenientStart"},
    // A UTF-16 file cut inside its last unit, behind the root element.
    {"half a UTF-16 unit at the end of the file", "dropped", "Transcode, EndBehindHalfUnit"},
};

}  // namespace sheetstream::xml
