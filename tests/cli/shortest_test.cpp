// The shortest round-trip text of a double, against the C++ library's own
// std::to_chars where it has one: the text every build writes into JSON and
// traces, whatever its C++ library.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "sheetstream/shortest.hpp"

namespace sheetstream::test {
namespace {

std::string Shortest(double value) {
    char buffer[ShortestDoubleBytes];
    return std::string(buffer, ShortestDouble(value, buffer));
}

std::string Library(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

double FromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ShortestDouble, SpellsAsTheStandardSays) {
    struct Case {
        double value;
        const char* text;
    };
    const Case Cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {100.0, "100"},
        {123456.0, "123456"},
        {1e20, "1e+20"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {0.0001, "1e-04"},
        {0.001, "0.001"},
        {1.5e-5, "1.5e-05"},
        {2.26797932753915e+17, "226797932753915008"},  // a whole number shows its exact digits
        {9007199254740993.0, "9007199254740992"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {4.9406564584124654e-324, "5e-324"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {45291.5, "45291.5"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Shortest(c.value), c.text);
    }
}

// Random bit patterns cover every exponent; whole numbers around 2^53 to
// 10^22 are where fixed and scientific lengths meet.
TEST(ShortestDouble, MatchesToCharsOnManyValues) {
    std::mt19937_64 random(20270102);
    for (int i = 0; i < 200000; ++i) {
        const double value = FromBits(random());
        if (!std::isfinite(value)) continue;
        ASSERT_EQ(Shortest(value), Library(value)) << "bits " << std::hex << i;
    }
    for (int exponent = 0; exponent <= 24; ++exponent) {
        for (int step = 0; step < 2000; ++step) {
            const double value = std::ldexp(static_cast<double>(random() >> 11), exponent + 20);
            ASSERT_EQ(Shortest(value), Library(value));
            const double small = std::ldexp(static_cast<double>(random() >> 11), -exponent - 60);
            ASSERT_EQ(Shortest(small), Library(small));
        }
    }
}

}  // namespace
}  // namespace sheetstream::test
