#pragma once

#include <optional>

// The estimated listening quality (MOS, 1 to 4.5) of a call from what its media statistics
// say, by the simplified E-model that VoIP monitors use: the round trip, the jitter and the
// loss lower the transmission rating R, and R maps to MOS. Lets the calls of one test be
// compared at a glance; it is an estimate, not a measurement of speech.
class MosEstimate
{
public:
    // rtt and jitter in milliseconds, loss in percent. Negative figures count as 0 (a
    // duplicate can make a loss count negative); empty when a figure is not a number.
    static std::optional<double> fromStatistics(double rttMs, double jitterMs, double lossPct);
    // The transmission rating R to MOS: 1 below R = 0, 4.5 at most.
    static double fromRating(double r);
};
