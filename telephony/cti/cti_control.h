#pragma once

#include "telephony/cti/service_provider.h"
#include "telephony/telephony_link.h"

#include <QObject>
#include <QString>

#include <memory>

// The eight settings the CTI control is placed with. The control keeps them and gives them no
// meaning.
struct CtiStoredSettings
{
    QString text1, text2;
    int number1 = 1, number2 = 2, number3 = 0;
    QString text3, text4, text5;
};

// The CTI control that the window hosts as ACTFrontCtl1. It reaches the CTI service named by
// TESSALINE_CTI (the built-in simulator when unset) and keeps the one line's bookkeeping: the
// current call, its CallState (0 no call, 1 dialling, 2 ringing, 3 connected), and which of the
// service's reports still concern it. Notifications are raised on the event loop, never from
// inside an operation, as Qt signals and to the TelephonyLink listener.
class CtiControl : public QObject, public TelephonyLink
{
    Q_OBJECT

public:
    explicit CtiControl(const CtiStoredSettings &settings = {}, QObject *parent = nullptr);
    ~CtiControl() override;

    bool OpenService(std::int32_t mode) override;
    bool Login() override;
    void MakeCall(const std::string &number) override;
    void DropCall() override;
    std::int32_t CallState() override;
    void Logout() override;
    void CloseService() override;

    const CtiStoredSettings &storedSettings() const { return settings_; }
    bool loggedIn() const { return loggedIn_; }

signals:
    void CallProgress();
    void CallEnded();
    void CallCleared(const QString &reason);
    void ServiceStopped(const QString &reason);

private:
    void ReleaseCall();
    void OnCallStateChanged(ServiceProvider::CallId id, int state);
    void OnCallFinished(ServiceProvider::CallId id, const QString &reason);
    void OnServiceLost(const QString &reason);
    template<typename F>
    void Later(F &&deliver);

    CtiStoredSettings settings_;
    std::unique_ptr<ServiceProvider> provider_;
    bool loggedIn_ = false;
    bool serviceLost_ = false;
    // Reports are delivered later; a bump of the session drops those of a closed service.
    quint64 session_ = 0;
    ServiceProvider::CallId lastCall_ = 0;
    ServiceProvider::CallId currentCall_ = 0; // 0: no call dialling or up
    bool dropRequested_ = false;
    int callState_ = 0;
};
