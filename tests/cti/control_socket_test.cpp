// The control socket's waits hold up their caller, never the event loop: whatever is queued
// (a call, a timer, the window's paint) runs while they last, and a quit asked for meanwhile
// does not cut them short.
#include "control_socket.h"
#include "support/waiting_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

using testing::ElementsAre;

namespace {

// A socket connected to a port that takes the connection and never reads or answers.
class ControlSocketWait : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            socket.connectTo(QStringLiteral("127.0.0.1"), script.server.serverPort(), 30000));
    }

    // More than the kernel's buffers take while the peer does not read: the rest stays
    // unsent, and a wait for it to go runs out its bound.
    void FillTheLine() { socket.write(QByteArray(qsizetype{64} * 1024 * 1024, 'x')); }

    // Posts a call and starts a timer, then runs the wait: both must run inside it.
    void RunWait(const std::function<void()> &wait)
    {
        QMetaObject::invokeMethod(
            qApp, [this] { log.push_back("queued call"); }, Qt::QueuedConnection);
        QTimer::singleShot(0, qApp, [this] { log.push_back("timer"); });
        wait();
        log.push_back("wait over");
    }

    WaitingScript script;
    ControlSocket socket;
    std::vector<std::string> log;
};

TEST_F(ControlSocketWait, WaitUntilRunsQueuedCallsAndTimers)
{
    RunWait([this] {
        // Answered once the timer has run, as a reply read meanwhile would answer it.
        EXPECT_TRUE(socket.waitUntil([this] { return log.size() == 2; }, 30000));
    });
    EXPECT_THAT(log, ElementsAre("queued call", "timer", "wait over"));
}

TEST_F(ControlSocketWait, FlushRunsQueuedCallsAndTimers)
{
    FillTheLine();
    RunWait([this] { socket.flush(200); });
    EXPECT_THAT(log, ElementsAre("queued call", "timer", "wait over"));
}

TEST_F(ControlSocketWait, CloseRunsQueuedCallsAndTimers)
{
    FillTheLine();
    RunWait([this] { socket.close(); });
    EXPECT_THAT(log, ElementsAre("queued call", "timer", "wait over"));
    EXPECT_FALSE(socket.isConnected());
}

// A signal's close asks the application to quit, which ends every exec() loop at once: a wait
// must go on to its answer regardless, or a logout would lose what it waits for.
TEST_F(ControlSocketWait, QuitAskedForMeanwhileDoesNotCutTheWaitShort)
{
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    bool answered = false;
    QTimer::singleShot(0, qApp, [&] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        tick.start();
        answered = socket.waitUntil([&] { return ticks >= 20; }, 30000);
    });
    // Ends at the quit, once the wait is over; the guard only keeps a fault from hanging.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(60000);
    QCoreApplication::exec();
    EXPECT_TRUE(answered);
    EXPECT_GE(ticks, 20);
}

} // namespace
