#include "telephony/cti/cti_control.h"

#include <QMetaObject>

CtiControl::CtiControl(const CtiStoredSettings &settings, QObject *parent)
    : QObject(parent)
    , settings_(settings)
{
    connect(this, &CtiControl::CallProgress, this, [this] {
        if (listener())
            listener()->CallProgress();
    });
    connect(this, &CtiControl::CallEnded, this, [this] {
        if (listener())
            listener()->CallEnded();
    });
    connect(this, &CtiControl::CallCleared, this, [this](const QString &reason) {
        if (listener())
            listener()->CallCleared(reason.toStdString());
    });
    connect(this, &CtiControl::ServiceStopped, this, [this](const QString &reason) {
        if (listener())
            listener()->ServiceStopped(reason.toStdString());
    });
}

CtiControl::~CtiControl()
{
    // Whatever happens to the window, no call is left behind on the line.
    CloseService();
}

bool CtiControl::OpenService(std::int32_t)
{
    CloseService();
    QString error;
    provider_ = ServiceProvider::FromSetting(qEnvironmentVariable("TESSALINE_CTI"), &error);
    if (!provider_)
        return false;
    ++session_;
    serviceLost_ = false;
    connect(
        provider_.get(), &ServiceProvider::CallStateChanged, this, &CtiControl::OnCallStateChanged);
    connect(provider_.get(), &ServiceProvider::CallFinished, this, &CtiControl::OnCallFinished);
    connect(provider_.get(), &ServiceProvider::ServiceLost, this, &CtiControl::OnServiceLost);
    if (provider_->Open())
        return true;
    CloseService();
    return false;
}

bool CtiControl::Login()
{
    loggedIn_ = provider_ && provider_->Login();
    return loggedIn_;
}

void CtiControl::MakeCall(const std::string &number)
{
    ReleaseCall();
    currentCall_ = ++lastCall_;
    dropRequested_ = false;
    if (!provider_) {
        const ServiceProvider::CallId id = currentCall_;
        Later([this, id] { OnCallFinished(id, QStringLiteral("CTI service not open")); });
        return;
    }
    provider_->Dial(currentCall_, QString::fromStdString(number));
}

void CtiControl::DropCall()
{
    if (!provider_ || currentCall_ == 0 || dropRequested_)
        return;
    dropRequested_ = true;
    provider_->Hangup(currentCall_);
}

std::int32_t CtiControl::CallState()
{
    return callState_;
}

void CtiControl::Logout()
{
    ReleaseCall();
    if (provider_ && loggedIn_)
        provider_->Logout();
    loggedIn_ = false;
}

void CtiControl::CloseService()
{
    Logout();
    if (!provider_)
        return;
    ++session_;
    provider_->Close();
    provider_.reset();
}

// Ends the current call, if any, without a notification: whatever it does later no longer
// concerns the cycle.
void CtiControl::ReleaseCall()
{
    if (provider_ && currentCall_ != 0)
        provider_->Hangup(currentCall_);
    currentCall_ = 0;
    callState_ = 0;
}

template<typename F>
void CtiControl::Later(F &&deliver)
{
    QMetaObject::invokeMethod(
        this,
        [this, session = session_, deliver = std::forward<F>(deliver)] {
            if (session == session_)
                deliver();
        },
        Qt::QueuedConnection);
}

void CtiControl::OnCallStateChanged(ServiceProvider::CallId id, int state)
{
    Later([this, id, state] {
        if (id != currentCall_)
            return;
        callState_ = state;
        emit CallProgress();
    });
}

void CtiControl::OnCallFinished(ServiceProvider::CallId id, const QString &reason)
{
    Later([this, id, reason] {
        if (id != currentCall_)
            return;
        currentCall_ = 0;
        callState_ = 0;
        if (dropRequested_)
            emit CallEnded();
        else
            emit CallCleared(reason);
    });
}

void CtiControl::OnServiceLost(const QString &reason)
{
    Later([this, reason] {
        // A service may say goodbye in several ways (a shutdown notice, then the end of the
        // connection): it is reported once.
        if (!provider_ || serviceLost_)
            return;
        serviceLost_ = true;
        ++session_; // the call went with the line: ignore what is still queued about it
        currentCall_ = 0;
        callState_ = 0;
        emit ServiceStopped(reason);
    });
}
