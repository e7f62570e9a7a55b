/*
 * Filters out media figures that cannot be real, and words and judges how a call ended.
 * countsAsFailed() takes its verdict on answered calls from answeredFault(), so the verdict and
 * the fault shown for a call agree.
 */
#include "call_record.h"

namespace {

// Written so that NaN fails the test too.
std::optional<double> within(std::optional<double> figure, double most)
{
    if (figure && !(*figure >= 0 && *figure <= most))
        return std::nullopt;
    return figure;
}

} // namespace

std::optional<std::uint64_t> packetCount(double count)
{
    // Negated so that NaN is refused as well. The cast then drops any fraction: 12.7 becomes 12.
    if (!(count >= 0 && count <= static_cast<double>(kMaxPacketCount)))
        return std::nullopt;
    return static_cast<std::uint64_t>(count);
}

MediaStats withinRange(MediaStats stats)
{
    if (stats.rxPackets && *stats.rxPackets > kMaxPacketCount)
        stats.rxPackets.reset();
    stats.lossPct = within(stats.lossPct, 100);
    stats.jitterMs = within(stats.jitterMs, kMaxMediaDelayMs);
    stats.rttMs = within(stats.rttMs, kMaxMediaDelayMs);
    return stats;
}

const char *outcomeName(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::Answered:
        return "answered";
    case CallOutcome::FarEndEnded:
        return "ended by far end";
    case CallOutcome::NotAnswered:
        return "not answered";
    case CallOutcome::Failed:
        return "failed";
    case CallOutcome::Stopped:
        return "stopped";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

// A figure left empty is the service not telling, which is no failure.
const char *answeredFault(const CallRecord &record)
{
    if (record.outcome != CallOutcome::Answered)
        return nullptr;
    // Comparing with false matches only a "no" that is present; writing !record.audio would match
    // an empty value instead and fail calls the service said nothing about.
    if (record.audio == false)
        return "no audio";
    if (record.voiceCheck.voice == false)
        return "no voice";
    if (record.voiceCheck.echo == false)
        return "no echo";
    return nullptr;
}

bool countsAsFailed(const CallRecord &record)
{
    if (record.outcome == CallOutcome::Answered)
        return answeredFault(record) != nullptr;
    return record.outcome != CallOutcome::Stopped;
}
