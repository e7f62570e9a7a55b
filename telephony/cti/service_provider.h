#pragma once

#include <QObject>
#include <QString>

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

    // The provider that a TESSALINE_CTI value names, or null when the value is unknown or
    // malformed. *error then says why.
    static std::unique_ptr<ServiceProvider> FromSetting(const QString &setting, QString *error);

    virtual bool Open() = 0;
    virtual bool Login() = 0;
    // Starts call `id`. The control has released any earlier call.
    virtual void Dial(CallId id, const QString &number) = 0;
    // Ends call `id` if it is still dialling or up.
    virtual void Hangup(CallId id) = 0;
    virtual void Logout() = 0;
    virtual void Close() = 0;

signals:
    // 1 dialling, 2 ringing, 3 connected.
    void CallStateChanged(ServiceProvider::CallId id, int state);
    // The call is over, for whatever reason; `reason` says it in the service's words.
    void CallFinished(ServiceProvider::CallId id, const QString &reason);
    void ServiceLost(const QString &reason);
};
