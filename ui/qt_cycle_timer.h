#pragma once

#include "cycle_timer.h"

#include <QObject>

#include <functional>

#ifdef TESSALINE_PORTABLE_TIMER
#include <QDeadlineTimer>
class QTimer;
#else
#include <array>
#include <chrono>
class QSocketNotifier;
#endif

// The cycle's one-shot timer, owned by the main window; each expiry runs the callback (the
// cycle's TimerStep) on the UI thread. On Linux it counts on a timerfd watched by the event
// loop: Qt's own timers wait in whole milliseconds, so even a precise QTimer fires up to a
// millisecond late, and a coarse one may fire early and cut a call short. The timerfd is set to
// wake the loop a little ahead of the end of the count, by about as long as the loop has lately
// taken to run a wake-up, and the rest is waited out on the clock: the callback runs within a
// few microseconds of the end, never before it. Elsewhere (the TESSALINE_PORTABLE_TIMER build)
// it runs on Qt's precise timer, and an expiry that comes before the count is over is carried
// on, so it is late by up to a millisecond, never early.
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
    // For measurements: called at each expiry, just before the callback runs.
    void setExpiryObserver(std::function<void()> observer)
    {
        expiryObserver_ = std::move(observer);
    }

private:
#ifdef TESSALINE_PORTABLE_TIMER
    void onTimeout();

    QTimer *timer_ = nullptr;
    QDeadlineTimer deadline_;
#else
    using Clock = std::chrono::steady_clock;

    void onReadable();
    void set(Clock::time_point wakeAt);
    void disarm();
    Clock::duration lead() const;

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    Clock::time_point deadline_;
    Clock::time_point wakeAt_;
    // How late the latest wake-ups came after the time they were set for.
    std::array<Clock::duration, 16> wakeLatencies_{};
    std::size_t nextLatency_ = 0;
#endif
    std::function<void()> onExpiry_;
    std::function<void(std::int32_t)> armObserver_;
    std::function<void()> expiryObserver_;
    bool active_ = false;
    std::int32_t interval_ = 0;
};
