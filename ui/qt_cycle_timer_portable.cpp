// The cycle timer on Qt's precise timer, for systems without a timerfd; qt_cycle_timer.cpp is
// the Linux one. Both keep the same contract, checked by the same tests.
#include "qt_cycle_timer.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>

QtCycleTimer::QtCycleTimer(QObject *parent, std::function<void()> onExpiry)
    : timer_(new QTimer(parent))
    , onExpiry_(std::move(onExpiry))
{
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onTimeout(); });
}

QtCycleTimer::~QtCycleTimer()
{
    delete timer_;
}

void QtCycleTimer::Arm(std::int32_t ms)
{
    // A negative count cannot come through the Start check; expire at once rather than never.
    interval_ = std::max(ms, 0);
    if (armObserver_)
        armObserver_(interval_);
    active_ = true;
    deadline_ = QDeadlineTimer(std::chrono::milliseconds(interval_), Qt::PreciseTimer);
    // Restarting the timer drops an expiry that the event loop has not delivered yet.
    timer_->start(interval_);
}

void QtCycleTimer::Cancel()
{
    active_ = false;
    timer_->stop();
}

void QtCycleTimer::onTimeout()
{
    if (!active_)
        return;
    // The timer counts whole milliseconds from its own reading of the clock, and some systems'
    // timers round: what is left of the count, if anything, is waited for again.
    const qint64 leftNs = deadline_.remainingTimeNSecs();
    if (leftNs > 0) {
        timer_->start(static_cast<int>((leftNs + 999999) / 1000000));
        return;
    }
    active_ = false;
    if (expiryObserver_)
        expiryObserver_();
    onExpiry_();
}
