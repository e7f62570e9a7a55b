/*
 * Cuts the samples into whole frames and measures each by its energy and, for a tone, by how much
 * of that energy lies at one pitch. Both tone searches rest on isTone(), which applies the same
 * loudness limit as firstSoundMs(). Samples left over after the last whole frame are not looked
 * at. The object holds just the rate and the frame length, so one search leaves nothing behind for
 * the next.
 */
#include "audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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
    // A tone of amplitude A over N samples gives a power near (A*N/2)^2 and a total near N*A^2/2,
    // so this scaling brings it to about 1. The total must not be zero.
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
    // The squared limit times the frame length compares directly with a sum of squares, without a
    // root per frame: at 8000 Hz, 80 samples and about 2.69 million.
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
    for (std::size_t at = 0; at + frame_ <= samples.size(); at += frame_) {
        if (isTone(samples.subspan(at, frame_), hz))
            return 1000.0 * double(at) / sampleRate_;
    }
    return std::nullopt;
}

std::optional<double> AudioAnalysis::firstBurstsMs(
    std::span<const std::int16_t> samples, double hz, int onMs, int periodMs, int bursts) const
{
    std::vector<bool> tone(samples.size() / frame_);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = isTone(samples.subspan(i * frame_, frame_), hz);
    // Frames of 10 ms: the middle of each burst, and of the gap after it, counted from the
    // frame where the first burst starts.
    const auto frames = [](int ms) {
        return std::size_t(std::max(ms, 0) / 10);
    };
    // With onMs 100, periodMs 300 and three bursts: period 30, on 5, off (10 + 30) / 2 = 20 and
    // span 2 * 30 + 20 = 80 frames.
    const std::size_t period = std::max<std::size_t>(1, frames(periodMs));
    const std::size_t on = frames(onMs) / 2;
    const std::size_t off = (frames(onMs) + period) / 2;
    const std::size_t span = (std::size_t(std::max(bursts, 1)) - 1) * period + off;
    // span is the furthest frame the pattern looks at, so this bound keeps every index below
    // inside the vector.
    for (std::size_t start = 0; start + span < tone.size(); ++start) {
        // Only a frame where the tone sets in can start the pattern; one in the middle of a burst
        // would shift the sampling points.
        if (!tone[start] || (start > 0 && tone[start - 1]))
            continue;
        bool repeats = true;
        for (std::size_t burst = 0; repeats && burst < std::size_t(std::max(bursts, 1)); ++burst)
            repeats = tone[start + burst * period + on] && !tone[start + burst * period + off];
        if (repeats)
            return 1000.0 * double(start * frame_) / sampleRate_;
    }
    return std::nullopt;
}

bool AudioAnalysis::isTone(std::span<const std::int16_t> frame, double hz) const
{
    const double total = energy(frame);
    // Loudness is tested first, which also keeps a zero total out of the division in toneShare().
    return total > kSilenceRms * kSilenceRms * double(frame.size())
           && toneShare(frame, hz, sampleRate_, total) > 0.5;
}
