#pragma once

#include "engine/cycle_timer.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

// The cycle's one-shot timer, owned by the main window; each expiry runs the callback (the
// cycle's TimerStep) on the UI thread. It counts on a timerfd watched by the event loop: Qt's
// own timers wait in whole milliseconds, so even a precise QTimer fires up to a millisecond
// late, and a coarse one may fire early and cut a call short.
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
    void SetArmObserver(std::function<void(std::int32_t ms)> observer)
    {
        armObserver_ = std::move(observer);
    }

private:
    void OnReadable();
    void Set(std::int64_t ns);

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    std::function<void()> onExpiry_;
    std::function<void(std::int32_t)> armObserver_;
    bool active_ = false;
    std::int32_t interval_ = 0;
};
