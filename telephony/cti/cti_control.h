#pragma once

#include "call_results.h"
#include "service_provider.h"
#include "telephony_link.h"
#include "work_queue.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

// The eight settings the CTI control is placed with. The control keeps them and gives them no
// meaning: they are there because the control has always been placed with them.
struct CtiStoredSettings
{
    QString text1;
    QString text2;
    int number1 = 1;
    int number2 = 2;
    int number3 = 0;
    QString text3;
    QString text4;
    QString text5;
};

// The CTI control that the window hosts as ACTFrontCtl1. Its owner hands it the service it
// reaches, as a factory that makes a fresh provider at each OpenService. It keeps the one
// line's bookkeeping: the current call, its CallState (a CallPhase), and which of the
// service's reports still concern it. Notifications go to the TelephonyLink listener, always
// from the event loop, never from inside an operation: a provider's wait runs the event loop,
// and what the service reports meanwhile is held until the operation is over. A call it lets
// go of concerns the cycle no more, but the service's report of its end still completes the
// call's record.
class CtiControl : public QObject, public TelephonyLink
{
    Q_OBJECT

public:
    explicit CtiControl(ServiceProvider::Factory factory,
                        const CtiStoredSettings &settings = {},
                        QObject *parent = nullptr);
    ~CtiControl() override;

    bool OpenService(std::int32_t mode) override;
    bool Login() override;
    void MakeCall(const std::string &number) override;
    void DropCall() override;
    std::int32_t CallState() override;
    void Logout() override;
    void CloseService() override;

    // How long the cycle keeps an answered call up: the window tells it at Start, and the
    // service may bound by it what it would leave on the line should we be gone.
    void setCallDuration(std::int32_t ms);

    // What each call did, learnt as the control follows it.
    CallResults &callResults() { return results_; }

    const CtiStoredSettings &storedSettings() const { return settings_; }
    bool loggedIn() const { return loggedIn_; }

private:
    void releaseCall(const char *why);
    void armHoldBound();
    void finishReleased(ServiceProvider::CallId id,
                        const QString &reason,
                        CallResults::Clock::time_point at);
    void onCallStateChanged(ServiceProvider::CallId id, CallPhase phase);
    void
    onCallFinished(ServiceProvider::CallId id, const QString &reason, ServiceProvider::CallEnd end);
    void onServiceLost(const QString &reason);
    void onAudioArrived(ServiceProvider::CallId id);
    void onMediaReported(ServiceProvider::CallId id, const MediaStats &stats);
    void onVoiceReported(ServiceProvider::CallId id, const VoiceCheck &check);
    template<typename F>
    void forCall(ServiceProvider::CallId id, F &&apply);
    template<typename F>
    void later(F &&deliver);
    void deliverHeld();

    // An operation in progress, for as long as it lives.
    using Operation = WorkQueue::Busy;

    ServiceProvider::Factory factory_;
    CtiStoredSettings settings_;
    std::unique_ptr<ServiceProvider> provider_;
    bool loggedIn_ = false;
    bool serviceLost_ = false;
    // Reports are delivered later; a bump of the session drops those of a closed service.
    quint64 session_ = 0;
    std::int32_t callDurationMs_ = 0; // 0: not told
    ServiceProvider::CallId lastCall_ = 0;
    ServiceProvider::CallId currentCall_ = 0; // 0: no call dialling or up
    bool dropRequested_ = false;
    CallPhase phase_ = CallPhase::None;
    CallResults results_;
    QTimer holdBound_; // runs out when a released call has waited long enough for its end
    // Operations in progress, nested ones included, and the reports held until they are over.
    WorkQueue operations_;
};
