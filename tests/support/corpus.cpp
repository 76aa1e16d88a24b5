// What a test that reads the shared corpus does without it. Apart from
// text.cpp, which the fuzz targets compile without GoogleTest.
#include <gtest/gtest.h>

#include "support/text.h"

namespace sheetstream::test {

void NoteCorpusMissing() {
    if (!CorpusDir().empty()) return;
    GTEST_SKIP() << "the shared corpus is not at " SHEETSTREAM_CORPUS_DIR
                    " (beside the repository), so its workbooks were not read";
}

}  // namespace sheetstream::test
