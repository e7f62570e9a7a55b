#pragma once

#include "call_record.h"

#include <optional>

// The media figures a service counts for the audio from the far end, as it gives them: packets
// received and lost, and the jitter and round trip in a time unit of its own. stats() turns
// them into a call's MediaStats: the one place for the loss formula and the units.
struct MediaCounts
{
    enum class Unit { Seconds, Microseconds };

    double received = 0;
    // Expected and not received; a negative count is duplicates, so nothing was lost.
    double lost = 0;
    std::optional<double> jitter; // none: not given
    double rtt = 0;               // 0 until a report has gone each way
    Unit unit = Unit::Seconds;    // of the jitter and the round trip

    // The share lost of what was expected (what came and what did not), when both counts are
    // ones a line can give; the jitter once a packet came; the round trip once measured; each
    // figure no line can give taken as not reported (withinRange()).
    MediaStats stats() const;
};
