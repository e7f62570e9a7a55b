/*
 * Checks how MediaCounts::stats() turns raw receive counts into packets, loss percentage, jitter
 * and round trip in milliseconds. Each table row pairs the counts with the four figures expected,
 * where an empty one means that the counts cannot give it. One parameterized test runs over all
 * rows.
 */
#include "media_counts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>

using testing::DoubleNear;
using testing::Eq;
using testing::Optional;

namespace {

constexpr std::nullopt_t none = std::nullopt;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct CountsCase
{
    const char *name;
    MediaCounts counts;
    std::optional<std::uint64_t> rxPackets;
    std::optional<double> lossPct;
    std::optional<double> jitterMs;
    std::optional<double> rttMs;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const CountsCase &c, std::ostream *os)
{
    *os << c.name;
}

MediaCounts Counts(double received,
                   double lost,
                   std::optional<double> jitter,
                   double rtt,
                   MediaCounts::Unit unit = MediaCounts::Unit::Seconds)
{
    MediaCounts counts;
    counts.received = received;
    counts.lost = lost;
    counts.jitter = jitter;
    counts.rtt = rtt;
    counts.unit = unit;
    return counts;
}

// Computed figures are compared within 1e-9 to allow for rounding. An expected empty value matches
// only an empty one, never 0.
testing::Matcher<std::optional<double>> Figure(std::optional<double> expected)
{
    if (!expected)
        return Eq(std::nullopt);
    return Optional(DoubleNear(*expected, 1e-9));
}

class MediaCountsTest : public testing::TestWithParam<CountsCase>
{
};

TEST_P(MediaCountsTest, GiveTheFiguresALineCanGive)
{
    const CountsCase &c = GetParam();
    const MediaStats stats = c.counts.stats();
    EXPECT_EQ(stats.rxPackets, c.rxPackets);
    EXPECT_THAT(stats.lossPct, Figure(c.lossPct));
    EXPECT_THAT(stats.jitterMs, Figure(c.jitterMs));
    EXPECT_THAT(stats.rttMs, Figure(c.rttMs));
}

using Unit = MediaCounts::Unit;

// In the first row 10 lost of 490 + 10 expected is 2 %, and 0.00125 s is 1.25 ms. A bad count
// empties only the figures that rest on it: an unusable lost count keeps the packets, an unusable
// received count keeps the jitter. A zero round trip counts as not measured, while zero jitter is
// a value once packets have arrived. The bound of 60 s is itself still accepted.
const CountsCase kCases[] = {
    {"loss of what was expected", Counts(490, 10, 0.00125, 0.003282), 490, 2.0, 1.25, 3.282},
    {"microseconds", Counts(490, 10, 1250, 3282, Unit::Microseconds), 490, 2.0, 1.25, 3.282},
    {"duplicates lose nothing", Counts(250, -2, 0, 0), 250, 0.0, 0.0, none},
    {"all lost", Counts(0, 5, 0.001, 0), 0, 100.0, none, none},
    {"nothing expected yet", Counts(0, 0, 0.001, 0.01), 0, none, none, 10.0},
    {"no jitter given", Counts(100, 0, none, 0), 100, 0.0, none, none},
    {"a fraction of a packet lost is none", Counts(99, 0.5, none, 0), 99, 0.0, none, none},
    {"a lost count no line gives", Counts(100, 1e300, none, 0), 100, none, none, none},
    {"a lost count that is no number", Counts(100, kNan, none, 0), 100, none, none, none},
    {"a received count no line gives", Counts(1e300, 10, 0.001, 0), none, none, 1.0, none},
    {"the most packets a line gives",
     Counts(9007199254740992.0, 0, none, 0),
     9007199254740992,
     0.0,
     none,
     none},
    {"a negative round trip", Counts(100, 0, none, -0.5), 100, 0.0, none, none},
    {"jitter and round trip at the bound", Counts(100, 0, 60, 60), 100, 0.0, 60000.0, 60000.0},
    {"jitter and round trip past the bound", Counts(100, 0, 60.001, 60.001), 100, 0.0, none, none},
};

INSTANTIATE_TEST_SUITE_P(Cases, MediaCountsTest, testing::ValuesIn(kCases));

} // namespace
