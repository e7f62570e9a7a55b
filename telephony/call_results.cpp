/*
 * Collects what is learnt about the current call in call_ and about released ones in held_, and
 * passes finished records to the sink through end(). dialled() opens a call, and the reports that
 * follow fill it in. It leaves either through finished(), or through released() into held_, where
 * a late end, an expiry, a full list or giveUpHeld() takes it out. hungUpForDuration() has an
 * effect only after dropRequested() and before the call leaves call_.
 */
#include "call_results.h"
#include "mos_estimate.h"

#include <algorithm>
#include <cmath>

namespace {

double msBetween(CallResults::Clock::time_point from, CallResults::Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

void CallResults::dialled(CallId id,
                          const std::string &number,
                          std::chrono::system_clock::time_point wall,
                          Clock::time_point at)
{
    // Overwrites call_ without reporting what was in it, so an earlier call has to go through
    // finished() or released() first.
    call_ = Call{};
    call_->id = id;
    call_->record.dial = id;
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
        // Audio that came before the answer (early media) is there from the first moment.
        if (call_->audioAt) {
            r.audio = true;
            r.firstAudioMs = 0.0;
        }
    }
}

// The pointer is good only until call_ or held_ next changes.
CallResults::Call *CallResults::find(CallId id)
{
    if (call_ && call_->id == id)
        return &*call_;
    const auto held
        = std::find_if(held_.begin(), held_.end(), [id](const Call &c) { return c.id == id; });
    return held == held_.end() ? nullptr : &*held;
}

void CallResults::audioArrived(CallId id, Clock::time_point at)
{
    Call *call = find(id);
    if (!call || call->audioAt)
        return;
    call->audioAt = at;
    // Before the answer just the moment is kept; reached() turns it into a first audio time of
    // zero once the call connects.
    if (call->answeredAt) {
        call->record.audio = true;
        call->record.firstAudioMs = msBetween(*call->answeredAt, at);
    }
}

void CallResults::mediaReported(CallId id, const MediaStats &stats)
{
    Call *call = find(id);
    if (!call)
        return;
    CallRecord &r = call->record;
    r.media = withinRange(stats);
    const MediaStats &media = r.media;
    // Without a count we can use, the report leaves it open whether audio came; a count of
    // none said earlier no longer stands either.
    call->countUnknown = !media.rxPackets;
    if (call->countUnknown && r.audio == false)
        r.audio.reset();
    // A positive count proves audio, but a zero one is believed only while nothing is known: it
    // does not take back audio that audioArrived() already saw.
    if (media.rxPackets && (*media.rxPackets > 0 || !r.audio))
        r.audio = *media.rxPackets > 0;
    // Nothing received has no quality to estimate. A round trip the service has not measured
    // yet (it needs a report each way) counts as none: on a short call the jitter and the
    // loss are all there is.
    r.mos.reset();
    // A missing count does not prevent the estimate; only a reported zero does.
    if (media.jitterMs && media.lossPct && media.rxPackets.value_or(1) > 0)
        r.mos
            = MosEstimate::fromStatistics(media.rttMs.value_or(0), *media.jitterMs, *media.lossPct);
}

void CallResults::voiceReported(CallId id, const VoiceCheck &check)
{
    Call *call = find(id);
    if (!call)
        return;
    const auto within = [](std::optional<double> ms) {
        return ms && std::isfinite(*ms) && *ms >= 0 ? ms : std::nullopt;
    };
    VoiceCheck &v = call->record.voiceCheck;
    v = check;
    v.voiceMs = v.voice == true ? within(v.voiceMs) : std::nullopt;
    v.echoMs = v.echo == true ? within(v.echoMs) : std::nullopt;
}

void CallResults::dropRequested(Clock::time_point at)
{
    // The first request counts: a repeat must not move the start of the hang-up time or the
    // answered state noted below.
    if (!call_ || call_->droppedAt)
        return;
    call_->droppedAt = at;
    call_->hangup = Hangup::Halt;
    // Noted now because an answer may still cross with the hang-up. If Connected arrives after the
    // drop, answeredAt is set, yet a hang-up for duration still ends as not answered.
    call_->answeredAtDrop = call_->answeredAt.has_value();
}

void CallResults::hungUpForDuration()
{
    if (call_ && call_->hangup == Hangup::Halt)
        call_->hangup = Hangup::Duration;
}

CallOutcome CallResults::outcomeOfHangup(const Call &call)
{
    if (call.hangup == Hangup::Duration)
        return call.answeredAtDrop ? CallOutcome::Answered : CallOutcome::NotAnswered;
    // Also the result for a call released without any hang-up request.
    return CallOutcome::Stopped;
}

void CallResults::finished(CallId id,
                           const std::string &reason,
                           Clock::time_point at,
                           bool notAnswered)
{
    if (call_ && call_->id == id) {
        Call call = std::move(*call_);
        // Emptied before end() calls the sink, so that a sink asking callInProgress() no longer
        // finds this call.
        call_.reset();
        if (call.hangup == Hangup::None)
            call.record.outcome = call.answeredAt ? CallOutcome::FarEndEnded
                                  : notAnswered   ? CallOutcome::NotAnswered
                                                  : CallOutcome::Failed;
        else
            call.record.outcome = outcomeOfHangup(call);
        end(std::move(call), reason, at);
        return;
    }
    const auto held
        = std::find_if(held_.begin(), held_.end(), [id](const Call &c) { return c.id == id; });
    if (held == held_.end())
        return;
    // The outcome was settled in released() and stays; the late end adds the service's reason and
    // the times, and notAnswered plays no part.
    Call call = std::move(*held);
    held_.erase(held);
    end(std::move(call), reason, at);
}

void CallResults::released(const std::string &reason, bool hungUp, Clock::time_point at)
{
    if (!call_)
        return;
    // Keeps the earlier moment when a hang-up had already been asked for.
    if (hungUp)
        dropRequested(at);
    Call call = std::move(*call_);
    call_.reset();
    call.record.outcome = outcomeOfHangup(call);
    call.record.reason = reason;
    call.releasedAt = at;
    if (held_.size() >= kMaxHeld) {
        Call oldest = std::move(held_.front());
        held_.erase(held_.begin());
        // A copy, since end() takes the call by value: a reference into the record would be left
        // pointing at a moved-from string.
        const std::string oldestReason = oldest.record.reason;
        end(std::move(oldest), oldestReason, std::nullopt);
    }
    held_.push_back(std::move(call));
}

void CallResults::expire(Clock::time_point now)
{
    // Looking at the front is enough: calls are held in order of release and share one hold time.
    // One released at 100 s with a hold of 60 s goes at 160 s.
    while (!held_.empty() && held_.front().releasedAt + holdForEnd_ <= now) {
        Call call = std::move(held_.front());
        held_.erase(held_.begin());
        const std::string reason = call.record.reason;
        end(std::move(call), reason, std::nullopt);
    }
}

void CallResults::giveUpHeld()
{
    // Moved to a local list first, so that a sink which causes another call to be held does not
    // disturb the loop.
    std::vector<Call> calls = std::move(held_);
    held_.clear();
    for (Call &call : calls) {
        const std::string reason = call.record.reason;
        end(std::move(call), reason, std::nullopt);
    }
}

std::optional<CallResults::Clock::time_point> CallResults::nextExpiry() const
{
    if (held_.empty())
        return std::nullopt;
    return held_.front().releasedAt + holdForEnd_;
}

// `at`: the confirmed end; empty when it is not known, and so neither is how long the call
// talked or took to hang up.
void CallResults::end(Call call, const std::string &reason, std::optional<Clock::time_point> at)
{
    call.record.reason = reason;
    // Early media or packet counts may have filled these in, but they describe answered calls
    // only.
    if (!call.answeredAt) {
        call.record.audio.reset();
        call.record.firstAudioMs.reset();
        call.record.voiceCheck = {};
    } else if (!call.record.audio && audioReported_ && !call.countUnknown) {
        call.record.audio = false;
    }
    // Talk time runs to the confirmed end and so includes the hang-up: answered at 5000 ms,
    // dropped at 30000 and ended at 30120 gives a talk time of 25120 and a hang-up time of 120.
    if (at && call.answeredAt)
        call.record.talkMs = msBetween(*call.answeredAt, *at);
    if (at && call.droppedAt)
        call.record.hangupMs = msBetween(*call.droppedAt, *at);
    if (sink_)
        sink_(call.record);
}
