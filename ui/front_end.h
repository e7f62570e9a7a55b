#pragma once

#include "call_record.h"
#include "window_services.h"

// A front end of the program: the window, or a headless run. It is the redial cycle's and the
// service connection's WindowServices, and CycleHost tells it what else it may show. Its
// CloseWindow() asks the host for the close (CycleHost::close()), and ends the program once
// that has run.
class FrontEnd : public WindowServices
{
public:
    // Start passed its check and is about to begin the cycle (true); Stop has halted it (false).
    virtual void setFieldsLocked(bool locked) = 0;
    // The tally, or what the call log says of the rows it cannot take, has changed.
    virtual void tallyChanged() = 0;
    // A finished call, once the tally and the call log have it.
    virtual void callKept(const CallRecord &record) = 0;
};
