/*
 * Checks how ReadNumber takes the leading number from a text and how DurationToMs turns a text in
 * seconds into whole milliseconds. One table of texts feeds ReadNumber twice, first in the locale
 * the program starts with and then under a locale whose decimal sign is a comma, so a row added to
 * it is tested in both. DurationToMs has a table of its own for rounding and for the ends of the
 * 32-bit range. The comma-locale fixture changes state of the whole process and must put it back
 * after each case.
 */
#include "read_number.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <ostream>
#include <string>

namespace {

struct NumberCase
{
    std::string text;
    // Compared exactly, without a tolerance.
    double value;
};

// The quotes make empty texts and leading or trailing blanks visible in a failure message.
void PrintTo(const NumberCase &c, std::ostream *os)
{
    *os << "'" << c.text << "'";
}

const double kInf = std::numeric_limits<double>::infinity();

// Reading stops at the first character that cannot continue the number, and a text with no number
// gives 0. "1,5" stops at the comma and gives 1, while "2 5" gives 25 because the blank is
// skipped. An exponent without digits is dropped, so "1e+" is 1. After &H or &O the digits must
// fit the base: "&H1g" is 1 and "&O8" is 0. "&HFFFFFFFFFFFF" is 2^48 - 1, which a double holds
// exactly.
const NumberCase kNumbers[] = {
    {"10", 10},       {"0.5", 0.5},
    {"", 0},          {"abc", 0},
    {"1,5", 1},       {"2 5", 25},
    {" 1 . 5", 1.5},  {"\t1\n2", 12},
    {"\r1", 0}, // only blanks, tabs and line feeds are skipped
    {"-2.5", -2.5},   {"+3", 3},
    {"- 4", -4},      {".25", 0.25},
    {"7.", 7},        {".", 0},
    {"-", 0},         {"1e3", 1000},
    {"1E3", 1000},    {"2.5e-1", 0.25},
    {"1 e + 2", 100}, {"1e", 1},
    {"1e+", 1},       {"1d3", 1},
    {"1D3", 1}, // E alone introduces an exponent
    {"&HD", 13},      {"&hd", 13},
    {"12abc", 12},    {"3.1.4", 3.1},
    {"&HFF", 255},    {"&hff", 255},
    {"&H1g", 1},      {"&O17", 15},
    {"&o17", 15},     {"&O8", 0},
    {"&H", 0},        {"&X1", 0},
    {"& H 1 0", 16},  {"&HFFFFFFFFFFFF", 281474976710655.0},
    {"1e999", kInf},  {"-1e999", -kInf},
    {"1e-999", 0},
};

class ReadNumberCases : public testing::TestWithParam<NumberCase>
{
};

TEST_P(ReadNumberCases, ReadsTheLeadingNumber)
{
    EXPECT_EQ(ReadNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ReadNumberCases, testing::ValuesIn(kNumbers));

// A comma-decimal locale must not change what a full stop means.

class UnderCommaLocale : public testing::TestWithParam<NumberCase>
{
protected:
    void SetUp() override
    {
        // Copied into a string, because a later setlocale call may overwrite the text behind the
        // returned pointer. It comes before the assertions because GoogleTest runs TearDown even
        // when SetUp has failed.
        saved_ = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr)
            << "the " << kCommaLocale << " locale is missing; scripts/setup.sh generates it";
        // Proves that the locale really uses a comma; otherwise the cases could pass without
        // testing anything.
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
#ifndef _WIN32
        // C++ streams take their locale from here, not from setlocale, so both ways of reading a
        // number are put under the comma.
        std::locale::global(std::locale(kCommaLocale));
#endif
    }
    void TearDown() override
    {
        std::setlocale(LC_ALL, saved_.c_str());
        std::locale::global(std::locale::classic());
    }

private:
    std::string saved_;
};

TEST_P(UnderCommaLocale, ReadsTheSame)
{
    EXPECT_EQ(ReadNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, UnderCommaLocale, testing::ValuesIn(kNumbers));

struct DurationCase
{
    std::string text;
    std::int32_t ms;
};

void PrintTo(const DurationCase &c, std::ostream *os)
{
    *os << "'" << c.text << "'";
}

class DurationToMsCases : public testing::TestWithParam<DurationCase>
{
};

// The expected value is in milliseconds, the text in seconds: "0.5" gives 500.
TEST_P(DurationToMsCases, RoundsHalfToEvenAndSaturates)
{
    EXPECT_EQ(DurationToMs(GetParam().text), GetParam().ms);
}

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The ties use fractions that binary holds exactly: 0.3125 s is 312.5 ms and goes to the even 312,
// 0.1875 s is 187.5 ms and goes to 188, and -62.5 goes to -62. Past the range the result stays at
// its end: 2147483.6475 s is 2147483647.5 ms and gives kMax, as does the infinity read from
// "1e999".
INSTANTIATE_TEST_SUITE_P(Texts,
                         DurationToMsCases,
                         testing::Values(DurationCase{"1", 1000},
                                         DurationCase{"0.5", 500},
                                         DurationCase{"0.1", 100},
                                         DurationCase{"0.3125", 312},
                                         DurationCase{"0.1875", 188},
                                         DurationCase{"-0.0625", -62},
                                         DurationCase{"0.0025e1", 25},
                                         DurationCase{"abc", 0},
                                         DurationCase{"2147483.647", kMax},
                                         DurationCase{"2147483.6475", kMax},
                                         DurationCase{"-2147483.648", kMin},
                                         DurationCase{"1e10", kMax},
                                         DurationCase{"1e999", kMax},
                                         DurationCase{"&HFFFFFFFFFFFF", kMax},
                                         DurationCase{"-1e10", kMin},
                                         DurationCase{"-1e999", kMin}));

} // namespace
