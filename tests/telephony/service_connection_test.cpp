/*
 * Drives the connection to the CTI service through fakes and checks the exact order of the calls
 * it makes. Link, window and timer write into one shared log, so the order across the three is
 * visible as well as within each. The connection reports an error and asks the window to close,
 * and the window in turn calls CloseSequence(), which stops the cycle, logs out and closes the
 * service. That is why the expected lists of the failure tests end with the entries of a close.
 */
#include "service_connection.h"
#include "support/recording_fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAreArray;

namespace {

class ServiceConnectionTest : public testing::Test
{
protected:
    ServiceConnectionTest()
    {
        // The real window runs the close sequence inside CloseWindow.
        window.onClose = [this] {
            connection.CloseSequence();
        };
    }

    // Declared first because the fakes hold on to it, and the cycle and the connection below are
    // built from the fakes. Members are constructed in this order.
    CallLog log;
    RecordingLink link{log};
    RecordingWindow window{log};
    RecordingTimer timer{log};
    RedialCycle cycle{link, window, timer};
    ServiceConnection connection{cycle, link, window};
};

// What a close leaves in the log when no call is up: the call state is asked for, but no drop
// follows.
const CallLog kCloseSequence = {"status Idle", "cancel", "CallState", "Logout", "CloseService"};

CallLog Then(CallLog first, const CallLog &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST_F(ServiceConnectionTest, ConnectOpensThenLogsInAndShowsNothing)
{
    connection.ConnectService();
    EXPECT_THAT(log, ElementsAreArray(CallLog{"OpenService 1", "Login"}));
}

// After a failed open there is no login attempt, yet the close still logs out and closes the
// service.
TEST_F(ServiceConnectionTest, FailedOpenReportsAndClosesWithoutLogin)
{
    link.openResult = false;
    connection.ConnectService();
    EXPECT_THAT(
        log,
        ElementsAreArray(Then({"OpenService 1", "error Failed to open CTI service.", "CloseWindow"},
                              kCloseSequence)));
}

// CloseService appears once, after CloseWindow, so it comes from the close sequence and not from
// the failed login.
TEST_F(ServiceConnectionTest, FailedLoginReportsAndLeavesCloseServiceToTheClose)
{
    link.loginResult = false;
    connection.ConnectService();
    EXPECT_THAT(
        log,
        ElementsAreArray(
            Then({"OpenService 1", "Login", "error Failed to login to CTI service.", "CloseWindow"},
                 kCloseSequence)));
}

// Nothing remembers an earlier close, so a second one makes the same calls again.
TEST_F(ServiceConnectionTest, CloseSequenceAlwaysMakesItsThreeSteps)
{
    connection.CloseSequence();
    connection.CloseSequence();
    EXPECT_THAT(log, ElementsAreArray(Then(kCloseSequence, kCloseSequence)));
}

TEST_F(ServiceConnectionTest, CloseDuringACallDropsItBeforeLoggingOut)
{
    // Gives the link a connected call, then clears the log so that the entries of the start do not
    // count.
    cycle.BeginCycle();
    link.callState = TelephonyLink::CallConnected;
    log.clear();
    connection.CloseSequence();
    EXPECT_THAT(log,
                ElementsAreArray(CallLog{
                    "status Idle", "cancel", "CallState", "DropCall", "Logout", "CloseService"}));
}

// The stop is handled the same way whether the cycle is idle or running: the timer goes off
// before any teardown call, no drop comes before Logout and CloseService, and the close
// sequence after the message tears down a second time.
class ServiceStopInState : public ServiceConnectionTest, public testing::WithParamInterface<bool>
{
};

TEST_P(ServiceStopInState, StopsTheTimerThenTearsDownReportsAndCloses)
{
    if (GetParam()) {
        cycle.BeginCycle();
        link.callState = TelephonyLink::CallConnected;
        cycle.OnCallProgress();
    }
    log.clear();

    connection.OnServiceStopped();

    // The fake link still reports its call as connected after the teardown, so the close that
    // follows drops it. The teardown before the message has no such drop in either state.
    const CallLog closeWithCall
        = GetParam()
              ? CallLog{"status Idle", "cancel", "CallState", "DropCall", "Logout", "CloseService"}
              : kCloseSequence;
    EXPECT_THAT(log,
                ElementsAreArray(Then({"status CTI service stopped.",
                                       "cancel",
                                       "Logout",
                                       "CloseService",
                                       "error CTI service stopped",
                                       "CloseWindow"},
                                      closeWithCall)));
    // The stop itself leaves the state at StateServiceStopped, as the next test shows; the close
    // sequence brings it back to idle.
    EXPECT_EQ(cycle.state(), StateIdle);
}

INSTANTIATE_TEST_SUITE_P(IdleOrCalling, ServiceStopInState, testing::Bool());

TEST_F(ServiceConnectionTest, SecondServiceStopBeforeTheCloseIsIgnored)
{
    // Without this the close would run inside CloseWindow and reset the state, and the second stop
    // would count as a new one.
    window.onClose = nullptr; // the window has not closed yet
    connection.OnServiceStopped();
    log.clear();
    connection.OnServiceStopped();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(cycle.state(), StateServiceStopped);
}

TEST_F(ServiceConnectionTest, ServiceStopWhileItsMessageIsOpenIsIgnored)
{
    // The second stop arrives from inside the first, while its message is showing. The expected
    // list holds one teardown, so the stop must already be marked as handled before the message
    // opens.
    window.onMessage = [this] {
        connection.OnServiceStopped();
    };
    connection.OnServiceStopped();
    EXPECT_THAT(log,
                ElementsAreArray(Then({"status CTI service stopped.",
                                       "cancel",
                                       "Logout",
                                       "CloseService",
                                       "error CTI service stopped",
                                       "CloseWindow"},
                                      kCloseSequence)));
}

} // namespace
