// The corpus files libxml2 refuses, reviewed: one table for both
// differential tests. Each is compared up to where libxml2 stopped. Where our
// reader reads on thanks to one of its leniencies, the file is also repaired
// (the leniency undone the way our reader delivers it) and compared again: in
// full when the repair makes it XML, else up to where libxml2 stops in the
// repaired bytes, where our reader must fail too. Every file not listed must
// be well-formed and match in full.
#pragma once

#include <string_view>

#include "corpus/libxml2_model.h"

namespace sheetstream::test {

enum class ReaderEnd { Document, Failure };

struct RejectedFile {
    const char* file;
    unsigned repairs;  // Repair bits that make libxml2 accept it
    ReaderEnd end;     // how our reader, and so the filter, ends the file
    const char* why;
};

inline constexpr RejectedFile RejectedFiles[] = {
    {"corrupted-body-malformed.xml", 0, ReaderEnd::Failure,
     "a start tag with an attribute without a value (line 8): no XML, a failure"},
    {"double-bom-ss-prefix-large.xml", StripBeforeDeclaration, ReaderEnd::Document,
     "two UTF-8 byte order marks before the declaration"},
    {"formula-stress-illegal-char-refs.xml", PlaceholderControls, ReaderEnd::Document,
     "&#7; in cell text (line 3375), delivered as U+0007"},
    {"nul-bytes-in-number.xml", PlaceholderControls, ReaderEnd::Document,
     "14 raw NUL bytes in a Number cell (line 104), delivered as U+FFFD"},
    {"raw-control-characters.xml", PlaceholderControls, ReaderEnd::Document,
     "raw C0 control characters in cell text (from line 625), delivered as themselves"},
    {"spaces-before-declaration.xml", StripBeforeDeclaration, ReaderEnd::Document,
     "three spaces before the declaration"},
    {"tabs-before-declaration-web-export.xml", StripBeforeDeclaration | ExpandHtmlEntities, ReaderEnd::Document,
     "five tabs before the declaration; then HTML entities (&Tau; from line 59) that no DTD "
     "declares, read as their characters"},
};

inline const RejectedFile* FindRejected(std::string_view file) {
    for (const auto& row : RejectedFiles) {
        if (file == row.file) return &row;
    }
    return nullptr;
}

}  // namespace sheetstream::test
