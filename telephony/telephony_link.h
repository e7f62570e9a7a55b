#pragma once

#include <cstdint>
#include <string>

// What the control's CallState() answers for the one line. The cycle looks only at Connected.
enum class CallPhase : std::int32_t {
    None = 0,      // no call dialling or up
    Dialling = 1,  // asked for, not yet ringing
    Ringing = 2,   // the far end is alerted
    Connected = 3, // answered: the call is up
};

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

    // CallState() values the cycle looks at: a call is up, and no call at all.
    static constexpr std::int32_t CallConnected = static_cast<std::int32_t>(CallPhase::Connected);
    static constexpr std::int32_t NoCall = static_cast<std::int32_t>(CallPhase::None);

    virtual ~TelephonyLink() = default;

    virtual bool OpenService(std::int32_t mode) = 0;
    virtual bool Login() = 0;
    virtual void MakeCall(const std::string &number) = 0;
    virtual void DropCall() = 0;
    virtual std::int32_t CallState() = 0;
    virtual void Logout() = 0;
    virtual void CloseService() = 0;

    // The listener may be null; notifications are then dropped.
    void setListener(Listener *listener) { listener_ = listener; }

protected:
    Listener *listener() const { return listener_; }

private:
    Listener *listener_ = nullptr;
};
