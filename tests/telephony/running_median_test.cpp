/*
 * Adds values one at a time to a running median and compares the result with the middle of the
 * same values sorted. A table covers the small and special inputs, and long random runs compare
 * the two after each step, so an error that later values would hide still shows.
 */
#include "running_median.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes a copy, since the caller's list must keep its order. The list may not be empty: with no
// values, mid - 1 would wrap around.
double sortedMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct Case
{
    const char *name;
    std::vector<double> values;
    double median;
};

class Medians : public testing::TestWithParam<Case>
{
};

// With no values the loop does nothing and the median is 0. NaN and the infinities are skipped, so
// the last case comes down to 3 and 1, whose mean is 2.
TEST_P(Medians, AreTheMiddleOfWhatCame)
{
    RunningMedian m;
    for (double v : GetParam().values)
        m.add(v);
    EXPECT_DOUBLE_EQ(m.median(), GetParam().median);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases,
                         Medians,
                         testing::Values(Case{"none", {}, 0},
                                         Case{"one", {4.4}, 4.4},
                                         Case{"two, the mean of both", {1, 2}, 1.5},
                                         Case{"falling", {5, 4, 3, 2, 1}, 3},
                                         Case{"rising, even", {1, 2, 3, 4}, 2.5},
                                         Case{"repeated values", {2, 2, 1, 2, 9, 9}, 2},
                                         Case{"negative and positive", {-3, 7, -1, 0}, -0.5},
                                         Case{"no numbers left out", {kNaN, 3, kInf, 1, -kInf}, 2}),
                         [](const testing::TestParamInfo<Case> &param) {
                             // Test names allow letters, digits and underscores, so "rising, even"
                             // becomes rising__even. Names must still differ after this.
                             std::string name = param.param.name;
                             for (char &c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// After every value of long random runs, it agrees with sorting all of them.
TEST(RunningMedian, AgreesWithSortingAfterEveryValue)
{
    // A fixed seed repeats the same values on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> answer(0, 3000);
    for (int run = 0; run < 20; ++run) {
        RunningMedian m;
        std::vector<double> all;
        // Even steps give 0, 1 or 2, from a range below 3000 divided by 1000 and rounded down; odd
        // steps give the full range.
        for (int i = 0; i < 300; ++i) {
            // Half of them from a few values, so that ties are common.
            const double v = i % 2 ? answer(random) : std::floor(answer(random) / 1000);
            m.add(v);
            all.push_back(v);
            ASSERT_DOUBLE_EQ(m.median(), sortedMedian(all)) << "run " << run << ", value " << i;
        }
        // Repeated values count one by one in the size.
        EXPECT_EQ(m.size(), all.size());
    }
}

} // namespace
