#pragma once

#include <cstdint>

// The window's one-shot millisecond timer. Each expiry runs RedialCycle::TimerStep() on the
// UI thread. Implemented by QtCycleTimer and by test fakes.
class CycleTimer
{
public:
    virtual ~CycleTimer() = default;

    // Starts a fresh count, replacing any pending expiry.
    virtual void Arm(std::int32_t ms) = 0;
    virtual void Cancel() = 0;
};
