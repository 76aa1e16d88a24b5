// The filter's dynamic symbol table is part of its contract: exactly the
// entry names, the aliases at the addresses of the routines they stand for.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "support/recording_host.h"

namespace sheetstream::test {
namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    pclose(pipe);
    return names;
}

TEST(FilterExports, ExportsExactlyTheEntryNames) {
    const std::set<std::string> expected = {
        "VwGetRtns",     "VwGetInfo",        "VwDoSpecial",          "VwStreamSeek",
        "VwStreamTell",  "SODummy",          "VwStreamReadRecord",   "VwGetSectionDataFunc",
        "VwSetSectionDataFunc", "VwAllocProc", "VwFreeProc",         "VwLocalUp",
        "VwLocalDown",   "VwSetUser",        "VwSetSoRtn",           "VwGetData",
        "VwSetData",     "VwStreamOpen",     "VwStreamSection",      "VwStreamRead",
        "VwStreamClose"};
    ASSERT_EQ(expected.size(), 21u);
    EXPECT_EQ(DefinedDynamicSymbols(SHEETSTREAM_FILTER_PATH), expected);
}

TEST(FilterExports, AliasesShareTheirRoutinesAddress) {
    const Filter& filter = Filter::Get();
    struct AliasCase {
        const char* alias;
        const char* routine;
    };
    constexpr AliasCase Cases[] = {
        {"VwStreamSeek", "VwDoSpecial"},         {"VwStreamTell", "VwDoSpecial"},
        {"VwStreamReadRecord", "SODummy"},       {"VwGetSectionDataFunc", "SODummy"},
        {"VwSetSectionDataFunc", "SODummy"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.alias);
        EXPECT_EQ(filter.Symbol(c.alias), filter.Symbol(c.routine));
    }
}

TEST(FilterExports, EntryTableHoldsTheExportedRoutines) {
    const Filter& filter = Filter::Get();
    struct SlotCase {
        int slot;
        const char* routine;
    };
    constexpr SlotCase Cases[] = {
        {0, "VwStreamOpen"}, {1, "VwStreamSection"}, {2, "VwStreamRead"}, {3, "VwDoSpecial"},
        {4, "VwDoSpecial"},  {5, "VwGetInfo"},       {6, "VwGetData"},    {7, "VwSetData"},
        {8, "VwLocalUp"},    {9, "VwLocalDown"},     {10, "VwAllocProc"}, {11, "VwFreeProc"},
        {12, "VwSetUser"},   {13, "VwSetSoRtn"},     {14, "VwStreamClose"}, {17, "SODummy"},
        {18, "VwDoSpecial"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot);
        EXPECT_EQ(reinterpret_cast<void*>(filter.rtns[c.slot].routine), filter.Symbol(c.routine));
    }
}

TEST(FilterExports, DoNothingRoutinesAcceptAnyArguments) {
    const Filter& filter = Filter::Get();
    using SixArguments = uint32_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    auto doSpecial = reinterpret_cast<SixArguments>(filter.Symbol("VwStreamTell"));
    EXPECT_EQ(doSpecial(1, 2, 3, 4, 5, 6), 0u);
    using SixVoid = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    reinterpret_cast<SixVoid>(filter.Symbol("SODummy"))(~0ull, 0, 1, 2, 3, 4);
}

TEST(FilterExports, FindsTheUtilityLibraryThroughItsRunPath) {
    const std::string command = "readelf -d '" SHEETSTREAM_FILTER_PATH "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
    pclose(pipe);
    EXPECT_NE(output.find("RUNPATH"), std::string::npos) << output;
    EXPECT_NE(output.find("[$ORIGIN]"), std::string::npos) << output;
    EXPECT_NE(output.find("libsheetstream-hostutil.so"), std::string::npos) << output;
}

}  // namespace
}  // namespace sheetstream::test
