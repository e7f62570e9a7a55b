#pragma once

#include <cstdint>
#include <optional>
#include <span>

// What a call's audio held, read from its 16-bit mono samples in frames of 10 ms: when it
// first carried sound above silence, and when a tone of a given pitch first came in it (a
// probe that we sent, coming back). Times are in milliseconds from the first sample, to within
// a frame.
class AudioAnalysis
{
public:
    explicit AudioAnalysis(int sampleRate);

    // The start of the first frame louder than silence (comfort noise stays below it).
    std::optional<double> firstSoundMs(std::span<const std::int16_t> samples) const;
    // The start of the first frame loud enough whose sound is mostly a tone of `hz`.
    std::optional<double> firstToneMs(std::span<const std::int16_t> samples, double hz) const;
    // The start of the first of `bursts` bursts of a tone of `hz` in a row, each `onMs` long and
    // `periodMs` after the one before, with no tone halfway between them: a signal of ours
    // coming back, told apart from a far end that plays a steady tone of the same pitch (a test
    // line's milliwatt). The whole pattern must be there.
    std::optional<double> firstBurstsMs(
        std::span<const std::int16_t> samples, double hz, int onMs, int periodMs, int bursts) const;

    // Below this a frame is silence: -45 dBFS, which speech and probes are well above and
    // comfort noise (-60 dBFS and under) well below.
    static constexpr double kSilenceRms = 32768.0 * 0.0056;

private:
    bool isTone(std::span<const std::int16_t> frame, double hz) const;

    int sampleRate_;
    std::size_t frame_;
};
