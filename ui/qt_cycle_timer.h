#pragma once

#include "engine/cycle_timer.h"

#include <QTimer>

#include <functional>

// The cycle's one-shot timer on a precise QTimer: the default coarse timer may fire up to 5 %
// early, which would cut a call short. Owned by the main window; each expiry runs the callback
// (the cycle's TimerStep) on the UI thread.
class QtCycleTimer : public CycleTimer
{
public:
    QtCycleTimer(QObject *parent, std::function<void()> onExpiry);

    void Arm(std::int32_t ms) override;
    void Cancel() override;

    QTimer &timer() { return *timer_; }
    // For measurements: called with each interval just before its count starts.
    void SetArmObserver(std::function<void(std::int32_t ms)> observer)
    {
        armObserver_ = std::move(observer);
    }

private:
    QTimer *timer_;
    std::function<void(std::int32_t)> armObserver_;
};
