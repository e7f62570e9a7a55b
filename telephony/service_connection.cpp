/*
 * Joins the connection's life to the window's: a failed open, login or service ends in an error
 * message and a closed window, and closing stops the redial cycle before the link.
 */
#include "service_connection.h"

ServiceConnection::ServiceConnection(RedialCycle &cycle,
                                     TelephonyLink &link,
                                     WindowServices &window)
    : cycle_(cycle)
    , link_(link)
    , window_(window)
{
}

void ServiceConnection::ConnectService()
{
    if (!link_.OpenService(1)) {
        fail("Failed to open CTI service.");
        return;
    }
    // A failed login leaves CloseService to the close sequence of the closing window.
    if (!link_.Login())
        fail("Failed to login to CTI service.");
}

void ServiceConnection::CloseSequence()
{
    cycle_.HaltCycle();
    link_.Logout();
    link_.CloseService();
}

void ServiceConnection::OnServiceStopped()
{
    // A false answer ends the handling, with no teardown and no message.
    if (!cycle_.MarkServiceStopped())
        return;
    // The window that fail closes runs CloseSequence as well, so the link gets both calls again.
    link_.Logout();
    link_.CloseService();
    fail("CTI service stopped");
}

void ServiceConnection::fail(const char *message)
{
    window_.ShowMessage(message, WindowServices::Icon::Error);
    window_.CloseWindow();
}
