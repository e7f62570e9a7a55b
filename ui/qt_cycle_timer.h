#pragma once

#include "cycle_timer.h"

#include <QObject>

#include <functional>

#ifdef TESSALINE_PORTABLE_TIMER
#include <QDeadlineTimer>
class QTimer;
#else
class QSocketNotifier;
#endif

// The cycle's one-shot timer, owned by the main window; each expiry runs the callback (the
// cycle's TimerStep) on the UI thread. On Linux it counts on a timerfd watched by the event
// loop: Qt's own timers wait in whole milliseconds, so even a precise QTimer fires up to a
// millisecond late, and a coarse one may fire early and cut a call short. Elsewhere (the
// TESSALINE_PORTABLE_TIMER build) it runs on Qt's precise timer, and an expiry that comes
// before the count is over is carried on, so it is late by up to a millisecond, never early.
class QtCycleTimer : public CycleTimer
{
public:
    QtCycleTimer(QObject *parent, std::function<void()> onExpiry);
    ~QtCycleTimer() override;

    void Arm(std::int32_t ms) override;
    void Cancel() override;

    bool isActive() const { return active_; }
    std::int32_t interval() const { return interval_; }

    // For measurements: called with each interval just before its count starts.
    void setArmObserver(std::function<void(std::int32_t ms)> observer)
    {
        armObserver_ = std::move(observer);
    }

private:
#ifdef TESSALINE_PORTABLE_TIMER
    void onTimeout();

    QTimer *timer_ = nullptr;
    QDeadlineTimer deadline_;
#else
    void onReadable();
    void set(std::int64_t ns);

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
#endif
    std::function<void()> onExpiry_;
    std::function<void(std::int32_t)> armObserver_;
    bool active_ = false;
    std::int32_t interval_ = 0;
};
