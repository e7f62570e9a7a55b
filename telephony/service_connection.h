#pragma once

#include "engine/redial_cycle.h"
#include "engine/window_services.h"
#include "telephony/telephony_link.h"

// Opens the CTI service and logs in when the window first comes up, tears the connection down
// whenever the window closes, and ends the program when the service goes away. Holds no state
// of its own; the window calls it, and routes the control's ServiceStopped notification to it.
class ServiceConnection
{
public:
    ServiceConnection(RedialCycle &cycle, TelephonyLink &link, WindowServices &window);

    void ConnectService();
    void CloseSequence();
    void OnServiceStopped();

private:
    void fail(const char *message);

    RedialCycle &cycle_;
    TelephonyLink &link_;
    WindowServices &window_;
};
