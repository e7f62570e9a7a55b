/*
 * Turns a service's raw audio counts into a call's statistics, leaving a figure empty where its
 * inputs give no ground for it.
 */
#include "media_counts.h"

#include <algorithm>
#include <cstdint>

namespace {

double milliseconds(double value, MediaCounts::Unit unit)
{
    return unit == MediaCounts::Unit::Seconds ? value * 1000 : value / 1000;
}

} // namespace

MediaStats MediaCounts::stats() const
{
    MediaStats media;
    media.rxPackets = packetCount(received);
    // With 95 received and 5 lost, the share is 5 * 100 / 100 = 5 percent; a sum of zero would
    // divide by zero.
    const std::optional<std::uint64_t> lostPackets = packetCount(std::max(lost, 0.0));
    if (media.rxPackets && lostPackets && *media.rxPackets + *lostPackets > 0)
        media.lossPct = static_cast<double>(*lostPackets) * 100
                        / static_cast<double>(*media.rxPackets + *lostPackets);
    if (jitter && received > 0)
        media.jitterMs = milliseconds(*jitter, unit);
    if (rtt > 0)
        media.rttMs = milliseconds(rtt, unit);
    return withinRange(media);
}
