#pragma once

#include <cstdint>
#include <string>

// The program's view of the CTI control: the operations the redial cycle and the service
// connection call, and the four notifications the control raises on the UI thread.
// Implemented by the CTI control (CtiControl) and by test fakes.
class TelephonyLink
{
public:
    // Receives the control's notifications. The window routes them: call progress and call
    // end to the redial cycle, service stop to the service connection.
    class Listener
    {
    public:
        virtual void CallProgress() = 0;
        virtual void CallEnded() = 0;
        virtual void CallCleared(const std::string &reason) = 0;
        virtual void ServiceStopped(const std::string &reason) = 0;
        virtual ~Listener() = default;
    };

    // CallState() value that means a call is up; the only one the cycle looks at.
    static constexpr std::int32_t CallConnected = 3;

    virtual ~TelephonyLink() = default;

    virtual bool OpenService(std::int32_t mode) = 0;
    virtual bool Login() = 0;
    virtual void MakeCall(const std::string &number) = 0;
    virtual void DropCall() = 0;
    virtual std::int32_t CallState() = 0;
    virtual void Logout() = 0;
    virtual void CloseService() = 0;

    // The listener may be null; notifications are then dropped.
    void SetListener(Listener *listener) { listener_ = listener; }

protected:
    Listener *listener() const { return listener_; }

private:
    Listener *listener_ = nullptr;
};
