// The Linux cycle timer, on a timerfd; qt_cycle_timer_portable.cpp is the one for elsewhere.
#include "qt_cycle_timer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

QtCycleTimer::QtCycleTimer(QObject *parent, std::function<void()> onExpiry)
    : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
    , onExpiry_(std::move(onExpiry))
{
    if (fd_ < 0)
        qFatal("cannot create the cycle timer");
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, parent);
    notifier_->setObjectName(QStringLiteral("Timer1"));
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { onReadable(); });
}

QtCycleTimer::~QtCycleTimer()
{
    delete notifier_;
    ::close(fd_);
}

void QtCycleTimer::Arm(std::int32_t ms)
{
    // A negative count cannot come through the Start check; expire at once rather than never.
    interval_ = std::max(ms, 0);
    if (armObserver_)
        armObserver_(interval_);
    active_ = true;
    // A zero it_value would disarm the timer: "at once" is one nanosecond.
    set(std::max<std::int64_t>(std::int64_t{interval_} * 1000000, 1));
}

void QtCycleTimer::Cancel()
{
    active_ = false;
    set(0);
}

// Setting the timer also forgets an expiry not yet read, so a count replaced or cancelled
// after it ran out, but before the event loop saw it, never fires.
void QtCycleTimer::set(std::int64_t ns)
{
    itimerspec spec = {};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    timerfd_settime(fd_, 0, &spec, nullptr);
}

void QtCycleTimer::onReadable()
{
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
        return;
    active_ = false;
    onExpiry_();
}
