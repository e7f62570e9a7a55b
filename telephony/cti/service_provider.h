#pragma once

#include "telephony/call_record.h"
#include "telephony/telephony_link.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One CTI service behind the CTI control: the simulated line or a real one. The control calls
// it and keeps the call bookkeeping; the provider reports what its line does, tagging each
// report with the id the control gave the call. Reports may come from inside a call on the
// provider as well as later from the event loop; the control sorts that out.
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

    // The one place where providers are named: the provider that a TESSALINE_CTI value
    // names, or null when the value is unknown or malformed, and *error then says why.
    static std::unique_ptr<ServiceProvider> fromSetting(const QString &setting, QString *error);
    // A factory for a setting that was checked once: it makes a provider per open, or none
    // when the setting was refused (*error says why).
    static Factory factoryFor(const QString &setting, QString *error);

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
};
