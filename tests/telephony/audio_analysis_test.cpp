/*
 * Builds 16-bit signals from tones, noise and silence joined end to end, and checks where
 * AudioAnalysis places the first sound, the first probe tone and the probe's repeated pattern.
 * Each row of a case table goes through one parameterized test; two further tests cover input that
 * is too short and odd sample rates.
 */
#include "audio_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr double kProbeHz = 1004.0;

using Samples = std::vector<std::int16_t>;

// The RMS level in sample units: -20 dBFS gives 3276.7.
double amplitude(double dbfs)
{
    return 32767.0 * std::pow(10.0, dbfs / 20.0);
}

// A sine at `dbfs` RMS.
Samples tone(double hz, double dbfs, int ms)
{
    Samples out(std::size_t(kRate * ms / 1000));
    // The root of 2 turns RMS into a sine's peak: -10 dBFS is about 10362 RMS and 14654 at the
    // peak. Nothing clamps here, so levels must stay below about -3 dBFS to fit 16 bits.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::int16_t(
            std::lround(std::sqrt(2.0) * amplitude(dbfs)
                        * std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate)));
    return out;
}

// Gaussian noise at `dbfs` RMS.
Samples noise(double dbfs, int ms)
{
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, amplitude(dbfs));
    Samples out(std::size_t(kRate * ms / 1000));
    for (std::int16_t &sample : out)
        sample = std::int16_t(std::clamp(std::lround(normal(random)), -32768L, 32767L));
    return out;
}

Samples silence(int ms)
{
    return Samples(std::size_t(kRate * ms / 1000), 0);
}

Samples operator+(Samples a, const Samples &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The probe's pattern: 100 ms of tone, 400 ms of silence, twice.
Samples probe(double dbfs)
{
    const Samples once = tone(kProbeHz, dbfs, 100) + silence(400);
    return once + once;
}

// An empty soundMs or toneMs means that nothing may be found. burstsMs has two layers: outer empty
// falls back on toneMs, while a set outer with an empty inner expects no pattern even though the
// tone is there.
struct AudioCase
{
    const char *name;
    Samples samples;
    std::optional<double> soundMs;
    std::optional<double> toneMs;
    // Where the probe's pattern starts; the probe's own start, unless the case says otherwise.
    std::optional<std::optional<double>> burstsMs = std::nullopt;
};

// GoogleTest calls this to show a case by its name in its output.
void PrintTo(const AudioCase &c, std::ostream *os)
{
    *os << c.name;
}

class Audio : public testing::TestWithParam<AudioCase>
{
};

// Within 20 ms of where the sound or the probe was put.
void expectNear(std::optional<double> found, std::optional<double> wanted, const char *what)
{
    // A failed ASSERT leaves only this helper, before the dereference below, so the caller's
    // remaining checks still run.
    ASSERT_EQ(found.has_value(), wanted.has_value()) << what;
    if (wanted) {
        EXPECT_NEAR(*found, *wanted, 20.0) << what;
    }
}

TEST_P(Audio, FindsTheFirstSoundAndTheProbe)
{
    const AudioAnalysis analysis(kRate);
    expectNear(analysis.firstSoundMs(GetParam().samples), GetParam().soundMs, "sound");
    expectNear(analysis.firstToneMs(GetParam().samples, kProbeHz), GetParam().toneMs, "probe");
    // The numbers mirror probe(): 100 ms bursts, 500 ms from one start to the next, two of them.
    expectNear(analysis.firstBurstsMs(GetParam().samples, kProbeHz, 100, 500, 2),
               GetParam().burstsMs.value_or(GetParam().toneMs),
               "pattern");
}

// Expected times are the sums of the parts before them: 50 + 400 + 180 puts the probe after the
// voice at 630. The blip at 60 is no first burst, since the next tone starts at 300 and not at
// 560.
const AudioCase kCases[] = {
    {"silence", silence(2000), std::nullopt, std::nullopt},
    {"comfort noise", noise(-65, 2000), std::nullopt, std::nullopt},
    {"speech-loud noise", silence(300) + noise(-25, 1000), 300.0, std::nullopt},
    {"another tone", silence(120) + tone(440, -20, 500), 120.0, std::nullopt},
    {"the probe at once", probe(-10), 0.0, 0.0},
    {"the probe, quiet, after 37 ms", silence(37) + probe(-35), 37.0, 37.0},
    {"the probe after 150 ms", silence(150) + probe(-20), 150.0, 150.0},
    {"the probe after 1234 ms", silence(1234) + probe(-20), 1234.0, 1234.0},
    {"the probe under comfort noise", noise(-65, 613) + probe(-20), 613.0, 613.0},
    {"the far end's voice, then the probe",
     silence(50) + noise(-25, 400) + silence(180) + probe(-15),
     50.0,
     630.0},
    {"a probe too quiet to be sound", silence(100) + probe(-60), std::nullopt, std::nullopt},
    {"a steady tone of the probe's pitch",
     silence(60) + tone(kProbeHz, -10, 2000),
     60.0,
     60.0,
     std::optional<double>()},
    {"a blip of the probe's pitch, then the probe",
     silence(60) + tone(kProbeHz, -10, 100) + silence(140) + probe(-10),
     60.0,
     60.0,
     300.0},
    {"the probe cut short after its first burst",
     silence(20) + tone(kProbeHz, -10, 100) + silence(400) + tone(kProbeHz, -10, 40),
     20.0,
     20.0,
     std::optional<double>()},
};

INSTANTIATE_TEST_SUITE_P(Cases, Audio, testing::ValuesIn(kCases));

TEST(AudioAnalysis, TooFewSamplesForAFrameHoldNothing)
{
    const AudioAnalysis analysis(kRate);
    const Samples short_ = tone(kProbeHz, -10, 5);
    EXPECT_FALSE(analysis.firstSoundMs(short_));
    EXPECT_FALSE(analysis.firstToneMs(short_, kProbeHz));
}

TEST(AudioAnalysis, AnyClaimedRateEndsTheScan)
{
    // The samples stay as made at 8000 Hz; only the rate given to the analysis changes. A scan
    // that stopped advancing would hang here.
    const Samples loud = silence(10) + tone(kProbeHz, -10, 10);
    for (const int rate : {-1, 0, 1, 99}) {
        const AudioAnalysis analysis(rate);
        EXPECT_TRUE(analysis.firstSoundMs(loud)) << rate;
    }
}

} // namespace
