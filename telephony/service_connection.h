#pragma once

#include "redial_cycle.h"
#include "telephony_link.h"
#include "window_services.h"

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
