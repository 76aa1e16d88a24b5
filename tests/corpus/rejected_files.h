// The workbooks libxml2 refuses, reviewed: one table for both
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
    // The repository's own workbooks, each written after one of the
    // corpus's below to show its defect alone.
    {"broken-attribute-without-value.xml", 0, ReaderEnd::Failure,
     "a start tag with an attribute without a value (line 10): no XML, a failure"},
    {"lenient-control-character-references.xml", PlaceholderControls, ReaderEnd::Document,
     "&#1; in a sheet name, &#7; in a formula and in cell text, delivered as U+0001 and U+0007"},
    {"lenient-double-bom.xml", StripBeforeDeclaration, ReaderEnd::Document,
     "two UTF-8 byte order marks before the declaration"},
    {"lenient-nul-bytes.xml", PlaceholderControls, ReaderEnd::Document,
     "two raw NUL bytes in a Number cell, delivered as U+FFFD"},
    {"lenient-raw-control-characters.xml", PlaceholderControls, ReaderEnd::Document,
     "raw C0 control characters in a sheet name and cell text, delivered as themselves"},
    {"lenient-spaces-before-declaration.xml", StripBeforeDeclaration, ReaderEnd::Document,
     "three spaces before the declaration"},
    {"lenient-tabs-before-declaration.xml", StripBeforeDeclaration, ReaderEnd::Document,
     "three tabs before the declaration"},
    // The shared corpus's.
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
