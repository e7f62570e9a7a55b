#include "audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double energy(std::span<const std::int16_t> frame)
{
    double sum = 0.0;
    for (const std::int16_t sample : frame)
        sum += double(sample) * sample;
    return sum;
}

// The share of a frame's energy that lies at `hz` (Goertzel's single bin): about 1 for a pure
// tone of that pitch, near 0 for noise, speech or another tone.
double toneShare(std::span<const std::int16_t> frame, double hz, int sampleRate, double total)
{
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / sampleRate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (const std::int16_t sample : frame) {
        const double next = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = next;
    }
    const double power = previous * previous + beforePrevious * beforePrevious
                         - coefficient * previous * beforePrevious;
    return 2.0 * power / (double(frame.size()) * total);
}

} // namespace

AudioAnalysis::AudioAnalysis(int sampleRate)
    : sampleRate_(sampleRate > 0 ? sampleRate : 8000)
    // At least a sample a frame, whatever rate a file claims.
    , frame_(std::max<std::size_t>(1, std::size_t(sampleRate_ / 100)))
{
}

std::optional<double> AudioAnalysis::firstSoundMs(std::span<const std::int16_t> samples) const
{
    const double floor = kSilenceRms * kSilenceRms * double(frame_);
    for (std::size_t at = 0; at + frame_ <= samples.size(); at += frame_) {
        if (energy(samples.subspan(at, frame_)) > floor)
            return 1000.0 * double(at) / sampleRate_;
    }
    return std::nullopt;
}

std::optional<double> AudioAnalysis::firstToneMs(std::span<const std::int16_t> samples,
                                                 double hz) const
{
    const double floor = kSilenceRms * kSilenceRms * double(frame_);
    for (std::size_t at = 0; at + frame_ <= samples.size(); at += frame_) {
        const std::span<const std::int16_t> frame = samples.subspan(at, frame_);
        const double total = energy(frame);
        if (total > floor && toneShare(frame, hz, sampleRate_, total) > 0.5)
            return 1000.0 * double(at) / sampleRate_;
    }
    return std::nullopt;
}
