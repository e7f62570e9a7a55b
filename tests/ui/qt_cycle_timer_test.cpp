#include "ui/qt_cycle_timer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>
#include <QThread>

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
    QTest::qWait(60);
    EXPECT_EQ(expiries, 1);
}

TEST_F(QtCycleTimerTest, ArmStartsAFreshCount)
{
    Arm(20);
    QThread::msleep(10);
    Arm(40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries == 1; }, 5000));
    EXPECT_GE(MsSinceArm(), 40.0);
    QTest::qWait(40);
    EXPECT_EQ(expiries, 1);
}

TEST_F(QtCycleTimerTest, CancelStopsIt)
{
    Arm(10);
    timer.Cancel();
    EXPECT_FALSE(timer.isActive());
    QTest::qWait(40);
    EXPECT_EQ(expiries, 0);
}

// The count ran out while the UI thread was busy: a cancel or a new count made before the event
// loop saw the expiry must win over it.
TEST_F(QtCycleTimerTest, ExpiryNotYetSeenIsForgottenByCancelAndRearm)
{
    Arm(1);
    QThread::msleep(10);
    timer.Cancel();
    QTest::qWait(30);
    EXPECT_EQ(expiries, 0);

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
    timer.SetArmObserver([&](std::int32_t ms) { seen.push_back(ms); });
    timer.Arm(100);
    timer.Arm(2147483647); // the longest count, some 24 days, still fits
    EXPECT_TRUE(timer.isActive());
    timer.Cancel();
    EXPECT_EQ(seen, (std::vector<std::int32_t>{100, 2147483647}));
}

} // namespace
