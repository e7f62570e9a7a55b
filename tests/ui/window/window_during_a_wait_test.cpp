// The window while its CTI control waits on the service (here a login on a control port that
// says nothing until the test gives its answer): it keeps painting, holds the user's clicks
// back until the wait is over, and runs a close asked for meanwhile once, after the wait, in
// the order the service must see.
#include "main_window.h"
#include "signal_closer.h"
#include "support/message_catcher.h"
#include "support/waiting_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

class WindowDuringAWait : public testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<MainWindow>(
            [this] { return std::make_unique<WaitingService>(script); });
        catcher = std::make_unique<MessageCatcher>(window.get());
    }

    void Open()
    {
        ASSERT_TRUE(window->Load(false));
        window->show();
    }

    // Waits until the service's log holds `entry`; a wait that never ends fails at its bound.
    bool WaitForLog(const std::string &entry)
    {
        return QTest::qWaitFor(
            [&] {
                return std::find(script.log.begin(), script.log.end(), entry) != script.log.end();
            },
            60000);
    }
    bool WaitForTheLogin()
    {
        return QTest::qWaitFor(
            [&] { return !script.log.empty() && script.log.back().starts_with("login "); }, 60000);
    }

    QPushButton *Button(const char *name)
    {
        return window->findChild<QPushButton *>(QLatin1String(name));
    }

    // A click as the window system delivers it: queued, to be taken from the event loop.
    void QueueClick(QPushButton *button)
    {
        QWindow *handle = window->windowHandle();
        const QPointF at = button->mapTo(window.get(), button->rect().center());
        const QPointF global = handle->mapToGlobal(at);
        using Queued = QWindowSystemInterface::AsynchronousDelivery;
        QWindowSystemInterface::handleMouseEvent<Queued>(
            handle, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
        QWindowSystemInterface::handleMouseEvent<Queued>(
            handle, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
    }

    WaitingScript script;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> catcher;
};

// Logs the window's first paint once armed.
class PaintLog : public QObject
{
public:
    PaintLog(QWidget &window, std::vector<std::string> &log)
        : log_(log)
    {
        window.installEventFilter(this);
    }

    bool armed = false;
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (armed && !painted && event->type() == QEvent::Paint) {
            painted = true;
            log_.push_back("paint");
        }
        return false;
    }

private:
    std::vector<std::string> &log_;
};

TEST_F(WindowDuringAWait, PaintsWhileTheLoginWaits)
{
    PaintLog paints(*window, script.log);
    script.duringWait = [&] {
        paints.armed = true;
        window->update();
    };
    script.answered = [&] {
        return paints.painted;
    };
    Open();
    ASSERT_TRUE(WaitForTheLogin());
    EXPECT_THAT(script.log, ElementsAre("open", "login", "paint", "login answered"));
}

// Start pressed while the login waits takes effect once the login is over: a dial in the
// middle of the login would reach a service not yet logged in to.
TEST_F(WindowDuringAWait, HoldsAClickBackUntilTheWaitIsOver)
{
    QObject::connect(
        Button("Command1"), &QPushButton::pressed, [&] { script.log.push_back("Start pressed"); });
    // The loop goes round many times after the click is queued: any round would deliver it.
    int rounds = 0;
    QTimer spin;
    spin.setInterval(0);
    QObject::connect(&spin, &QTimer::timeout, [&] { ++rounds; });
    script.duringWait = [&] {
        QueueClick(Button("Command1"));
        spin.start();
    };
    script.answered = [&] {
        return rounds >= 20;
    };
    Open();
    ASSERT_TRUE(WaitForLog("dial 10")) << testing::PrintToString(script.log);
    EXPECT_THAT(script.log,
                ElementsAre("open", "login", "login answered", "Start pressed", "dial 10"));
    window->close();
}

struct CloseDuringTheWait
{
    const char *name;
    std::function<void(MainWindow &, SignalCloser &)> ask;
    bool answered; // else the service drops the connection: the login fails
    std::vector<std::string> service;
};

void PrintTo(const CloseDuringTheWait &c, std::ostream *os)
{
    *os << c.name;
}

class CloseAskedForDuringTheLogin : public WindowDuringAWait,
                                    public testing::WithParamInterface<CloseDuringTheWait>
{
};

// The close runs once the login is over, and once however often it was asked for. A failed
// login then shows no box: the user has asked to leave, and a signal must end the program.
TEST_P(CloseAskedForDuringTheLogin, RunsOnceAfterIt)
{
    SignalCloser closer(*window);
    bool asked = false;
    script.duringWait = [&] {
        script.log.push_back("close asked");
        GetParam().ask(*window, closer);
        asked = true;
        if (!GetParam().answered)
            script.hangUp();
    };
    script.answered = [&] {
        return GetParam().answered && asked;
    };
    Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 60000));
    EXPECT_THAT(script.log, ElementsAreArray(GetParam().service));
    EXPECT_TRUE(catcher->seen.empty());
    EXPECT_EQ(window->cycle().state(), StateIdle);
}

const std::vector<std::string> kAnswered{
    "open", "login", "close asked", "login answered", "logout", "close"};
const std::vector<std::string> kUnanswered{
    "open", "login", "close asked", "login unanswered", "close"};

INSTANTIATE_TEST_SUITE_P(
    Ways,
    CloseAskedForDuringTheLogin,
    testing::Values(CloseDuringTheWait{"CloseBoxTwice",
                                       [](MainWindow &w, SignalCloser &) {
                                           w.close();
                                           w.close();
                                       },
                                       true,
                                       kAnswered},
                    CloseDuringTheWait{"Signal",
                                       [](MainWindow &, SignalCloser &c) { c.closeNow(); },
                                       true,
                                       kAnswered},
                    CloseDuringTheWait{"SignalAndCloseBox",
                                       [](MainWindow &w, SignalCloser &c) {
                                           c.closeNow();
                                           w.close();
                                       },
                                       false,
                                       kUnanswered},
                    CloseDuringTheWait{"CloseWindow",
                                       [](MainWindow &w, SignalCloser &) { w.CloseWindow(); },
                                       false,
                                       kUnanswered}),
    [](const testing::TestParamInfo<CloseDuringTheWait> &p) { return std::string(p.param.name); });

} // namespace
