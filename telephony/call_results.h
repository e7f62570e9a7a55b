#pragma once

#include "call_record.h"
#include "telephony_link.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The bookkeeping behind the call records: the control tells it what it learns of its calls,
// with the moment it learnt it, and it hands a finished CallRecord to the sink once a call's
// outcome and times are known. Knows nothing of the cycle: the one hang-up that the cycle
// makes because the call duration ran out is told to it by the window.
//
// A call the control lets go of before its end is confirmed (a new dial, a close, a lost
// service) is held until the service reports that end, which gives its talk and hang-up
// times; should the report not come within holdForEnd(), or should the holder give up on them
// (close), it is handed over with those times empty rather than measured to the moment we let
// go, which would be too short.
class CallResults
{
public:
    using Clock = std::chrono::steady_clock;
    using CallId = std::uint64_t;
    using Sink = std::function<void(const CallRecord &)>;

    // Held calls beyond this many are handed over at once, oldest first, so that a service
    // that never reports the ends of released calls costs no more than this.
    static constexpr std::size_t kMaxHeld = 1000;

    void setSink(Sink sink) { sink_ = std::move(sink); }
    void setHoldForEnd(std::chrono::milliseconds hold) { holdForEnd_ = hold; }
    std::chrono::milliseconds holdForEnd() const { return holdForEnd_; }

    void dialled(CallId id,
                 const std::string &number,
                 std::chrono::system_clock::time_point wall,
                 Clock::time_point at);
    // The current call reached a phase; only the first report of each phase counts.
    void reached(CallPhase phase, Clock::time_point at);
    // Whether the service says when audio from the far end arrives: then an answered call it
    // said nothing of had none. Otherwise only its statistics tell.
    void setAudioReported(bool reported) { audioReported_ = reported; }
    // Audio from the far end reached us on call `id` (the current one or one we let go of).
    void audioArrived(CallId id, Clock::time_point at);
    // The service's latest media statistics of call `id`; they replace any earlier ones. A
    // figure no line can give is taken as not reported (withinRange).
    void mediaReported(CallId id, const MediaStats &stats);
    // What the far end's audio of call `id` carried; replaces any earlier report. A time
    // that is negative or not finite, or one without its yes, is taken as not reported.
    void voiceReported(CallId id, const VoiceCheck &check);
    // We asked the service to hang up the current call.
    void dropRequested(Clock::time_point at);
    // That hang-up was the cycle's own, made because the call duration ran out: the one that
    // ends a call as answered (or not answered). Any other hang-up cuts the call short, and it
    // ends as stopped.
    void hungUpForDuration();
    // The service reports the end of a call: the current one, or one we let go of.
    // `notAnswered`: the service says the far end never answered (a ring that timed out).
    void
    finished(CallId id, const std::string &reason, Clock::time_point at, bool notAnswered = false);
    // We let go of the current call without its confirmed end, for `reason` (in our words:
    // the call's reason should its end never be reported). `hungUp`: we asked the service to
    // end it as we let go.
    void released(const std::string &reason, bool hungUp, Clock::time_point at);
    // Hands over the held calls whose wait for their end is over at `now`.
    void expire(Clock::time_point now);
    // Hands over every held call: no end will be reported any more.
    void giveUpHeld();
    // When the next held call's wait runs out; empty when none is held.
    std::optional<Clock::time_point> nextExpiry() const;

    bool callInProgress() const { return call_.has_value(); }
    std::size_t held() const { return held_.size(); }

private:
    enum class Hangup { None, Halt, Duration };

    struct Call
    {
        CallId id = 0;
        CallRecord record;
        Clock::time_point dialledAt;
        std::optional<Clock::time_point> answeredAt;
        std::optional<Clock::time_point> droppedAt;
        std::optional<Clock::time_point> audioAt; // before the answer: early media
        Hangup hangup = Hangup::None;
        bool answeredAtDrop = false;
        // The latest statistics gave no packet count we can use: then not even a service that
        // says when audio arrives proves by its silence that none did.
        bool countUnknown = false;
        Clock::time_point releasedAt; // held calls only
    };

    static CallOutcome outcomeOfHangup(const Call &call);
    Call *find(CallId id);
    void end(Call call, const std::string &reason, std::optional<Clock::time_point> at);

    std::optional<Call> call_;
    std::vector<Call> held_; // in the order they were let go of
    std::chrono::milliseconds holdForEnd_ = std::chrono::seconds(60);
    bool audioReported_ = false;
    Sink sink_;
};
