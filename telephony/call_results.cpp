#include "telephony/call_results.h"

namespace {

double msBetween(CallResults::Clock::time_point from, CallResults::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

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
    return "failed";
}

void CallResults::dialled(const std::string &number,
                          std::chrono::system_clock::time_point wall,
                          Clock::time_point at)
{
    call_ = Call{};
    call_->record.number = number;
    call_->record.dialled = wall;
    call_->dialledAt = at;
}

void CallResults::reached(CallPhase phase, Clock::time_point at)
{
    if (!call_)
        return;
    CallRecord &r = call_->record;
    if (phase == CallPhase::Ringing && !r.ringMs)
        r.ringMs = msBetween(call_->dialledAt, at);
    if (phase == CallPhase::Connected && !call_->answeredAt) {
        call_->answeredAt = at;
        r.answerMs = msBetween(call_->dialledAt, at);
    }
}

void CallResults::dropRequested(Clock::time_point at)
{
    if (!call_ || call_->droppedAt)
        return;
    call_->droppedAt = at;
    call_->answeredAtDrop = call_->answeredAt.has_value();
}

void CallResults::stopRequested()
{
    if (call_ && !call_->droppedAt)
        call_->stopped = true;
}

void CallResults::finished(const std::string &reason, Clock::time_point at, bool notAnswered)
{
    if (!call_)
        return;
    if (call_->droppedAt)
        call_->record.hangupMs = msBetween(*call_->droppedAt, at);
    CallOutcome outcome = call_->answeredAt ? CallOutcome::FarEndEnded
                          : notAnswered     ? CallOutcome::NotAnswered
                                            : CallOutcome::Failed;
    if (call_->stopped)
        outcome = CallOutcome::Stopped;
    else if (call_->droppedAt)
        outcome = call_->answeredAtDrop ? CallOutcome::Answered : CallOutcome::NotAnswered;
    end(outcome, reason, at);
}

void CallResults::released(const std::string &reason, Clock::time_point at)
{
    if (!call_)
        return;
    // A call already being hung up for its duration keeps that outcome; only its confirmed
    // end is missing.
    CallOutcome outcome = CallOutcome::Stopped;
    if (call_->droppedAt && !call_->stopped)
        outcome = call_->answeredAtDrop ? CallOutcome::Answered : CallOutcome::NotAnswered;
    end(outcome, reason, at);
}

void CallResults::end(CallOutcome outcome, const std::string &reason, Clock::time_point at)
{
    Call call = std::move(*call_);
    call_.reset();
    call.record.outcome = outcome;
    call.record.reason = reason;
    if (call.answeredAt)
        call.record.talkMs = msBetween(*call.answeredAt, at);
    if (sink_)
        sink_(call.record);
}
