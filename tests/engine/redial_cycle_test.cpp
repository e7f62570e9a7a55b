/*
 * Checks the redial state machine by the actions it takes and the state it ends in. The fakes for
 * the telephony link, the window and the timer all write to one log, so the order of actions is
 * checked across the three and not only within each. A table test brings the cycle into a state,
 * forgets what that logged, sets the call state, applies one input and compares the log and the
 * new state. The tests after the table cover what a single step cannot show: the return value of a
 * repeated stop, whole rounds, fields edited between steps, and a plain reset.
 */
#include "redial_cycle.h"
#include "support/recording_fakes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

using testing::ElementsAreArray;

namespace {

enum class Input { Timer, Progress, Ended, Begin, Halt, Mark };

const char *Name(Input input)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a missing case.
    switch (input) {
    case Input::Timer:
        return "Timer";
    case Input::Progress:
        return "Progress";
    case Input::Ended:
        return "Ended";
    case Input::Begin:
        return "Begin";
    case Input::Halt:
        return "Halt";
    case Input::Mark:
        return "Mark";
    }
    return "?";
}

struct Transition
{
    CycleState from;
    Input input;
    std::int32_t callState; // what CallState() answers during the input
    // The complete list of actions: an extra, missing or misplaced one fails the case.
    CallLog expected;
    CycleState to;
};

void PrintTo(const Transition &t, std::ostream *os)
{
    *os << "state " << t.from << " + " << Name(t.input) << " (CallState " << t.callState << ")";
}

class RedialCycleTest : public testing::Test
{
protected:
    // Drives the cycle into a state through its own operations, then forgets the log.
    void Reach(CycleState state)
    {
        // No state is set directly. Waiting for disconnection is one timer expiry after the start,
        // and standby is two.
        switch (state) {
        case StateIdle:
            cycle.reset();
            break;
        case StateWaitingForStart:
            cycle.BeginCycle();
            break;
        case StateCalling:
            cycle.BeginCycle();
            // Set before OnCallProgress, which asks the link and moves on to Calling only when the
            // call is connected.
            link.callState = TelephonyLink::CallConnected;
            cycle.OnCallProgress();
            break;
        case StateWaitingForDisconnect:
            cycle.BeginCycle();
            cycle.TimerStep();
            break;
        case StateStandby:
            cycle.BeginCycle();
            cycle.TimerStep();
            cycle.TimerStep();
            break;
        case StateServiceStopped:
            cycle.MarkServiceStopped();
            break;
        }
        // Makes sure the route still leads where it should, so a table row is not judged from the
        // wrong starting state.
        ASSERT_EQ(cycle.state(), state);
        // From here the log holds only what the tested input does, and the call state set on the
        // way to Calling does not leak into the test.
        log.clear();
        link.callState = 0;
    }

    void Apply(Input input)
    {
        switch (input) {
        case Input::Timer:
            cycle.TimerStep();
            break;
        case Input::Progress:
            cycle.OnCallProgress();
            break;
        case Input::Ended:
            cycle.OnCallEnded();
            break;
        case Input::Begin:
            cycle.BeginCycle();
            break;
        case Input::Halt:
            cycle.HaltCycle();
            break;
        case Input::Mark:
            markResult = cycle.MarkServiceStopped();
            break;
        }
    }

    // The order of these members matters: the fakes keep writing to the log and the cycle is built
    // from the fakes, so each must be declared after what it refers to.
    CallLog log;
    RecordingLink link{log};
    RecordingWindow window{log};
    RecordingTimer timer{log};
    RedialCycle cycle{link, window, timer};
    bool markResult = false;
};

class TransitionTable : public RedialCycleTest, public testing::WithParamInterface<Transition>
{
};

TEST_P(TransitionTable, MakesTheActionsInOrder)
{
    const Transition &t = GetParam();
    Reach(t.from);
    // Must follow Reach, which sets the call state back to 0 at its end.
    link.callState = t.callState;

    Apply(t.input);

    EXPECT_THAT(log, ElementsAreArray(t.expected));
    EXPECT_EQ(cycle.state(), t.to);
}

// What the default fields ("10", "1", "0.5") make of each move.
const CallLog kBegin
    = {"status Standby", "cancel", "MakeCall 10", "status Waiting for starting call", "arm 1000"};
// The old timer is cancelled before the drop. The 1000 is the second field, "1" second, which also
// times the wait for a call to start.
const CallLog kHangUp = {"cancel", "DropCall", "status Waiting for disconnection", "arm 1000"};
// The 500 is the third field, "0.5" second, the pause before the next call.
const CallLog kToStandby = {"cancel", "status Standby", "arm 500"};
// Like kBegin but without the leading "status Standby", which the cycle has already shown when it
// entered standby.
const CallLog kRedial = {"cancel", "MakeCall 10", "status Waiting for starting call", "arm 1000"};
// The link is asked for its call state last; 0 means there is no call, so nothing is dropped.
const CallLog kHalt = {"status Idle", "cancel", "CallState"};
const CallLog kHaltWithCall = {"status Idle", "cancel", "CallState", "DropCall"};
const CallLog kStopped = {"status CTI service stopped.", "cancel"};
// The cycle asked for the call state and did nothing with the answer.
const CallLog kReadOnly = {"CallState"};
// The input was ignored without even asking the link.
const CallLog kNothing = {};

// The rows write the states as numbers: 0 idle, 1 waiting for the call to start, 2 calling, 3
// waiting for disconnection, 4 standby, 5 service stopped. The timer alone leads 1 to 3, 3 to 4
// and 4 back to 1, while in 0 and 5 an expiry only cancels the timer. A progress report moves only
// state 1, and only when the call state is 3; an ended call moves 1, 2 and 3 to standby.
INSTANTIATE_TEST_SUITE_P(
    EveryCell,
    TransitionTable,
    testing::Values(
        // Timer expiry
        Transition{0, Input::Timer, 0, {"cancel"}, 0},
        Transition{1, Input::Timer, 0, kHangUp, 3},
        Transition{2, Input::Timer, 3, kHangUp, 3},
        Transition{3, Input::Timer, 0, kToStandby, 4},
        Transition{4, Input::Timer, 0, kRedial, 1},
        Transition{5, Input::Timer, 0, {"cancel"}, 5},
        // CallProgress with CallState 3
        Transition{0, Input::Progress, 3, kReadOnly, 0},
        Transition{1, Input::Progress, 3, {"CallState", "cancel", "status Calling", "arm 1000"}, 2},
        Transition{2, Input::Progress, 3, kReadOnly, 2},
        Transition{3, Input::Progress, 3, kReadOnly, 3},
        Transition{4, Input::Progress, 3, kReadOnly, 4},
        Transition{5, Input::Progress, 3, kReadOnly, 5},
        // CallProgress before the call is up
        Transition{1, Input::Progress, 1, kReadOnly, 1},
        Transition{1, Input::Progress, 2, kReadOnly, 1},
        // CallEnded or CallCleared (both run OnCallEnded)
        Transition{0, Input::Ended, 0, kNothing, 0},
        Transition{1, Input::Ended, 0, kToStandby, 4},
        Transition{2, Input::Ended, 0, kToStandby, 4},
        Transition{3, Input::Ended, 0, kToStandby, 4},
        Transition{4, Input::Ended, 0, kNothing, 4},
        Transition{5, Input::Ended, 0, kNothing, 5},
        // BeginCycle: never a drop, whatever is up
        Transition{0, Input::Begin, 0, kBegin, 1},
        Transition{1, Input::Begin, 1, kBegin, 1},
        Transition{2, Input::Begin, 3, kBegin, 1},
        Transition{3, Input::Begin, 3, kBegin, 1},
        Transition{4, Input::Begin, 0, kBegin, 1},
        Transition{5, Input::Begin, 0, kBegin, 1},
        // HaltCycle: a drop whenever there is a call, up or still on its way
        Transition{0, Input::Halt, 0, kHalt, 0},
        Transition{0, Input::Halt, 3, kHaltWithCall, 0},
        Transition{1, Input::Halt, 0, kHalt, 0},
        Transition{1, Input::Halt, 1, kHaltWithCall, 0},
        Transition{1, Input::Halt, 2, kHaltWithCall, 0},
        Transition{2, Input::Halt, 3, kHaltWithCall, 0},
        Transition{3, Input::Halt, 3, kHaltWithCall, 0},
        Transition{4, Input::Halt, 0, kHalt, 0},
        Transition{5, Input::Halt, 0, kHalt, 0},
        // MarkServiceStopped
        Transition{0, Input::Mark, 0, kStopped, 5},
        Transition{1, Input::Mark, 1, kStopped, 5},
        Transition{2, Input::Mark, 3, kStopped, 5},
        Transition{3, Input::Mark, 3, kStopped, 5},
        Transition{4, Input::Mark, 0, kStopped, 5},
        Transition{5, Input::Mark, 0, kNothing, 5}));

// The second call finds the service already stopped, answers false and adds nothing, so the log
// holds the stop actions once.
TEST_F(RedialCycleTest, MarkServiceStoppedAnswersWhetherItActed)
{
    Reach(StateCalling);
    EXPECT_TRUE(cycle.MarkServiceStopped());
    EXPECT_FALSE(cycle.MarkServiceStopped());
    EXPECT_THAT(log, ElementsAreArray(kStopped));
}

// The link reports neither progress nor an end here, so the cycle must keep going on its timer
// alone. Each round of three expiries logs 4 + 3 + 4 = 11 actions after the 5 of the start.
TEST_F(RedialCycleTest, DefaultFieldsRepeatWithoutAnyNotification)
{
    cycle.BeginCycle();
    for (int expiry = 0; expiry < 6; ++expiry) // hang-up, standby, redial; twice
        cycle.TimerStep();

    CallLog expected = kBegin;
    for (int round = 0; round < 2; ++round) {
        expected.insert(expected.end(), kHangUp.begin(), kHangUp.end());
        expected.insert(expected.end(), kToStandby.begin(), kToStandby.end());
        expected.insert(expected.end(), kRedial.begin(), kRedial.end());
    }
    EXPECT_THAT(log, ElementsAreArray(expected));
}

TEST_F(RedialCycleTest, ReadsEachFieldAtEveryUse)
{
    window.fields[WindowServices::Field::Text1] = "";
    window.fields[WindowServices::Field::Text2] = "0.3125";
    window.fields[WindowServices::Field::Text3] = "0.1875";
    cycle.BeginCycle();
    window.fields[WindowServices::Field::Text2] = "2";
    cycle.TimerStep();
    cycle.TimerStep();

    EXPECT_THAT(log,
                ElementsAreArray(CallLog{"status Standby",
                                         "cancel",
                                         "MakeCall ",
                                         "status Waiting for starting call",
                                         "arm 312",
                                         "cancel",
                                         "DropCall",
                                         "status Waiting for disconnection",
                                         "arm 2000",
                                         "cancel",
                                         "status Standby",
                                         "arm 188"}));
}

// Unlike HaltCycle, a reset neither cancels the timer nor asks the link about a call.
TEST_F(RedialCycleTest, ResetShowsIdleAndTouchesNothingElse)
{
    cycle.reset();
    EXPECT_THAT(log, ElementsAreArray(CallLog{"status Idle"}));
    EXPECT_EQ(cycle.state(), StateIdle);
}

} // namespace
