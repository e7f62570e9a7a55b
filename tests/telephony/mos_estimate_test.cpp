#include "mos_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

// Each MOS worked out by hand from the E-model: L = rtt/2 + 2 jitter + 10, R = 93.2 - L/40
// (L < 160) or 93.2 - (L - 120)/10, R -= 2.5 loss, MOS = 1 + 0.035 R + 7e-6 R (R-60)(100-R).
struct MosCase
{
    const char *name;
    double rttMs;
    double jitterMs;
    double lossPct;
    double mos;
};

void PrintTo(const MosCase &c, std::ostream *os)
{
    *os << c.name;
}

class MosCases : public testing::TestWithParam<MosCase>
{
};

TEST_P(MosCases, FollowTheEModel)
{
    const MosCase &c = GetParam();
    const auto mos = MosEstimate::fromStatistics(c.rttMs, c.jitterMs, c.lossPct);
    ASSERT_TRUE(mos.has_value());
    EXPECT_NEAR(*mos, c.mos, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(Lines,
                         MosCases,
                         testing::Values(
                             // L 10, R 92.95
                             MosCase{"a perfect line", 0, 0, 0, 4.4044},
                             // L 12.5, R 92.8875
                             MosCase{"loopback: rtt 1 ms, jitter 1 ms", 1, 1, 0, 4.4032},
                             // R 92.95 - 2.5 = 90.45
                             MosCase{"1% loss", 0, 0, 1, 4.3499},
                             // R 92.95 - 12.5 = 80.45
                             MosCase{"5% loss", 0, 0, 5, 4.0409},
                             // L 85, R 91.075
                             MosCase{"150 ms round trip", 150, 0, 0, 4.3644},
                             // L 90, R 90.95
                             MosCase{"40 ms jitter", 0, 40, 0, 4.3616},
                             // L 130, short of the knee at 160: R 93.2 - 3.25 = 89.95
                             MosCase{"240 ms round trip", 240, 0, 0, 4.3378},
                             // L 210, past the knee: R 93.2 - 9 = 84.2
                             MosCase{"400 ms round trip", 400, 0, 0, 4.1724},
                             // R below 0
                             MosCase{"40% loss", 0, 0, 40, 1.0},
                             // A negative loss (duplicates) counts as none
                             MosCase{"a negative loss", 0, 0, -2, 4.4044}));

TEST(MosEstimate, RatingsOutsideTheScaleAreClamped)
{
    EXPECT_DOUBLE_EQ(MosEstimate::fromRating(-5), 1.0);
    EXPECT_DOUBLE_EQ(MosEstimate::fromRating(0), 1.0);
    EXPECT_NEAR(MosEstimate::fromRating(100), 4.5, 1e-12);
    // The curve would give 4.51 here.
    EXPECT_DOUBLE_EQ(MosEstimate::fromRating(105), 4.5);
    EXPECT_FALSE(MosEstimate::fromStatistics(std::numeric_limits<double>::quiet_NaN(), 1, 0));
    EXPECT_FALSE(MosEstimate::fromStatistics(1, std::numeric_limits<double>::infinity(), 0));
}

} // namespace
