#include "qt_cycle_timer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

class QtCycleTimerTest : public testing::Test
{
protected:
    double MsSinceArm() const
    {
        return std::chrono::duration<double, std::milli>(expiredAt - armedAt).count();
    }
    void Arm(int ms)
    {
        armedAt = Clock::now();
        timer.Arm(ms);
    }

    // Whether no expiry beyond `expected` comes: waits for a reference timer (Qt's own, not
    // the one under test) due well after any expiry that the timer could still wrongly make,
    // so that such an expiry is delivered first, or in the same round of the event loop.
    bool NoMoreThan(int expected, int dueWithinMs)
    {
        bool referenceFired = false;
        QTimer::singleShot(3 * dueWithinMs, Qt::PreciseTimer, [&] { referenceFired = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return referenceFired || expiries > expected; }, 5000));
        return expiries == expected;
    }

    QObject owner;
    int expiries = 0;
    Clock::time_point armedAt, expiredAt;
    QtCycleTimer timer{&owner, [this] {
                           ++expiries;
                           expiredAt = Clock::now();
                       }};
};

TEST_F(QtCycleTimerTest, FiresOnceAndNeverEarly)
{
    Arm(30);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == 1; }, 5000));
    EXPECT_GE(MsSinceArm(), 30.0);
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(NoMoreThan(1, 30)); // a repeating count would fire again 30 ms on
}

// Counts run back to back, each armed from the end of the one before, as the cycle runs them:
// once the timer has learnt how long its wake-ups take and wakes ahead of the end, every count
// must still last at least its interval.
TEST_F(QtCycleTimerTest, BackToBackCountsNeverEndEarly)
{
    for (int i = 0; i < 60; ++i) {
        const int ms = 1 + i % 3;
        Arm(ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == i + 1; }, 5000)) << i;
        EXPECT_GE(MsSinceArm(), ms) << "count " << i;
    }
}

TEST_F(QtCycleTimerTest, ArmStartsAFreshCount)
{
    Arm(20);
    QThread::msleep(10);
    Arm(40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == 1; }, 5000));
    EXPECT_GE(MsSinceArm(), 40.0);
    EXPECT_TRUE(NoMoreThan(1, 40));
}

TEST_F(QtCycleTimerTest, CancelStopsIt)
{
    Arm(10);
    timer.Cancel();
    EXPECT_FALSE(timer.isActive());
    EXPECT_TRUE(NoMoreThan(0, 10));
}

// The count ran out while the UI thread was busy (the sleeps below): a cancel or a new count
// made before the event loop saw the expiry must win over it.
TEST_F(QtCycleTimerTest, ExpiryNotYetSeenIsForgottenByCancelAndRearm)
{
    Arm(1);
    QThread::msleep(10);
    timer.Cancel();
    EXPECT_TRUE(NoMoreThan(0, 10));

    Arm(1);
    QThread::msleep(10);
    Arm(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == 1; }, 5000));
    EXPECT_GE(MsSinceArm(), 50.0);
}

TEST_F(QtCycleTimerTest, ZeroOrNegativeFiresAtOnce)
{
    for (int ms : {0, -5}) {
        const int before = expiries;
        Arm(ms);
        EXPECT_EQ(timer.interval(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == before + 1; }, 5000)) << ms;
    }
}

TEST_F(QtCycleTimerTest, TellsTheObserverEachIntervalBeforeItStarts)
{
    std::vector<std::int32_t> seen;
    timer.setArmObserver([&](std::int32_t ms) { seen.push_back(ms); });
    timer.Arm(100);
    timer.Arm(2147483647); // the longest count, some 24 days, still fits
    EXPECT_TRUE(timer.isActive());
    timer.Cancel();
    EXPECT_EQ(seen, (std::vector<std::int32_t>{100, 2147483647}));
}

} // namespace
