/*
 * Drives the telephony control through open, login, dial, drop and close, and checks what it
 * reports to the call cycle, what it asks of the line and what it records of each call. One group
 * runs on the simulated service, configured by a setting string; another on a provider whose
 * signals the test emits by hand; the last on a service that waits inside its login. Reports
 * arrive later through the event loop, so tests wait for a log entry such as "progress @3" before
 * going on. Call records come by a separate path, a sink set on the control's call results.
 */
#include "cti_control.h"
#include "provider_registry.h"
#include "simulated_service.h"
#include "support/notification_recorder.h"
#include "support/waiting_service.h"
#include "support/warning_catcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

// Runs the control on the simulated line. Actions go through the recorder's Operate, which lets it
// count reports raised while the control is still inside an operation.
class CtiControlTest : public testing::Test
{
protected:
    // Checked after each test of this fixture: a report must come from the event loop, never from
    // within the call that caused it, or the cycle would be re-entered halfway through its own
    // step.
    void TearDown() override { EXPECT_EQ(recorder.raisedInsideOperation, 0); }

    // The setting must be in place before the open, because the factory reads it then. A failed
    // assertion in here returns from this helper only; the test itself goes on.
    void Connect(const QString &value)
    {
        setting = value;
        ASSERT_TRUE(control.OpenService(1));
        ASSERT_TRUE(control.Login());
    }

    void Call(const std::string &number)
    {
        recorder.Operate([&] { control.MakeCall(number); });
    }
    std::optional<CallRecord> AnsweredAndDropped(const char *value);

    void Drop()
    {
        recorder.Operate([&] { control.DropCall(); });
    }

    // Declared ahead of the control, whose factory reads it through this. The recorder comes last,
    // as it refers to the control and has to be destroyed first.
    QString setting;
    CtiControl control{[this] {
        QString error;
        return ProviderRegistry::fromSetting(setting, &error);
    }};
    Recorder recorder{control};
};

// A thousand draws over six values make a missed one practically impossible, and the fixed seed
// gives the same draws in each run. The set must equal 5 to 10 exactly, which shows both that the
// ends are included and that nothing falls outside.
TEST(SimulatedHangup, DelayIsDrawnFromTheWholeRangeAndNothingElse)
{
    QString error;
    const auto p = SimulatedService::parseParameters(QStringLiteral("hangup=5-10"), &error);
    ASSERT_TRUE(p);
    QRandomGenerator random(42);
    std::set<int> drawn;
    for (int n = 0; n < 1000; ++n)
        drawn.insert(SimulatedService::drawHangupDelay(*p, random));
    EXPECT_EQ(drawn, (std::set<int>{5, 6, 7, 8, 9, 10}));

    // A single number is a range of one value, so the draw has to return 7 whatever the generator
    // holds.
    const auto fixed = SimulatedService::parseParameters(QStringLiteral("hangup=7"), &error);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(SimulatedService::drawHangupDelay(*fixed, random), 7);
}

TEST_F(CtiControlTest, ServiceStopIsRaisedOnceAndDropsTheCall)
{
    // The call is answered at once and then the service stops by itself. The awaited "stopped @0"
    // carries the call state after the @, here no call: the stop has already taken the call off
    // the line.
    Connect("sim:ring=0,answer=0,stop=30");
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    EXPECT_EQ(recorder.stopReason, "Simulated service stopped");
    // A copy taken at the stop. Logging out and closing twice afterwards must add nothing to it,
    // even once the queued events have been drained.
    const Log atStop = recorder.log;
    control.Logout();
    control.CloseService();
    control.Logout();
    control.CloseService();
    recorder.Drain();
    EXPECT_EQ(recorder.log, atStop);
}

TEST_F(CtiControlTest, OpenAndLoginFailuresAreReported)
{
    // The same control is opened again under another setting after a failed open, so a failure
    // must not leave it stuck. With open=fail the login fails too, as there is no service to log
    // in to; with login=fail the open still succeeds.
    setting = "sim:open=fail";
    EXPECT_FALSE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    setting = "sim:login=fail";
    EXPECT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
}

// Nothing is opened here, so each call meets a control without a provider. Logout, close and drop
// must then do nothing, in any order and more than once.
TEST_F(CtiControlTest, AcceptsEveryCallWithoutAService)
{
    EXPECT_EQ(control.CallState(), TelephonyLink::NoCall);
    control.Logout();
    control.CloseService();
    control.Logout();
    control.CloseService();
    Drop();
    EXPECT_EQ(control.CallState(), TelephonyLink::NoCall);
    // The failure is not raised inside MakeCall: the log is still empty right after it, and the
    // report turns up only when WaitFor runs the event loop.
    Call("10"); // nothing to dial on: reported as failed, later
    EXPECT_THAT(recorder.log, IsEmpty());
    ASSERT_TRUE(recorder.WaitFor("cleared CTI service not open @0"));
}

TEST_F(CtiControlTest, CloseServiceReleasesTheCallOnTheLine)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace"));
    Connect("sim:ring=0,answer=0,trace=" + trace);
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    // No DropCall comes first: the hangup in the trace is the close's own doing, and it has to
    // precede the logout, while the line can still carry it.
    control.CloseService();
    EXPECT_EQ(control.CallState(), TelephonyLink::NoCall);

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("open\nlogin\ndial 10\nhangup\nlogout\nclose\n"));
}

TEST_F(CtiControlTest, UnwritableTraceFailsTheOpenAndSaysWhy)
{
    WarningCatcher stderrText;
    // The path holds a real line break. The warning must show it as a backslash and an n, so that
    // the message stays on one line.
    setting = QStringLiteral("sim:trace=/nonexistent-folder/line\nbreak");
    EXPECT_FALSE(control.OpenService(1));
#ifdef Q_OS_UNIX
    const QString reason = QStringLiteral("No such file or directory");
#else
    // In the platform's own words, as the same open gives them.
    QFile same(setting.mid(setting.indexOf(QLatin1Char('=')) + 1));
    ASSERT_FALSE(same.open(QIODevice::WriteOnly | QIODevice::Append));
    const QString reason = same.errorString();
    ASSERT_FALSE(reason.contains(QLatin1Char('\n')));
#endif
    EXPECT_EQ(stderrText.Warnings(),
              QStringList(QStringLiteral("tessaline: cannot write the simulator's trace file "
                                         "'/nonexistent-folder/line\\nbreak': ")
                          + reason));
}

// Every outcome a call can have, produced on the simulated line.
struct OutcomeCase
{
    const char *setting;
    bool forDuration; // the drop is the cycle's, the call duration having run out; else a Stop
    int dropAfterMs;  // -1: no drop; the call ends by itself
    CallOutcome outcome;
    // The text the record must carry. It comes from the line's report of the end, such as the
    // refuse value for a refused call.
    const char *reason;
    // Picks the progress to wait for before the drop, 3 for connected or 2 for ringing, and says
    // whether the record must hold an answer time and a talk time.
    bool answered;
    // Whether the record must hold a hang-up time; a call ended by the far end or refused has
    // none.
    bool hungUpByUs;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the case when it fails;
// without it the struct would be printed as raw bytes.
void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << outcomeName(c.outcome) << " on " << c.setting;
}

// Takes WithParamInterface rather than TestWithParam, since CtiControlTest already derives from
// testing::Test and a second Test base would make the fixture ambiguous.
class SimulatedOutcome : public CtiControlTest, public testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(SimulatedOutcome, IsRecordedWithItsReasonAndTimes)
{
    std::vector<CallRecord> records;
    // Set before the dial, so that a call that ends quickly cannot be missed. The vector is
    // captured by reference and filled while the event loop runs.
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect(GetParam().setting);
    Call("10");
    if (GetParam().dropAfterMs >= 0) {
        // Dropped once it is as far as it gets: connected, or ringing for ever.
        ASSERT_TRUE(recorder.WaitFor(GetParam().answered ? "progress @3" : "progress @2"));
        Drop();
        // Told after the drop and before the end is reported. This alone separates NotAnswered
        // from Stopped in two cases below that share the same setting, the same reason and the
        // same drop.
        if (GetParam().forDuration)
            control.callResults().hungUpForDuration();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records.empty(); }, 5000));
    const CallRecord &r = records[0];
    EXPECT_EQ(r.outcome, GetParam().outcome) << outcomeName(r.outcome);
    EXPECT_EQ(r.reason, GetParam().reason);
    EXPECT_EQ(r.number, "10");
    EXPECT_EQ(r.answerMs.has_value(), GetParam().answered);
    EXPECT_EQ(r.talkMs.has_value(), GetParam().answered);
    EXPECT_EQ(r.hangupMs.has_value(), GetParam().hungUpByUs);
    // Both times are optional: a refused call may have rung but was not answered. Where both
    // exist, ringing cannot come after the answer.
    if (r.ringMs && r.answerMs) {
        EXPECT_LE(*r.ringMs, *r.answerMs);
    }
}

// The first three cases end as Answered, FarEndEnded and NotAnswered, by the call duration or the
// far end. The fourth is refused. The fifth repeats the third's line but drops it as a Stop, and
// so expects Stopped.
INSTANTIATE_TEST_SUITE_P(Outcomes,
                         SimulatedOutcome,
                         testing::Values(OutcomeCase{"sim:ring=0,answer=0,release=0",
                                                     true,
                                                     0,
                                                     CallOutcome::Answered,
                                                     "Connection reset by user",
                                                     true,
                                                     true},
                                         OutcomeCase{"sim:ring=0,answer=0,hangup=10",
                                                     false,
                                                     -1,
                                                     CallOutcome::FarEndEnded,
                                                     "Connection reset by peer",
                                                     true,
                                                     false},
                                         OutcomeCase{"sim:ring=0,answer=never,release=0",
                                                     true,
                                                     0,
                                                     CallOutcome::NotAnswered,
                                                     "Connection reset by user",
                                                     false,
                                                     true},
                                         OutcomeCase{"sim:ring=0,refuse=486 Busy Here",
                                                     false,
                                                     -1,
                                                     CallOutcome::Failed,
                                                     "486 Busy Here",
                                                     false,
                                                     false},
                                         OutcomeCase{"sim:ring=0,answer=never,release=0",
                                                     false,
                                                     0,
                                                     CallOutcome::Stopped,
                                                     "Connection reset by user",
                                                     false,
                                                     true}));

TEST_F(CtiControlTest, CloseInMidCallRecordsTheCallAsStopped)
{
    std::vector<CallRecord> records;
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect("sim:ring=0,answer=0");
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    // Nothing runs the event loop between this close and the checks, so the record has to be
    // handed to the sink before CloseService returns.
    control.CloseService();
    // Recorded at once, and without a talk time: the line reported no end before it closed.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
    EXPECT_EQ(records[0].reason, "Closed");
    EXPECT_TRUE(records[0].answerMs.has_value());
    EXPECT_EQ(records[0].talkMs, std::nullopt);
    EXPECT_EQ(records[0].hangupMs, std::nullopt);
}

// Opens `value`'s simulated line, dials, drops the call once it is answered and closes the
// service again: the call's record, or nothing when it never came.
std::optional<CallRecord> CtiControlTest::AnsweredAndDropped(const char *value)
{
    std::vector<CallRecord> records;
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect(QString::fromUtf8(value));
    Call("10");
    // On a timeout the drop and the close still run, so the next case starts with a closed
    // service; the wait for the record is then skipped and the result is empty.
    const bool answered = recorder.WaitFor("progress @3");
    Drop();
    const bool ended = answered && QTest::qWaitFor([&] { return !records.empty(); }, 5000);
    // Closed within each case because the control is shared by the whole loop, and the next
    // setting takes effect only at the next open.
    recorder.Operate([&] { control.CloseService(); });
    // The sink refers to the local vector, while the control outlives this function: left in
    // place, a later record would be written to a destroyed vector.
    control.callResults().setSink({});
    return ended ? std::optional(records[0]) : std::nullopt;
}

// The simulated line's audio and statistics reach the record through the control.
TEST_F(CtiControlTest, SimulatedAudioAndStatisticsAreRecorded)
{
    // Statistics are expected only where the setting gives loss, jitter or rtt and there is audio.
    // The last case has an rtt but no audio, so its record must carry no MOS.
    const struct
    {
        const char *setting;
        std::optional<bool> audio;
        bool statistics;
    } cases[] = {
        {"sim:ring=0,answer=0,release=0", true, false},
        {"sim:ring=0,answer=0,release=0,audio=no", false, false},
        // 100 ms from the answer to the end of the release: five packets.
        {"sim:ring=0,answer=0,release=100,loss=1,jitter=40,rtt=150", true, true},
        {"sim:ring=0,answer=0,release=0,audio=no,rtt=150", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        const std::optional<CallRecord> record = AnsweredAndDropped(c.setting);
        ASSERT_TRUE(record);
        const CallRecord &r = *record;
        EXPECT_EQ(r.audio, c.audio);
        // An empty optional compared with true gives false, so a first-audio time is required only
        // where audio was definitely heard.
        EXPECT_EQ(r.firstAudioMs.has_value(), c.audio == true);
        EXPECT_EQ(r.mos.has_value(), c.statistics);
        // From R = 86.2 the usual conversion, 1 + 0.035 R + 0.000007 R (R - 60)(100 - R), gives 1
        // + 3.017 + 0.218 = 4.235. The packet count is only a lower bound, since a timer may fire
        // late and let more through.
        if (c.statistics) {
            EXPECT_GE(r.media.rxPackets, 5u);
            EXPECT_EQ(r.media.lossPct, 1.0);
            EXPECT_EQ(r.media.jitterMs, 40.0);
            EXPECT_EQ(r.media.rttMs, 150.0);
            // L = 75 + 80 + 10 = 165, past the knee: R = 93.2 - 4.5 - 2.5 = 86.2
            EXPECT_NEAR(*r.mos, 4.2352, 0.0005);
        }
    }
}

// What the simulated far end's audio carried reaches the record through the control; a probe
// due back after the call has ended never came back.
TEST_F(CtiControlTest, SimulatedVoiceAndEchoAreRecorded)
{
    const struct
    {
        const char *setting;
        // Filled in the order voice, voiceMs, echo, echoMs. An empty flag means the line said
        // nothing about it, which differs from false: with echo=600000 the probe is ten minutes
        // away, so the echo is false and has no time.
        VoiceCheck expected;
    } cases[] = {
        {"sim:ring=0,answer=0,release=0", {}},
        {"sim:ring=0,answer=0,release=0,voice=no,echo=no", {false, {}, false, {}}},
        {"sim:ring=0,answer=0,release=0,voice=yes,echo=0", {true, 0.0, true, 0.0}},
        {"sim:ring=0,answer=0,release=0,voice=yes,echo=600000", {true, 0.0, false, {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        const std::optional<CallRecord> record = AnsweredAndDropped(c.setting);
        ASSERT_TRUE(record);
        const VoiceCheck &v = record->voiceCheck;
        EXPECT_EQ(v.voice, c.expected.voice);
        EXPECT_EQ(v.voiceMs, c.expected.voiceMs);
        EXPECT_EQ(v.echo, c.expected.echo);
        EXPECT_EQ(v.echoMs, c.expected.echoMs);
    }
}

struct SettingCase
{
    const char *value;
    bool opens;
};

// The quotes keep the empty setting visible in a failure message.
void PrintTo(const SettingCase &c, std::ostream *os)
{
    *os << "TESSALINE_CTI='" << c.value << "'";
}

class ServiceSetting : public testing::TestWithParam<SettingCase>
{
};

TEST_P(ServiceSetting, SelectsTheServiceOrRefusesToOpen)
{
    QString error;
    // The error text is declared first because the factory is given its address, and the control
    // may hold that factory until it is destroyed.
    CtiControl control(ProviderRegistry::factoryFor(QString::fromUtf8(GetParam().value), &error));
    // Only the open is tried, so a setting with login=fail counts as accepted.
    EXPECT_EQ(control.OpenService(1), GetParam().opens);
    // A refusal always says why; an accepted setting says nothing.
    EXPECT_EQ(error.isEmpty(), GetParam().opens) << error.toStdString();
}

// The refused values cover the edges of the grammar: a key without a value, an empty item between
// commas, a repeated or unknown key, a range running backwards such as 150-0, and a name in the
// wrong case. Settings may also contradict each other: audio=no rules out voice=yes and echo=50,
// but goes with voice=no and echo=no.
INSTANTIATE_TEST_SUITE_P(Values,
                         ServiceSetting,
                         testing::Values(SettingCase{"", true},
                                         SettingCase{"sim", true},
                                         SettingCase{"sim:", true},
                                         SettingCase{"sim:ring=100,answer=300,hangup=0", true},
                                         SettingCase{"sim:open=ok,login=fail,stop=20000", true},
                                         SettingCase{"sim:release=0", true},
                                         SettingCase{"sim:hangup=0-150", true},
                                         SettingCase{"sim:audio=no,loss=0.5,jitter=2,rtt=40", true},
                                         SettingCase{"sim:audio=yes,loss=100", true},
                                         SettingCase{"sim:audio=maybe", false},
                                         SettingCase{"sim:voice=yes,echo=80", true},
                                         SettingCase{"sim:audio=no,voice=no,echo=no", true},
                                         SettingCase{"sim:voice=maybe", false},
                                         SettingCase{"sim:echo=-5", false},
                                         SettingCase{"sim:audio=no,voice=yes", false},
                                         SettingCase{"sim:audio=no,echo=50", false},
                                         SettingCase{"sim:audio=", false},
                                         SettingCase{"sim:loss=101", false},
                                         SettingCase{"sim:loss=-1", false},
                                         SettingCase{"sim:jitter=nan", false},
                                         SettingCase{"sim:rtt=1e9", false},
                                         SettingCase{"sim:rtt=fast", false},
                                         SettingCase{"sim:hangup=150-0", false},
                                         SettingCase{"sim:hangup=1-2-3", false},
                                         SettingCase{"simulator", false},
                                         SettingCase{"SIM", false},
                                         SettingCase{":ring=1", false},
                                         SettingCase{"sim:ring", false},
                                         SettingCase{"sim:ring=", false},
                                         SettingCase{"sim:ring=-1", false},
                                         SettingCase{"sim:ring=1.5", false},
                                         SettingCase{"sim:ring=abc", false},
                                         SettingCase{"sim:bogus=1", false},
                                         SettingCase{"sim:ring=1,,answer=1", false},
                                         SettingCase{"sim:ring=1,ring=2", false},
                                         SettingCase{"baresip:127.0.0.1", false},
                                         SettingCase{"sim:open=maybe", false},
                                         SettingCase{"sim:trace=", false},
                                         SettingCase{"sim:answer=never,refuse=503 Busy", true},
                                         SettingCase{"sim:refuse=", false},
                                         SettingCase{"sim:answer=sometimes", false},
                                         SettingCase{"dial:10", false}));

// A provider the test drives by hand; what the control asks of it goes into one log.
class ScriptedProvider : public ServiceProvider
{
public:
    // Keeps a reference to the test's log, not a copy: the control owns the provider and may
    // destroy it, while the test still needs the requests made of it, even across two providers.
    explicit ScriptedProvider(Log &log)
        : log_(log)
    {
    }

    bool open() override { return Note("open", true); }
    bool login() override { return Note("login", loginSucceeds); }
    void dial(CallId id, const QString &number) override
    {
        Note("dial " + std::to_string(id) + " " + number.toStdString(), true);
    }
    void hangup(CallId id) override { Note("hangup " + std::to_string(id), true); }
    // Noted before the callback runs, so whatever the callback emits falls inside the logout, as
    // when a service reports ends while it is shutting down.
    void logout() override
    {
        Note("logout", true);
        if (onLogout)
            onLogout();
    }
    void close() override { Note("close", true); }
    void expectCallDuration(qint64 ms) override { Note("expect " + std::to_string(ms), true); }

    // Can be changed between the open and the login, since it is read only when login is called.
    bool loginSucceeds = true;
    std::function<void()> onLogout;

private:
    // Hands the result back so that a request is logged whether it succeeds or fails.
    bool Note(const std::string &what, bool result)
    {
        log_.push_back(what);
        return result;
    }

    Log &log_;
};

// Nothing happens on this line unless the test emits it, so late, missing or repeated reports can
// be placed exactly. Here actions are called directly, not through Operate.
class ScriptedControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        control.callResults().setSink([this](const CallRecord &r) { records.push_back(r); });
    }

    void Connect()
    {
        ASSERT_TRUE(control.OpenService(1));
        ASSERT_TRUE(control.Login());
    }

    // Dials, and waits until the control has seen the call answered.
    void CallAnswered(const std::string &number, ServiceProvider::CallId id)
    {
        // The id passed in must be the one the control gives this call: it counts its dials from
        // 1, so the first call is 1 and the next is 2. A wrong id would be taken for another
        // call's report.
        control.MakeCall(number);
        emit provider->callStateChanged(id, CallPhase::Connected);
        ASSERT_TRUE(recorder.WaitFor("progress @3"));
    }

    std::vector<CallRecord> records;
    Log requests;
    // Null until OpenService runs the factory, and then only borrowed: the control owns the
    // provider. A later open points it at a new one, so it must not be used between a close and
    // the next open.
    ScriptedProvider *provider = nullptr;
    // The factory writes to requests and provider, which are therefore declared before the
    // control.
    CtiControl control{[this] {
        auto made = std::make_unique<ScriptedProvider>(requests);
        provider = made.get();
        return made;
    }};
    Recorder recorder{control};
};

TEST_F(ScriptedControlTest, ReportsOfAReleasedCallChangeNothing)
{
    Connect();
    control.MakeCall("10");
    control.MakeCall("11"); // releases call 1
    // These three reports come for call 1 after its release. They must neither move the state of
    // call 2 nor reach the cycle, whose log shows just the ringing of call 2.
    emit provider->callStateChanged(1, CallPhase::Ringing);
    emit provider->callStateChanged(1, CallPhase::Connected);
    emit provider->callFinished(1, QStringLiteral("Connection reset by user"));
    emit provider->callStateChanged(2, CallPhase::Ringing);
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @2"));
    EXPECT_THAT(requests, ElementsAre("open", "login", "dial 1 10", "hangup 1", "dial 2 11"));
    // Its reported end still completes its record: the cycle let go of it, not the log.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].number, "10");
    EXPECT_EQ(records[0].reason, "Connection reset by user");
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
    EXPECT_TRUE(records[0].hangupMs.has_value());
}

// A stall: our hang-up goes unanswered, the cycle dials anew, and only when the service comes
// back does it report the end. That end, not the moment of the new dial, ends the talk.
TEST_F(ScriptedControlTest, ACallLetGoOfTakesItsEndFromTheServiceWhenItComesBack)
{
    Connect();
    CallAnswered("10", 1);
    control.DropCall();
    // Marks the drop as the call duration's, which is why the late end below gives Answered rather
    // than Stopped.
    control.callResults().hungUpForDuration();
    control.MakeCall("10");
    // Dialling anew must not complete the old record; it stays open for the end the service still
    // owes.
    EXPECT_TRUE(records.empty());
    emit provider->callFinished(1, QStringLiteral("Normal Clearing"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Answered);
    EXPECT_EQ(records[0].reason, "Normal Clearing");
    ASSERT_TRUE(records[0].talkMs && records[0].hangupMs);
    // The talk runs from the answer to the reported end, the hang-up time from our request to that
    // same end. The request came after the answer, so the talk can't be the shorter of the two.
    EXPECT_GE(*records[0].talkMs, *records[0].hangupMs);
    EXPECT_THAT(recorder.log, ElementsAre("progress @3")); // nothing for the cycle
}

TEST_F(ScriptedControlTest, ACallLetGoOfWhoseEndNeverComesIsRecordedAfterTheBound)
{
    // Shortens the time a released call's record waits for its end, so the test sees it run out
    // within moments.
    control.callResults().setHoldForEnd(std::chrono::milliseconds(20));
    Connect();
    CallAnswered("10", 1);
    control.MakeCall("11");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !records.empty(); }, 5000));
    EXPECT_EQ(records[0].number, "10");
    // With no end reported, the reason is the control's own wording, and the talk and hang-up
    // times stay empty because both need that end.
    EXPECT_EQ(records[0].reason, "Released for the next call");
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
    EXPECT_TRUE(records[0].answerMs.has_value());
    EXPECT_EQ(records[0].talkMs, std::nullopt);
    EXPECT_EQ(records[0].hangupMs, std::nullopt);
    EXPECT_TRUE(control.callResults().callInProgress()); // the new call is untouched
}

TEST_F(ScriptedControlTest, EndsReportedWhileLoggingOutCompleteTheRecords)
{
    Connect();
    CallAnswered("10", 1);
    // The end arrives from within the provider's logout, after the hang-up but before the close.
    // The record must take it, so it holds the line's reason and both times, not the "Closed" of a
    // call whose end never came.
    provider->onLogout = [this] {
        emit provider->callFinished(1, QStringLiteral("Normal Clearing"));
    };
    control.CloseService();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
    EXPECT_EQ(records[0].reason, "Normal Clearing");
    EXPECT_TRUE(records[0].talkMs.has_value());
    EXPECT_TRUE(records[0].hangupMs.has_value());
    EXPECT_THAT(requests, ElementsAre("open", "login", "dial 1 10", "hangup 1", "logout", "close"));
}

TEST_F(ScriptedControlTest, CallsUpWhenTheServiceIsLostAreRecorded)
{
    Connect();
    CallAnswered("10", 1);
    // Leaves two records open: call 1, released and waiting for its end, and call 2, which is
    // answered next and is on the line when the service goes.
    control.MakeCall("11"); // the first call waits for its end
    emit provider->callStateChanged(2, CallPhase::Connected);
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    emit provider->serviceLost(QStringLiteral("Connection closed"));
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    // Neither end will be reported now: both are recorded as they stand.
    ASSERT_EQ(records.size(), 2u);
    for (const CallRecord &r : records) {
        EXPECT_EQ(r.outcome, CallOutcome::Stopped);
        EXPECT_TRUE(r.answerMs.has_value());
        EXPECT_EQ(r.talkMs, std::nullopt);
    }
    // The records come in the order of the calls and keep separate reasons: call 1 was already
    // released before the loss, so only call 2 takes the text of the loss.
    EXPECT_EQ(records[0].reason, "Released for the next call");
    EXPECT_EQ(records[1].reason, "Connection closed");
}

TEST_F(ScriptedControlTest, ASecondDropAsksTheLineNothingMore)
{
    Connect();
    control.MakeCall("10");
    emit provider->callStateChanged(1, CallPhase::Connected);
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    control.DropCall();
    // The request log must show a single hangup: the control remembers that it has asked and does
    // not ask twice for the same call.
    control.DropCall(); // Stop while the hang-up is on its way
    EXPECT_THAT(requests, ElementsAre("open", "login", "dial 1 10", "hangup 1"));
}

TEST_F(ScriptedControlTest, TheServiceIsToldTheCallDurationWhenItIsAndAtEachOpen)
{
    // The control keeps the duration itself. It passes it on at once if a provider is there, and
    // otherwise before the open, so the second provider hears 2500 without a new call of this
    // method.
    control.setCallDuration(1500); // before any service: kept for it
    Connect();
    control.setCallDuration(2500);
    control.CloseService();
    Connect();
    EXPECT_THAT(requests,
                ElementsAre("expect 1500",
                            "open",
                            "login",
                            "expect 2500",
                            "logout",
                            "close",
                            "expect 2500",
                            "open",
                            "login"));
}

TEST_F(ScriptedControlTest, ServiceLostBeforeTheLoginIsNoServiceStop)
{
    ASSERT_TRUE(control.OpenService(1));
    // Has to follow the open, which creates the provider. A loss before the login shows only as
    // the failed login; a stop report as well would tell the cycle twice.
    provider->loginSucceeds = false;
    emit provider->serviceLost(QStringLiteral("Connection closed"));
    EXPECT_FALSE(control.Login()); // the one report of the failure
    // Runs whatever is still queued, so a late stop report would show up in the log.
    recorder.Drain();
    EXPECT_THAT(recorder.log, IsEmpty());
}

TEST_F(ScriptedControlTest, ServiceLostAfterTheLoginIsReportedOnce)
{
    Connect();
    emit provider->serviceLost(QStringLiteral("Connection closed"));
    // The second loss must be ignored: one stop is reported, and its reason is that of the first.
    emit provider->serviceLost(QStringLiteral("Connection reset"));
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("stopped @0"));
    EXPECT_EQ(recorder.stopReason, "Connection closed");
}
// A provider's wait runs the event loop, which delivers the control's queued reports: those
// are held until the operation is over, then delivered in order.
TEST(CtiControlDuringAWait, ReportsComeAfterTheOperationInTheirOrder)
{
    // Declared before the control, as the service it makes works on this script and the log is
    // read at the end.
    WaitingScript script;
    bool waited = false;
    // The login is answered only after its wait has called duringWait, so the wait is sure to run
    // and cannot return at once.
    script.duringWait = [&] {
        waited = true;
    };
    script.answered = [&] {
        return waited;
    };
    CtiControl control([&] { return std::make_unique<WaitingService>(script); });
    Recorder recorder(control);
    ASSERT_TRUE(control.OpenService(1));
    recorder.Operate([&] { control.MakeCall("10"); }); // reported as dialling, queued
    // This wait runs the event loop while the dialling report is still queued. Delivered then, it
    // would reach the recorder inside Login; the control holds it back until the login has
    // returned.
    recorder.Operate([&] { EXPECT_TRUE(control.Login()); });
    recorder.Operate([&] { control.DropCall(); }); // reported as over, queued after it
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    // The held report must still come before the later end, or the cycle would see a call in
    // progress after it was over.
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "ended @0"));
    EXPECT_EQ(recorder.raisedInsideOperation, 0);
    EXPECT_THAT(script.log, ElementsAre("open", "dial 10", "login", "login answered", "hangup"));
}

} // namespace
