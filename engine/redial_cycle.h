#pragma once

#include "cycle_timer.h"
#include "telephony_link.h"
#include "window_services.h"

#include <cstdint>

using CycleState = std::int16_t;

inline constexpr CycleState StateIdle = 0;
inline constexpr CycleState StateWaitingForStart = 1;
inline constexpr CycleState StateCalling = 2;
inline constexpr CycleState StateWaitingForDisconnect = 3;
inline constexpr CycleState StateStandby = 4;
inline constexpr CycleState StateServiceStopped = 5;

// The redial cycle: dial, keep the call up for the call duration, hang up, wait for the call
// to end, rest for the standby delay, dial again. Owns CycleState and moves it on timer
// expiries, call notifications, Start/Stop from the window and the service connection's
// close and stop handling. Settings are read from the window's fields at each use.
class RedialCycle
{
public:
    RedialCycle(TelephonyLink &link, WindowServices &window, CycleTimer &timer);

    // The window's load: state idle, status "Idle", nothing else.
    void reset();

    void BeginCycle();
    void HaltCycle();
    void TimerStep();
    void OnCallProgress();
    void OnCallEnded();
    // False when the stop is already being handled (state 5).
    bool MarkServiceStopped();

    CycleState state() const { return state_; }

private:
    void enter(CycleState state);
    void armWith(WindowServices::Field field);

    TelephonyLink &link_;
    WindowServices &window_;
    CycleTimer &timer_;
    CycleState state_ = StateIdle;
};
