#pragma once

#include "call_record.h"
#include "telephony_link.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One CTI service behind the CTI control: the simulated line or a real one. The control calls
// it and keeps the call bookkeeping; the provider reports what its line does, tagging each
// report with the id the control gave the call. Reports may come from inside a call on the
// provider as well as later from the event loop; the control sorts that out.
//
// What every provider keeps to, whatever its wire (the contract suite holds each to it):
// - Exactly one callFinished per call id while the service is open: a call that is refused,
//   fails, is ended by the far end, is hung up by us, or is replaced by the next dial (the
//   control hangs it up first) is reported finished once, and nothing about it follows.
// - A hangup of an id that is unknown or already finished does nothing: no request goes out
//   and nothing is reported.
// - A hangup asked for before the service has shown the call (its id on the wire not known
//   yet) is carried out as soon as it shows; the call's callFinished comes when the service
//   confirms the end, never at the moment of asking.
// - A number the provider will not send is refused at once: callFinished with "Invalid
//   number", and nothing goes out.
// - A lost connection ends every call once: serviceLost is emitted once, and nothing follows
//   it, no callFinished for the calls that were live (the loss ended them) nor a second loss.
//   Our own logout and close are no loss; logout gives the calls it hangs up a bounded wait
//   for their ends, and what is still unconfirmed at close gets no callFinished.
// - What the reports mean for the call's record: callStateChanged(Ringing) marks when the far
//   end was alerted (ring time), callStateChanged(Connected) when it answered (answer time),
//   and callFinished when the service reported the end (the end of talk time, and of our
//   hang-up when we asked for one). `reason` is the service's own words for the end, and
//   CallEnd::NotAnswered says the service gave up ringing. A phase is reported once per call,
//   in order; a provider that never learns of ringing skips it.
class ServiceProvider : public QObject
{
    Q_OBJECT

public:
    using CallId = quint64;
    // How a call ended, where the service tells more than its words: a ring that timed out
    // is a call the far end never answered.
    enum class CallEnd { Ended, NotAnswered };
    // Makes a fresh provider for each OpenService; null when there is none to be had.
    using Factory = std::function<std::unique_ptr<ServiceProvider>()>;

    virtual bool open() = 0;
    virtual bool login() = 0;
    // Starts call `id`. The control has released any earlier call.
    virtual void dial(CallId id, const QString &number) = 0;
    // Ends call `id` if it is still dialling or up, and never another call.
    virtual void hangup(CallId id) = 0;
    virtual void logout() = 0;
    virtual void close() = 0;
    // How long the cycle keeps an answered call up before it hangs up: a provider may bound
    // by it what would be left on the line should we be gone.
    virtual void expectCallDuration(qint64 /*ms*/) {}
    // Whether audioArrived comes for every call whose far end sends audio, so that an answered
    // call without it had none. A provider that cannot tell says so by mediaReported's packet
    // count alone, or not at all.
    virtual bool reportsAudio() const { return false; }

protected:
    // Tells `phase` of call `id` when it comes after `reached`, the phase told last, which it
    // then becomes: each phase is told once and in order, however often or late the service
    // repeats one.
    void reportPhase(CallId id, CallPhase &reached, CallPhase phase)
    {
        if (phase <= reached)
            return;
        reached = phase;
        emit callStateChanged(id, phase);
    }

signals:
    void callStateChanged(ServiceProvider::CallId id, CallPhase phase);
    // The call is over, for whatever reason; `reason` says it in the service's words.
    void callFinished(ServiceProvider::CallId id,
                      const QString &reason,
                      ServiceProvider::CallEnd end = ServiceProvider::CallEnd::Ended);
    void serviceLost(const QString &reason);
    // The first audio (RTP) from the far end of call `id` arrived, now.
    void audioArrived(ServiceProvider::CallId id);
    // The service's latest statistics of the audio from the far end of call `id`; a figure it
    // does not give is empty. Comes before the call's callFinished, or not at all.
    void mediaReported(ServiceProvider::CallId id, const MediaStats &stats);
    // What the far end's audio of call `id` carried (sound, our probe coming back), with its
    // times from the answer; a figure the service cannot tell is empty. Comes before the
    // call's callFinished, or not at all.
    void voiceReported(ServiceProvider::CallId id, const VoiceCheck &check);
};
