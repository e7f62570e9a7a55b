#include "engine/redial_cycle.h"
#include "engine/read_number.h"

namespace {

const char *StatusText(CycleState state)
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

void RedialCycle::Reset()
{
    Enter(StateIdle);
}

void RedialCycle::BeginCycle()
{
    Enter(StateStandby);
    TimerStep();
}

void RedialCycle::HaltCycle()
{
    Enter(StateIdle);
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
        Enter(StateWaitingForDisconnect);
        ArmWith(WindowServices::Field::Text2);
        break;
    case StateWaitingForDisconnect:
        Enter(StateStandby);
        ArmWith(WindowServices::Field::Text3);
        break;
    case StateStandby:
        link_.MakeCall(window_.FieldText(WindowServices::Field::Text1));
        Enter(StateWaitingForStart);
        ArmWith(WindowServices::Field::Text2);
        break;
    default: // idle, stopped: the timer stays off
        break;
    }
}

void RedialCycle::OnCallProgress()
{
    const std::int32_t callState = link_.CallState();
    if (state_ != StateWaitingForStart || callState != TelephonyLink::CallConnected)
        return;
    timer_.Cancel();
    Enter(StateCalling);
    ArmWith(WindowServices::Field::Text2);
}

void RedialCycle::OnCallEnded()
{
    if (state_ < StateWaitingForStart || state_ > StateWaitingForDisconnect)
        return;
    timer_.Cancel();
    Enter(StateStandby);
    ArmWith(WindowServices::Field::Text3);
}

bool RedialCycle::MarkServiceStopped()
{
    if (state_ > StateStandby)
        return false;
    Enter(StateServiceStopped);
    timer_.Cancel();
    return true;
}

void RedialCycle::Enter(CycleState state)
{
    state_ = state;
    window_.SetStatus(StatusText(state));
}

void RedialCycle::ArmWith(WindowServices::Field field)
{
    timer_.Arm(DurationToMs(window_.FieldText(field)));
}
