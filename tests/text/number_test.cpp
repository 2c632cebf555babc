/*
 * Checks the reading of numbers from loosely written text, from the lenient ReadNumber to the
 * stricter functions for whole numbers and 16-bit range. Each test is a table of inputs and exact
 * results. Halves go to the even neighbour, which also decides what fits at the edges of a range.
 */
#include "text/number.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quellary {
namespace {

TEST(ReadNumber, ReadsLeadingNumberIgnoringSpacesTabsAndLineFeeds) {
    constexpr double kMax = std::numeric_limits<double>::max();
    // Spaces, tabs and line feeds are skipped even between digits, but a carriage return ends the
    // number: "\t1\n2 3" is 123, "5\r6" is 5. An exponent without digits is dropped, so "12e+" is
    // 12. "0.001e310" must give 1e307 although 1e310 alone is beyond a double; real overflow stops
    // at the largest finite value.
    const std::vector<std::pair<QString, double>> cases = {
        {"26001\r\n", 26001},
        {"  26001 new", 26001},
        {"26 001", 26001},
        {"\t1\n2 3", 123},
        {"", 0},
        {"none", 0},
        {"26001.5", 26001.5},
        {"- 5", -5},
        {"+7", 7},
        {".5", 0.5},
        {"-.25", -0.25},
        {"5.", 5},
        {"1.2.3", 1.2},
        {"12abc", 12},
        {"\r5", 0},
        {"5\r6", 5},
        {"--5", 0},
        {"+-5", 0},
        {"-", 0},
        {".", 0},
        {"e5", 0},
        {"\uFF11\uFF12", 0},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"2.5d-1", 0.25},
        {"3D2", 300},
        {"1 e - 3", 0.001},
        {"12e", 12},
        {"12e+", 12},
        {"12ex", 12},
        {"1e3.5", 1000},
        {"0.1", 0.1},
        {"0.3", 0.3},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.001e310", 1e307},
        {"1e400", kMax},
        {"-1e400", -kMax},
        {"0.0001e-400", 0},
        {"1e99999999999999999999", kMax},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ReadNumber(text), value) << text.toStdString();
}

TEST(RoundHalfEven, RoundsHalvesToEvenNeighbour) {
    // The last value is 2^52 + 1, where neighbouring doubles are 1 apart. Adding 0.5 and taking
    // the floor would give 4503599627370498 there.
    const std::vector<std::pair<double, double>> cases = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {1.5, 2},
        {26001.5, 26002},
        {2.4999, 2},
        {2.5000001, 3},
        {-0.4, 0},
        {-2.6, -3},
        {1e20, 1e20},
        {4503599627370497.0, 4503599627370497.0},
    };
    for (const auto& [value, rounded] : cases)
        EXPECT_EQ(RoundHalfEven(value), rounded) << value;
}

TEST(ReadWholeNumber, RoundsAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // No double holds 9223372036854775807; the nearest is 2^63, one past the range, so a plain
    // cast from double would be undefined.
    const std::vector<std::pair<QString, std::int64_t>> cases = {
        {"26001\r\n", 26001},
        {"26001.5", 26002},
        {"26002.5", 26002},
        {"-7.5", -8},
        {"none", 0},
        {"1e30", kMax},
        {"-1e30", kMin},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"1e400", kMax},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ReadWholeNumber(text), value) << text.toStdString();
}

TEST(ReadInt16, AcceptsOnlySixteenBitRange) {
    // The range applies to the rounded value: 32767.5 goes to the even 32768 and is refused, while
    // -32768.5 goes to -32768 and fits. Text without a number gives 0, not nullopt.
    const std::vector<std::pair<QString, std::optional<std::int16_t>>> cases = {
        {"32767", 32767},      {"32768", std::nullopt},
        {"-32768", -32768},    {"-32769", std::nullopt},
        {"32767.4", 32767},    {"32767.5", std::nullopt},
        {"-32768.5", -32768},  {"abc", 0},
        {"1e9", std::nullopt},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ReadInt16(text), value) << text.toStdString();
}

TEST(IsWholeNumberText, AcceptsExactlyOneNumber) {
    // Text after the number makes it fail here, though ReadNumber takes 12 from both "12abc" and
    // "12e". Blanks inside are still allowed, so "1 2" passes, but a carriage return is not.
    const std::vector<std::pair<QString, bool>> cases = {
        {"80", true},        {" 80 ", true},   {"-3", true},    {"80.5", true},   {"1 2", true},
        {"+ 8 0\t\n", true}, {"1e3", true},    {".5", true},    {"80.", true},    {"", false},
        {"abc", false},      {"12abc", false}, {"1 2x", false}, {"1e", false},    {".", false},
        {"-", false},        {"80\r", false},  {"  ", false},   {"1.2.3", false},
    };
    for (const auto& [text, whole] : cases)
        EXPECT_EQ(IsWholeNumberText(text), whole) << text.toStdString();
}

} // namespace
} // namespace quellary
