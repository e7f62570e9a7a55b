// The Linux cycle timer, on a timerfd; qt_cycle_timer_portable.cpp is the one for elsewhere.
#include "qt_cycle_timer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// The longest the UI thread waits on the clock at the end of a count, should the event loop
// have been slow to wake for a while.
constexpr auto kMaxLead = std::chrono::microseconds(500);

} // namespace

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
    const auto now = Clock::now();
    deadline_ = now + std::chrono::milliseconds(interval_);
    wakeAt_ = std::max(deadline_ - lead(), now);
    set(wakeAt_);
}

void QtCycleTimer::Cancel()
{
    active_ = false;
    disarm();
}

// Setting the timer also forgets an expiry not yet read, so a count replaced or cancelled
// after it ran out, but before the event loop saw it, never fires.
void QtCycleTimer::set(Clock::time_point wakeAt)
{
    // The steady clock is CLOCK_MONOTONIC, the timerfd's own. A time already past wakes the
    // loop at once; zero would disarm the timer instead, so the least is one nanosecond.
    const std::int64_t ns = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt.time_since_epoch()).count(), 1);
    itimerspec spec = {};
    spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void QtCycleTimer::disarm()
{
    const itimerspec spec = {};
    timerfd_settime(fd_, 0, &spec, nullptr);
}

// How far ahead of the end to wake: the 14th of the latest 16 wake-ups' latencies. Most
// wake-ups then come before the end and wait out the rest; the few slower ones are late only
// by what they took beyond it.
QtCycleTimer::Clock::duration QtCycleTimer::lead() const
{
    auto latencies = wakeLatencies_;
    std::nth_element(latencies.begin(), latencies.begin() + 13, latencies.end());
    return std::min<Clock::duration>(latencies[13], kMaxLead);
}

void QtCycleTimer::onReadable()
{
    std::uint64_t expirations = 0;
    if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
        return;
    auto now = Clock::now();
    wakeLatencies_[nextLatency_] = std::max(now - wakeAt_, Clock::duration::zero());
    nextLatency_ = (nextLatency_ + 1) % wakeLatencies_.size();
    // What is left is shorter than any wake-up the loop could give, so it is waited out here.
    while (now < deadline_)
        now = Clock::now();
    active_ = false;
    if (expiryObserver_)
        expiryObserver_();
    onExpiry_();
}
