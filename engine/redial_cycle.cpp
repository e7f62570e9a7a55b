/*
 * Runs the redial loop as a state machine moved on by timer expiries, call events and start or
 * stop requests. From standby it dials, waits for an answer, lets the call last its time, drops it
 * and returns to standby. Each waiting state has the one timer armed, so the loop goes on even if
 * the line reports nothing.
 */
#include "redial_cycle.h"
#include "read_number.h"

namespace {

const char *statusText(CycleState state)
{
    switch (state) {
    case StateIdle:
        return "Idle";
    case StateWaitingForStart:
        return "Waiting for starting call";
    case StateCalling:
        return "Calling";
    case StateWaitingForDisconnect:
        return "Waiting for disconnection";
    case StateStandby:
        return "Standby";
    default:
        return "CTI service stopped.";
    }
}

} // namespace

RedialCycle::RedialCycle(TelephonyLink &link, WindowServices &window, CycleTimer &timer)
    : link_(link)
    , window_(window)
    , timer_(timer)
{
}

void RedialCycle::reset()
{
    enter(StateIdle);
}

void RedialCycle::BeginCycle()
{
    enter(StateStandby);
    // Stepping from standby dials at once, without a standby wait first.
    TimerStep();
}

void RedialCycle::HaltCycle()
{
    // Idle comes before the drop, so an end of call reported from it can't start another standby.
    enter(StateIdle);
    timer_.Cancel();
    // A dial still ringing is dropped too: answered after Stop, it would stay up unwatched.
    if (link_.CallState() != TelephonyLink::NoCall)
        link_.DropCall();
}

void RedialCycle::TimerStep()
{
    timer_.Cancel();
    switch (state_) {
    case StateWaitingForStart:
    case StateCalling:
        link_.DropCall();
        enter(StateWaitingForDisconnect);
        armWith(WindowServices::Field::Text2);
        break;
    case StateWaitingForDisconnect:
        enter(StateStandby);
        armWith(WindowServices::Field::Text3);
        break;
    case StateStandby:
        link_.MakeCall(window_.FieldText(WindowServices::Field::Text1));
        enter(StateWaitingForStart);
        armWith(WindowServices::Field::Text2);
        break;
    default: // idle, stopped: the timer stays off
        break;
    }
}

void RedialCycle::OnCallProgress()
{
    const std::int32_t callState = link_.CallState();
    // Further progress reports during a call are ignored and don't lengthen it.
    if (state_ != StateWaitingForStart || callState != TelephonyLink::CallConnected)
        return;
    timer_.Cancel();
    enter(StateCalling);
    armWith(WindowServices::Field::Text2);
}

void RedialCycle::OnCallEnded()
{
    // Relies on the order of the enum values.
    if (state_ < StateWaitingForStart || state_ > StateWaitingForDisconnect)
        return;
    timer_.Cancel();
    enter(StateStandby);
    armWith(WindowServices::Field::Text3);
}

bool RedialCycle::MarkServiceStopped()
{
    if (state_ > StateStandby)
        return false;
    enter(StateServiceStopped);
    timer_.Cancel();
    return true;
}

void RedialCycle::enter(CycleState state)
{
    state_ = state;
    window_.SetStatus(statusText(state));
}

void RedialCycle::armWith(WindowServices::Field field)
{
    // The field is read at each arming, so an edit counts from the next wait; "2.5" gives 2500 ms.
    timer_.Arm(DurationToMs(window_.FieldText(field)));
}
