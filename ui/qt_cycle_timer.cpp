#include "ui/qt_cycle_timer.h"

#include <algorithm>

QtCycleTimer::QtCycleTimer(QObject *parent, std::function<void()> onExpiry)
    : timer_(new QTimer(parent))
{
    timer_->setObjectName(QStringLiteral("Timer1"));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(onExpiry));
}

void QtCycleTimer::Arm(std::int32_t ms)
{
    // A negative count cannot come through the Start check; expire at once rather than never.
    const std::int32_t interval = std::max(ms, 0);
    if (armObserver_)
        armObserver_(interval);
    timer_->start(interval);
}

void QtCycleTimer::Cancel()
{
    timer_->stop();
}
