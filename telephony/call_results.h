#pragma once

#include "telephony/call_record.h"
#include "telephony/telephony_link.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The bookkeeping behind the call records: the control tells it what it learns of the one
// call on the line, with the moment it learnt it, and it hands a finished CallRecord to the
// sink when the call is over. Knows nothing of the cycle: a Stop is told to it by the window.
class CallResults
{
public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const CallRecord &)>;

    void setSink(Sink sink) { sink_ = std::move(sink); }

    void dialled(const std::string &number,
                 std::chrono::system_clock::time_point wall,
                 Clock::time_point at);
    void reached(CallPhase phase, Clock::time_point at);
    void dropRequested(Clock::time_point at);
    // The user's Stop: a call not yet being hung up ends as stopped.
    void stopRequested();
    // The service confirmed the end of the call; `notAnswered` when it says the far end never
    // answered (a ring that timed out).
    void finished(const std::string &reason, Clock::time_point at, bool notAnswered = false);
    // We let go of the call without waiting for its end: a new dial, a close, a lost service.
    void released(const std::string &reason, Clock::time_point at);

    bool callInProgress() const { return call_.has_value(); }

private:
    struct Call
    {
        CallRecord record;
        Clock::time_point dialledAt;
        std::optional<Clock::time_point> answeredAt;
        std::optional<Clock::time_point> droppedAt;
        bool answeredAtDrop = false;
        bool stopped = false;
    };

    void end(CallOutcome outcome, const std::string &reason, Clock::time_point at);

    std::optional<Call> call_;
    Sink sink_;
};
