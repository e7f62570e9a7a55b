/*
 * Checks a phone control that drives baresip through its control port, from the small text and
 * number helpers up to whole calls. The call tests run the control in-process against a scripted
 * peer: a test logs in, makes a call, waits until the peer has read the dial, then sends events in
 * baresip's name and waits for the recorder to log what the control made of them. That order
 * matters, because an event binds to a dial only after the dial was accepted. The later tests
 * cover the setting text, the analysis of dumped audio and the probe that is played into an
 * answered call; they build on the same fixture, with a temporary folder for the dumps.
 */
#include "baresip_dumps.h"
#include "baresip_service.h"
#include "baresip_setting.h"
#include "provider_registry.h"
#include "support/fake_baresip.h"
#include "support/notification_recorder.h"
#include "support/warning_catcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

// One text and the verdict expected for it; DialString and Reginfo both use it, so a case holds
// nothing about which function reads it.
struct TextCase
{
    const char *text;
    bool accepted;
};

// GoogleTest finds this by argument lookup when it prints a case. Percent-encoding keeps line
// breaks, escapes and quotes out of the test output: "10\n" shows as 10%0A, while the characters
// in the list stay readable.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << QString::fromUtf8(c.text).toUtf8().toPercentEncoding(":@+*#.[]").constData();
}

class DialString : public testing::TestWithParam<TextCase>
{
};

TEST_P(DialString, OnlyPlainNumbersAndPlainSipAddressesGoOut)
{
    EXPECT_EQ(BaresipService::isSafeDialString(QString::fromUtf8(GetParam().text)),
              GetParam().accepted);
}

// A bare number may hold digits, '+', '*' and '#', but no letter: "10a" is refused although
// letters are fine in the user part of a sip: address. Parameters, headers, angle brackets and
// quotes are refused in both forms, and so is a percent escape, which could bring a line break
// back in. The scheme must be sip, the user must not be empty, and an IPv6 host stands in
// brackets.
INSTANTIATE_TEST_SUITE_P(Numbers,
                         DialString,
                         testing::Values(TextCase{"10", true},
                                         TextCase{"+4930123456", true},
                                         TextCase{"*21#", true},
                                         TextCase{"sip:10@127.0.0.1", true},
                                         TextCase{"sip:alice.b-c@pbx.example.org:5080", true},
                                         TextCase{"sip:10@[::1]:5060", true},
                                         TextCase{"", false},
                                         TextCase{"1 0", false},
                                         TextCase{"10\r\nX-Forged: 1", false},
                                         TextCase{"10\n", false},
                                         TextCase{"10;transport=tcp", false},
                                         TextCase{"10?Subject=x", false},
                                         TextCase{"<sip:10@host>", false},
                                         TextCase{"\"10\"", false},
                                         TextCase{"sip:10@host;lr", false},
                                         TextCase{"sip:10@host:5060;x=y", false},
                                         TextCase{"sip:10%0D%0A@host", false},
                                         TextCase{"sip:@host", false},
                                         TextCase{"sips:10@host", false},
                                         TextCase{"10a", false}));

class Reginfo : public testing::TestWithParam<TextCase>
{
};

TEST_P(Reginfo, NeedsAnAgentWhoseRegistrationIsOkIfItRegisters)
{
    EXPECT_EQ(BaresipService::canDialFrom(QString::fromUtf8(GetParam().text)), GetParam().accepted);
}

// The texts are answers to the reginfo command, colour escapes included. An agent with no status
// word after its address does not register and may dial at once; one with a status needs OK, so
// both ERR and the pending zzz are refused. In the case of two agents the first has failed, yet
// the answer is yes, as the one marked '>' is OK. No agents, or no text, means no.
INSTANTIATE_TEST_SUITE_P(
    Answers,
    Reginfo,
    testing::Values(
        TextCase{"\n--- User Agents (1) ---\n> sip:t@127.0.0.1:5080                 \n\n", true},
        TextCase{"\n--- User Agents (1) ---\n> sip:t@pbx \x1b[32mOK \x1b[;m\n", true},
        TextCase{"\n--- User Agents (1) ---\n> sip:t@pbx \x1b[31mERR\x1b[;m\n", false},
        TextCase{"\n--- User Agents (1) ---\n> sip:t@pbx \x1b[33mzzz\x1b[;m\n", false},
        TextCase{"\n--- User Agents (2) ---\n  sip:a@pbx \x1b[31mERR\x1b[;m\n> sip:b@pbx "
                 "\x1b[32mOK \x1b[;m\n",
                 true},
        TextCase{"\n--- User Agents (0) ---\n", false},
        TextCase{"", false}));

// What was dialled, the peer address an event carries, and whether that event may belong to the
// dial.
struct PeerCase
{
    const char *dialled;
    const char *peer;
    bool ours;
};

TEST(BaresipPeer, BindsOnlyTheAddressThatWasDialled)
{
    // The user part must match as a whole, so "10" matches neither 100 nor 1. A bare number says
    // nothing of the host and matches on the user alone; a dialled sip: address must match the
    // host too, without regard to case, and one dialled without a port still matches a peer that
    // shows :5060. A peer that is empty or no sip: address matches nothing.
    for (const PeerCase &c : {PeerCase{"10", "sip:10@127.0.0.1:5080", true},
                              PeerCase{"10", "sip:100@127.0.0.1:5080", false},
                              PeerCase{"10", "sip:1@127.0.0.1", false},
                              PeerCase{"+4930", "sip:+4930@pbx.example.org", true},
                              PeerCase{"sip:10@127.0.0.1", "sip:10@127.0.0.1:5060", true},
                              PeerCase{"sip:10@Host.Example", "sip:10@host.example", true},
                              PeerCase{"sip:10@host", "sip:10@other", false},
                              PeerCase{"sip:10@[::1]:5060", "sip:10@[::1]:5060", true},
                              PeerCase{"10", "", false},
                              PeerCase{"10", "10", false}})
        EXPECT_EQ(BaresipService::isPeerOf(c.dialled, c.peer), c.ours)
            << c.dialled << " / " << c.peer;
}

// The CTI control on the baresip provider, against a scripted peer. Waits are short, so the
// bounded login waits are seen in milliseconds.
class BaresipControlTest : public testing::Test
{
protected:
    // Runs after every test on this fixture, so each Call and Drop, which go through
    // recorder.Operate, is checked without the test asking for it.
    void TearDown() override { EXPECT_EQ(recorder.raisedInsideOperation, 0); }

    // The helpers that assert return void, because a fatal GoogleTest assertion leaves its
    // function with a plain return.
    void Connect()
    {
        ASSERT_TRUE(control.OpenService(1));
        ASSERT_TRUE(control.Login());
    }
    void Call(const std::string &number)
    {
        recorder.Operate([&] { control.MakeCall(number); });
    }
    void Drop()
    {
        recorder.Operate([&] { control.DropCall(); });
    }
    // Compares whole commands and counts from the start of the test, so the second dial of the
    // same number has to be awaited with a count of 2. The event loop runs during the wait, which
    // lets the sockets and timers work.
    bool WaitForCommand(const QString &command, int count = 1)
    {
        return QTest::qWaitFor([&] { return peer.Commands().count(command) >= count; }, 5000);
    }
    // The peer has seen everything sent so far once it answers a later command, and the
    // control has handled all the peer sent before that answer once the call it starts shows.
    void Sync(const QString &id)
    {
        // 99 is dialled by no other step, so its command cannot be mistaken for an earlier one.
        // The event names its peer address because it must match the dial of 99 to bind.
        Call("99");
        ASSERT_TRUE(WaitForCommand("dial 99"));
        peer.Event("CALL_RINGING", id, QString(), "outgoing", "sip:99@127.0.0.1:5080");
        ASSERT_TRUE(recorder.WaitFor("progress @2"));
    }

    // Declaration order counts here: the factory asks the peer for its port and the recorder holds
    // on to the control, so the peer is built first and, as members go in reverse, destroyed last.
    FakeBaresip peer;
    // The 300 is the bound of the login wait and the 20 the pause between two questions within it,
    // both in milliseconds. A test that needs another bound changes it before OpenService.
    BaresipService::Timeouts timeouts{1000, 300, 20, 1000};
    QString dumpsFolder; // with a folder, the probe is on
    // The lambda reads the port, the folder and the timeouts when it is called, not when the
    // fixture is built. BaresipVoiceTest relies on this: it sets dumpsFolder in its constructor
    // body, when this member already exists.
    CtiControl control{[this] {
        return std::make_unique<BaresipService>(
            BaresipSetting{
                QStringLiteral("127.0.0.1"), peer.port(), dumpsFolder, !dumpsFolder.isEmpty()},
            timeouts);
    }};
    Recorder recorder{control};
};

// The number after '@' in the log is the state: 1 once dialled, 2 ringing, 3 answered, 0 with no
// call. The incoming call and the RTCP report leave no entry. Our own drop ends as "ended", where
// an end from the far side is "cleared" with its reason. Two callfind commands for A come before
// the hang-up.
TEST_F(BaresipControlTest, FullCallFollowsTheEventsOfItsCallId)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_INCOMING", "other", "", "incoming"); // not ours
    peer.Event("CALL_RINGING", "A");
    peer.Event("CALL_RTCP", "A");
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    ASSERT_TRUE(WaitForCommand("hangup"));
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2", "progress @3", "ended @0"));
    // Our call is made the current one before the hang-up, which ends the current call.
    EXPECT_THAT(peer.Commands(),
                ElementsAre("reginfo", "dial 10", "callfind A", "callfind A", "hangup"));
}

// The plain hangup command ends whatever call is current at baresip. With A gone and another call
// there, sending it could end the wrong one, so the hang-up has to depend on callfind still
// finding A.
TEST_F(BaresipControlTest, DropOfACallAlreadyGoneSendsNoHangup)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_INCOMING", "other", "", "incoming");
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    peer.Forget("A"); // gone at baresip, its CALL_CLOSED still on the way
    Drop();
    ASSERT_TRUE(WaitForCommand("callfind A"));
    // A command that must not be sent can only be judged once the answer to callfind has been
    // handled; looking straight away would pass merely by being early.
    Sync("B");
    EXPECT_THAT(peer.Commands(), Not(Contains("hangup")));
}

// The state is ringing, not answered, and nobody calls DropCall: Logout alone has to bring about
// the same callfind and hangup sequence as a drop.
TEST_F(BaresipControlTest, StopOrCloseWhileRingingEndsTheCall)
{
    Connect();
    Call("20");
    ASSERT_TRUE(WaitForCommand("dial 20"));
    // The peer address is spelled out for calls to numbers other than 10, since an event with
    // another address would not bind to this dial.
    peer.Event("CALL_RINGING", "A", QString(), "outgoing", "sip:20@127.0.0.1:5080");
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    control.Logout(); // releases the call, and lets its hang-up finish before going
    control.CloseService();
    ASSERT_TRUE(WaitForCommand("hangup"));
    EXPECT_THAT(peer.Commands(),
                ElementsAre("reginfo", "dial 20", "callfind A", "callfind A", "hangup"));
}

TEST_F(BaresipControlTest, FarEndEndingTheCallClearsItWithItsReason)
{
    Connect();
    Call("sip:10@127.0.0.1:5080");
    ASSERT_TRUE(WaitForCommand("dial sip:10@127.0.0.1:5080"));
    // No ringing came before, so the id A first shows in the very event that ends the call. It
    // still has to bind to the waiting dial, or the call would stay open.
    peer.Event("CALL_CLOSED", "A", "486 Busy Here");
    ASSERT_TRUE(recorder.WaitFor("cleared 486 Busy Here @0"));
}

// No event is sent and no call id exists here; the end of the call and its reason come from the
// peer's negative answer to the dial command itself.
TEST_F(BaresipControlTest, RefusedDialClearsTheCall)
{
    peer.refuseDials = true;
    Connect();
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("cleared Invalid argument @0"));
}

// The released call leaves neither "ended" nor "cleared" in the log: the state simply goes back to
// 1 for the new dial. On the wire, the dial of 11 falls between the two callfind commands for A;
// the second one makes A current again, so that the hangup after it ends A and not the call to 11.
TEST_F(BaresipControlTest, CallWhileUpHangsUpFirstAndIgnoresTheOldCall)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Call("11");
    ASSERT_TRUE(WaitForCommand("hangup"));
    peer.Event("CALL_RINGING", "A"); // late news of the released call
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    // A new id with the address of 11 binds to the second dial. Had the late ringing of A been
    // taken for it, "progress @2" would show too early, and the closing of A would then have
    // cleared the new call.
    peer.Event("CALL_RINGING", "B", QString(), "outgoing", "sip:11@127.0.0.1:5080");
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    EXPECT_THAT(recorder.log,
                ElementsAre("progress @1", "progress @3", "progress @1", "progress @2"));
    EXPECT_THAT(peer.Commands(),
                ElementsAre("reginfo", "dial 10", "callfind A", "dial 11", "callfind A", "hangup"));
}

// baresip shows our call only once it has accepted the dial: an outgoing call to the same
// address that shows before that is another's.
TEST_F(BaresipControlTest, ACallShownBeforeOurDialIsAcceptedIsNotOurs)
{
    // The early event has the right direction and address, so only its time sets it apart. Had it
    // been bound, the log would show "progress @3"; the ringing of OURS must then still find the
    // dial waiting.
    Connect();
    peer.BeforeNextDialAnswer({{"event", true},
                               {"class", "call"},
                               {"type", "CALL_ESTABLISHED"},
                               {"id", "EARLY"},
                               {"direction", "outgoing"},
                               {"peeruri", "sip:10@127.0.0.1:5080"}});
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_RINGING", "OURS");
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2"));
}

// A dial released before its call id showed is hung up once the id shows: the logout waits
// for it (within its bound), or the call would ring on after we have gone.
TEST_F(BaresipControlTest, LogoutWaitsForTheCallIdOfADialItMustHangUp)
{
    // The peer rings by itself 200 ms after the dial, under the id ring1 that the commands below
    // name. Logout is therefore called while the dial has no id yet.
    peer.ringingAfterMs = 200;
    Connect();
    Call("20");
    ASSERT_TRUE(WaitForCommand("dial 20"));
    control.Logout();
    control.CloseService();
    ASSERT_TRUE(WaitForCommand("hangup"));
    EXPECT_THAT(peer.Commands(),
                ElementsAre("reginfo", "dial 20", "callfind ring1", "callfind ring1", "hangup"));
}

// The far end or the phone system gave up on a ring nobody answered: not answered. Any other
// refusal is a failure.
TEST_F(BaresipControlTest, ARingThatTimedOutIsNotAnswered)
{
    std::vector<CallRecord> records;
    // The sink is set before the first call, so that no record is missed.
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect();
    const char *reasons[]
        = {"480 Temporarily Unavailable", "408 Request Timeout", "486 Busy Here", "603 Decline"};
    int n = 0;
    for (const char *reason : reasons) {
        // Each round has its own id, C1 to C4, because an event that repeats the id of an earlier
        // call does not bind to a new dial.
        const QString id = QStringLiteral("C%1").arg(++n);
        Call("10");
        // The peer's command list grows over the rounds, so round n waits for the n-th "dial 10".
        ASSERT_TRUE(WaitForCommand("dial 10", n));
        peer.Event("CALL_RINGING", id);
        peer.Event("CALL_CLOSED", id, QString::fromUtf8(reason));
        ASSERT_TRUE(recorder.WaitFor(std::string("cleared ") + reason + " @0"));
    }
    // Compared by name so that a failure prints readable words. The first two reasons, 480 and
    // 408, are ring timeouts; 486 and 603 are refusals and count as failed.
    std::vector<std::string> outcomes;
    outcomes.reserve(records.size());
    for (const CallRecord &r : records)
        outcomes.push_back(outcomeName(r.outcome));
    EXPECT_THAT(outcomes, ElementsAre("not answered", "not answered", "failed", "failed"));
}

// Builds the event in which baresip reports a stream's RTCP figures: `received`, `lost` and
// `jitterUs` go to the rx side, what the far end sent us, and `sent` to the tx side. Times are in
// microseconds. All numbers are doubles, as JSON has them, which lets the range cases pass values
// that no integer holds.
QJsonObject RtcpEvent(const QString &id,
                      double received,
                      double lost,
                      double jitterUs,
                      double rttUs,
                      double sent = 250,
                      const QString &stream = QStringLiteral("audio"))
{
    const auto side = [](double packets, double lostPackets, double jitter) {
        return QJsonObject{{"sent", packets}, {"lost", lostPackets}, {"jit", jitter}};
    };
    // The tx side gets a fixed loss of 0 and a jitter of 500, which none of the rx values here
    // equals, so a mix-up of the two sides shows in the result.
    return {{"event", true},
            {"class", "call"},
            {"type", "CALL_RTCP"},
            {"id", id},
            {"direction", "outgoing"},
            {"peeruri", "sip:10@127.0.0.1:5080"},
            {"param", stream},
            {"rtcp_stats",
             QJsonObject{{"tx", side(sent, 0, 500)},
                         {"rx", side(received, lost, jitterUs)},
                         {"rtt", rttUs}}}};
}

// baresip's figures are in microseconds; the loss is of what was expected, received or not.
TEST(BaresipMedia, StatisticsOfTheAudioFromTheFarEnd)
{
    // 10 lost of 490 + 10 expected is 2 %, not 10 of 490; 1250 and 3282 microseconds become 1.25
    // and 3.282 ms.
    const auto stats = BaresipService::audioStats(RtcpEvent("A", 490, 10, 1250, 3282));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rxPackets, 490u);
    EXPECT_EQ(stats->lossPct, 2.0);
    EXPECT_EQ(stats->jitterMs, 1.25);
    EXPECT_EQ(stats->rttMs, 3.282);

    // Before a report has gone each way there is no round trip; duplicates are no loss.
    const auto early = BaresipService::audioStats(RtcpEvent("A", 250, -2, 625, 0));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->lossPct, 0.0);
    EXPECT_FALSE(early->rttMs);

    // We send, the far end does not: nothing received, and no jitter to speak of.
    const auto silent = BaresipService::audioStats(RtcpEvent("A", 0, 0, 0, 0, 250));
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->rxPackets, 0u);
    // With nothing received and nothing lost, nothing was expected either, and 0 of 0 has no
    // percentage. The count itself stays a known 0, which is how a silent far end can be told from
    // a missing report.
    EXPECT_FALSE(silent->lossPct);
    EXPECT_FALSE(silent->jitterMs);

    // This differs from the silent case just in `sent`, 0 instead of 250: with that zero too, the
    // report holds no news and gives no statistics at all, not statistics of zero.
    EXPECT_FALSE(BaresipService::audioStats(RtcpEvent("A", 0, 0, 0, 0, 0))) << "all zeros";
    // The figures are good ones; the stream name alone turns the report away.
    EXPECT_FALSE(BaresipService::audioStats(RtcpEvent("A", 250, 0, 625, 800, 250, "video")));
}

// Figures a far end or a phone system may report that no line can give: each is left out,
// never passed on as a wrong figure.
struct RangeCase
{
    // The five inputs in the order of the fields, then the four figures expected back, an empty
    // one meaning left out. The cases are filled by position, so a new field must keep this order.
    const char *name;
    double received, lost, jitterUs, rttUs, sent;
    std::optional<std::uint64_t> rxPackets;
    std::optional<double> lossPct, jitterMs, rttMs;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class BaresipMediaRange : public testing::TestWithParam<RangeCase>
{
};

// Each figure is judged by itself. The statistics exist even when none of their figures could be
// kept, as in the case where every input is 1e308.
TEST_P(BaresipMediaRange, FiguresNoLineCanGiveAreLeftOut)
{
    const RangeCase &c = GetParam();
    const auto stats = BaresipService::audioStats(
        RtcpEvent("A", c.received, c.lost, c.jitterUs, c.rttUs, c.sent));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rxPackets, c.rxPackets);
    EXPECT_EQ(stats->lossPct, c.lossPct);
    EXPECT_EQ(stats->jitterMs, c.jitterMs);
    EXPECT_EQ(stats->rttMs, c.rttMs);
}

// A plain nullopt fits both the integer and the floating-point optionals in the table.
const std::nullopt_t none = std::nullopt;
// Up to 2^53 a double holds each whole number exactly; beyond that a count may already be rounded.
// The bound itself is still accepted.
constexpr double k2To53 = 9007199254740992.0;

// A negative count takes the loss and the jitter with it, while a count that is too large leaves
// the jitter standing. A loss too large for any count drops just the percentage: the 1 packet
// received stays. Jitter and round trip may reach one minute: 60e6 microseconds give 60000 ms, and
// one microsecond more is left out. In the case with a round trip of 0 that figure is empty
// because none was measured yet.
INSTANTIATE_TEST_SUITE_P(
    Statistics,
    BaresipMediaRange,
    testing::Values(
        RangeCase{"a negative count received", -9, 10, 1250, 3282, 250, none, none, none, 3.282},
        RangeCase{"every figure 1e308", 1e308, 1e308, 1e308, 1e308, 1e308, none, none, none, none},
        RangeCase{"more lost than any count", 1, 1e308, 1250, 3282, 250, 1, none, 1.25, 3.282},
        RangeCase{"a negative jitter", 490, 10, -5000, 3282, 250, 490, 2.0, none, 3.282},
        RangeCase{"a count received beyond 2^53", 1e308, 0, 1250, 0, 250, none, none, 1.25, none},
        RangeCase{"a count received of 2^53",
                  k2To53,
                  0,
                  1250,
                  3282,
                  250,
                  std::uint64_t{1} << 53,
                  0.0,
                  1.25,
                  3.282},
        RangeCase{"a jitter and round trip of a minute",
                  490,
                  10,
                  60e6,
                  60e6,
                  250,
                  490,
                  2.0,
                  60000.0,
                  60000.0},
        RangeCase{"a jitter and round trip of just over a minute",
                  490,
                  10,
                  60e6 + 1,
                  60e6 + 1,
                  250,
                  490,
                  2.0,
                  none,
                  none}));

// A count received that cannot be used says nothing of whether audio came: without baresip's
// word that it did, the answered call's audio is unknown, not none, and it is no failure.
TEST_F(BaresipControlTest, AnUnusableCountLeavesTheAudioUnknown)
{
    std::vector<CallRecord> records;
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    // The jitter and round trip here are fine; only the count is out of range. No CALL_RTPESTAB is
    // sent in this test, so nothing else says whether audio came.
    peer.Send(RtcpEvent("A", 1e308, 0, 1250, 800));
    Drop();
    // Told before the peer closes the call. The record then reads Answered, where a call closed by
    // the far end reads FarEndEnded in VideoFromTheFarEndIsNoAudio.
    control.callResults().hungUpForDuration(); // as the cycle's own hang-up
    ASSERT_TRUE(WaitForCommand("hangup"));
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1u; }, 5000));
    const CallRecord &r = records[0];
    EXPECT_EQ(r.outcome, CallOutcome::Answered);
    EXPECT_EQ(r.media.rxPackets, std::nullopt);
    // Empty means unknown. A false here would claim that the far end was silent, and that claim
    // has no ground when the count could not be used.
    EXPECT_EQ(r.audio, std::nullopt);
    EXPECT_FALSE(countsAsFailed(r));
}

// Audio and its statistics are taken from our call's events only; the report of all zeros
// that comes as the call is answered says nothing.
TEST_F(BaresipControlTest, AudioAndStatisticsOfOurCallGoToItsRecord)
{
    std::vector<CallRecord> records;
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_RINGING", "A");
    // A report of zeros before the answer. If it were taken as a count of 0 received, it could
    // make the call look silent.
    peer.Send(RtcpEvent("A", 0, 0, 0, 0, 0));
    peer.Event("CALL_ESTABLISHED", "A");
    peer.Event("CALL_RTPESTAB", "A", "audio");
    peer.Event("CALL_INCOMING", "other", "", "incoming");
    // The figures of the other call are bad on purpose: 50 lost of 150 and 90 ms of jitter would
    // stand out at once in the record of A.
    peer.Send(RtcpEvent("other", 100, 50, 90000, 400000));
    peer.Send(RtcpEvent("A", 250, 0, 1000, 800));
    // A second report of zeros, after the good one: it must not overwrite the 250 packets already
    // noted.
    peer.Send(RtcpEvent("A", 0, 0, 0, 0, 0));
    peer.Event("CALL_CLOSED", "A", "Connection reset by peer");
    // Each record is awaited before the next call starts, so that records[0], [1] and [2] are
    // surely the three calls in the order they were made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1u; }, 5000));

    // The far end answers, and sends nothing.
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10", 2));
    peer.Event("CALL_ESTABLISHED", "B");
    // Here 250 packets went out and none came in, so this report does carry news, unlike the one
    // with zeros on both sides.
    peer.Send(RtcpEvent("B", 0, 0, 0, 0, 250));
    peer.Event("CALL_CLOSED", "B", "Connection reset by peer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2u; }, 5000));

    // Never answered: nothing is said of audio.
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10", 3));
    peer.Event("CALL_RINGING", "C");
    peer.Event("CALL_CLOSED", "C", "486 Busy Here");
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 3u; }, 5000));

    ASSERT_EQ(records.size(), 3u);
    const CallRecord &talked = records[0];
    // The audio field has three states: true, false, or empty when nothing can be said. This
    // comparison asks for a value that is true.
    EXPECT_EQ(talked.audio, true);
    ASSERT_TRUE(talked.firstAudioMs);
    EXPECT_GE(*talked.firstAudioMs, 0.0);
    EXPECT_EQ(talked.media.rxPackets, 250u);
    EXPECT_EQ(talked.media.lossPct, 0.0);
    EXPECT_EQ(talked.media.jitterMs, 1.0);
    EXPECT_EQ(talked.media.rttMs, 0.8);
    // The score is an estimate from loss, jitter and delay, so the test asks for a lower bound and
    // not an exact number; a line with no loss and 1 ms of jitter must come out above 4.3.
    ASSERT_TRUE(talked.mos);
    EXPECT_GT(*talked.mos, 4.3);

    const CallRecord &silent = records[1];
    EXPECT_EQ(silent.audio, false);
    EXPECT_FALSE(silent.firstAudioMs);
    EXPECT_EQ(silent.media.rxPackets, 0u);
    // Without a packet received there is nothing to rate, so no score is given rather than a very
    // low one.
    EXPECT_FALSE(silent.mos);

    const CallRecord &busy = records[2];
    // For an optional this asks that there is no value, not that the value is false: a call that
    // was never answered has no say on audio, while the silent call above has a definite false.
    EXPECT_FALSE(busy.audio);
    EXPECT_FALSE(busy.media.rxPackets);
}

// baresip says when each stream's RTP starts: video from the far end is no audio.
TEST_F(BaresipControlTest, VideoFromTheFarEndIsNoAudio)
{
    std::vector<CallRecord> records;
    control.callResults().setSink([&](const CallRecord &r) { records.push_back(r); });
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "A");
    peer.Event("CALL_RTPESTAB", "A", "video");
    peer.Event("CALL_CLOSED", "A", "Connection reset by peer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 1u; }, 5000));
    EXPECT_EQ(records[0].outcome, CallOutcome::FarEndEnded);
    // The call was answered and no audio start was announced, which counts as no audio. A report
    // with an unusable count would have left this empty, as AnUnusableCountLeavesTheAudioUnknown
    // shows.
    EXPECT_EQ(records[0].audio, false);
}

TEST(BaresipRingTimeout, IsA408OrA480)
{
    // The code is read as a whole number at the start of the reason: "480" alone is enough, while
    // "4801 x" and "1480 x" merely contain it. 487 is no timeout either.
    for (const char *yes : {"480 Temporarily Unavailable", "408 Request Timeout", "480"})
        EXPECT_TRUE(BaresipService::isRingTimeout(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"486 Busy Here", "4801 x", "1480 x", "487 Request Terminated", ""})
        EXPECT_FALSE(BaresipService::isRingTimeout(QString::fromUtf8(no))) << no;
}

// Events that must never bind to the dial that is waiting for its call id.
class ForeignEvent : public BaresipControlTest,
                     public testing::WithParamInterface<std::pair<const char *, const char *>>
{
};

TEST_P(ForeignEvent, NeverTakesOverADial)
{
    // A complete first call comes first, so that OLD is the id of a call we really had. The second
    // dial to the same number then waits for its id when the foreign events arrive.
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "OLD");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    ASSERT_TRUE(WaitForCommand("hangup"));
    peer.Event("CALL_CLOSED", "OLD", "Connection reset by user");
    ASSERT_TRUE(recorder.WaitFor("ended @0"));

    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10", 2));
    const auto [id, peerUri] = GetParam();
    // Either event would leave a trace if it were bound to the dial: the close would clear the
    // call, and the answer would log "progress @3". The ringing of NEW then proves that the dial
    // is still waiting.
    peer.Event("CALL_CLOSED", id, "Connection reset by user", "outgoing", peerUri);
    peer.Event("CALL_ESTABLISHED", id, QString(), "outgoing", peerUri);
    peer.Event("CALL_RINGING", "NEW");
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    EXPECT_THAT(
        recorder.log,
        ElementsAre("progress @1", "progress @3", "ended @0", "progress @1", "progress @2"));
}

// The two cases fail on different grounds: OLD has the right address but a used id, X has a fresh
// id but the address of another number.
INSTANTIATE_TEST_SUITE_P(
    Events,
    ForeignEvent,
    testing::Values(std::make_pair("OLD", "sip:10@127.0.0.1:5080"), // a repeat of our last call
                    std::make_pair("X", "sip:77@127.0.0.1:5080"))); // a call we never dialled

TEST_F(BaresipControlTest, UnsafeNumberNeverReachesThePeer)
{
    Connect();
    for (const char *number :
         {"10\r\nX-Forged: 1", "", "sip:10;x=y@127.0.0.1", "10;5", "sip:10=1@host"}) {
        Call(number);
        ASSERT_TRUE(recorder.WaitFor("cleared Invalid number @0")) << number;
        // Emptied because the next number gives the very same entry, and one left over must not
        // stand in for it.
        recorder.log.clear();
    }
    // Commands reach the peer in order, so once this good number has arrived, anything sent for
    // the refused ones would be in the list before it.
    Call("12");
    ASSERT_TRUE(WaitForCommand("dial 12"));
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo", "dial 12"));
}

// baresip's end shows in three ways in a row: the shutdown event, the exit event and the lost
// connection. The first one found must silence the others.
TEST_F(BaresipControlTest, ShutdownIsReportedOnce)
{
    Connect();
    peer.Send({{"event", true}, {"class", "application"}, {"type", "SHUTDOWN"}});
    peer.Send({{"event", true}, {"class", "application"}, {"type", "EXIT"}});
    peer.Hang();
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    // Gives a second report the time to arrive; without it the comparison could pass before the
    // later signs were handled.
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("stopped @0"));
}

TEST_F(BaresipControlTest, GarbageAndUnknownMessagesAreIgnored)
{
    Connect();
    // Both frames are well formed as length, colon, data, comma, so the reader stays in step.
    // Their content is at fault: the first is no JSON, the second is an array and no object. Such
    // a frame is skipped, while broken framing ends the service, as BrokenFraming shows.
    peer.SendRaw("5:nojsn,2:[],");
    peer.Send({{"event", true}, {"class", "call"}, {"type", "CALL_SOMETHING_NEW"}, {"id", "Z"}});
    // An answer whose token belongs to no command that was sent.
    peer.Send({{"response", true}, {"ok", true}, {"token", "unknown"}});
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @3"));
}

class BrokenFraming : public BaresipControlTest, public testing::WithParamInterface<const char *>
{
};

// Once the framing is broken there is no telling where the next message starts, so the service
// stops instead of searching on. Besides the oversized length, the cases are a length with a
// letter in it, a frame that does not end in a comma and a missing length.
TEST_P(BrokenFraming, EndsTheServiceOnce)
{
    Connect();
    peer.SendRaw(GetParam());
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    EXPECT_EQ(recorder.stopReason, "Malformed data from baresip");
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("stopped @0"));
}

// "999999999:" announces a frame far over the limit: refused before any of it is buffered.
INSTANTIATE_TEST_SUITE_P(Frames,
                         BrokenFraming,
                         testing::Values("999999999:", "1x:a,", "3:abc;", ":,"));

TEST_F(BaresipControlTest, SilentPeerFailsTheLoginWithoutStoppingTheService)
{
    // The peer still accepts the connection, so OpenService succeeds; only the answer to reginfo
    // stays away and the login runs into its 300 ms bound.
    peer.silent = true;
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    // The bounded wait ran out; the connection is still there: one failure, not two.
    recorder.Drain();
    EXPECT_THAT(recorder.log, IsEmpty());
}

// Without an agent no registration can be on its way, so asking again would only spend the wait.
TEST_F(BaresipControlTest, LoginWithoutAnAgentFailsWithoutWaiting)
{
    peer.SetReginfo({"\n--- User Agents (0) ---\n"});
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo")); // asked once, not polled
}

// A failed registration may still recover, so ERR is asked about again just like the pending zzz,
// and the login ends at the first OK.
TEST_F(BaresipControlTest, LoginWaitsForARegistrationOnItsWay)
{
    const QString pending = "\n--- User Agents (1) ---\n> sip:t@pbx \x1b[33mzzz\x1b[;m\n";
    const QString failed = "\n--- User Agents (1) ---\n> sip:t@pbx \x1b[31mERR\x1b[;m\n";
    const QString ok = "\n--- User Agents (1) ---\n> sip:t@pbx \x1b[32mOK \x1b[;m\n";
    // One answer for each question, in this order; where the list is shorter than the questions,
    // as in the tests with a single text, that text keeps coming.
    peer.SetReginfo({pending, failed, failed, ok});
    // Set before OpenService, which is when the factory reads it. With a minute to spare, a slow
    // machine cannot turn this test into one of the bound.
    timeouts.loginMs = 60000; // a bound that is not reached
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_TRUE(control.Login());
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo", "reginfo", "reginfo", "reginfo"));
    recorder.Drain();
    EXPECT_THAT(recorder.log, IsEmpty()); // and the service goes on
}

TEST_F(BaresipControlTest, LoginGivesUpOnARegistrationThatStaysFailed)
{
    peer.SetReginfo({"\n--- User Agents (1) ---\n> sip:t@pbx \x1b[31mERR\x1b[;m\n"});
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    // Asked again and again within the bound (300 ms at 20 ms apart), not just once.
    EXPECT_GE(peer.Commands().count("reginfo"), 3);
}

// Uses the service directly, without the control, because the control releases one call before it
// dials the next. The peer sends no events, so none of these dials gets an id.
TEST(BaresipDials, DialsThatNeverGetACallIdStayBounded)
{
    FakeBaresip peer;
    BaresipService service(QStringLiteral("127.0.0.1"), peer.port());
    ASSERT_TRUE(service.open());
    ASSERT_TRUE(service.login());
    const std::size_t dials = BaresipService::kMaxAwaiting + 10;
    for (std::size_t n = 1; n <= dials; ++n)
        service.dial(n, QStringLiteral("10"));
    EXPECT_EQ(service.awaitingDials(), BaresipService::kMaxAwaiting);
    // The limit is on what is remembered, not on what is sent: the peer sees the one reginfo of
    // the login and every dial, the ten over the limit included.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Commands().size() == 1 + dials; }, 5000));
}

TEST(BaresipOpen, FailsWhenNothingListens)
{
    // Listening on port 0 lets the system pick a free port; closing the server again leaves a port
    // number at which nothing answers.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QString error;
    CtiControl control(
        ProviderRegistry::factoryFor(QStringLiteral("baresip:127.0.0.1:%1").arg(port), &error));
    // Must exist before OpenService, as the warning is written during that call.
    WarningCatcher stderrText;
    EXPECT_FALSE(control.OpenService(1));
    EXPECT_EQ(stderrText.Warnings(),
              QStringList(
                  QStringLiteral("tessaline: cannot reach baresip's control port at 127.0.0.1:%1: "
                                 "Connection refused")
                      .arg(port)));
}

// A '@' in a case's folder stands for the root of this system's paths: "/" or "C:/".
QString Rooted(const QString &text)
{
    // Works on a copy because replace changes the string in place. The root path ends in a slash,
    // so "@var/calls" becomes "/var/calls" on Unix.
    return QString(text).replace(QLatin1Char('@'), QDir::rootPath());
}

// Either a setting that the text must give, or no setting and a piece of the reason for the
// refusal.
struct SettingCase
{
    const char *text;
    // Empty when refused, and then `said` is part of the reason.
    std::optional<BaresipSetting> setting;
    const char *said = "";
};

void PrintTo(const SettingCase &c, std::ostream *os)
{
    *os << QString::fromUtf8(c.text).toUtf8().toPercentEncoding(":/;=~").constData();
}

class BaresipSettingText : public testing::TestWithParam<SettingCase>
{
};

TEST_P(BaresipSettingText, IsReadOrRefusedWithItsReason)
{
    QString error;
    const auto setting = BaresipSetting::parse(Rooted(QString::fromUtf8(GetParam().text)), &error);
    // Must be fatal: the branches below read the expected setting when the parsed one exists,
    // which holds only if both are there or both are missing.
    ASSERT_EQ(setting.has_value(), GetParam().setting.has_value()) << error.toStdString();
    if (setting) {
        EXPECT_EQ(setting->host, GetParam().setting->host);
        EXPECT_EQ(setting->port, GetParam().setting->port);
        // The expected folder holds the '@' mark as well, so both sides go through Rooted.
        EXPECT_EQ(setting->dumps, Rooted(GetParam().setting->dumps));
        EXPECT_EQ(setting->probe, GetParam().setting->probe);
    } else {
        EXPECT_THAT(error.toStdString(), testing::HasSubstr(GetParam().said));
    }
}

// The host and port match those in the accepted texts below; only the folder and the probe vary
// there.
BaresipSetting Setting(const QString &dumps, bool probe)
{
    return {QStringLiteral("127.0.0.1"), 4444, dumps, probe};
}

// A slash at the end of the folder is dropped, the two keys may come in either order, '~' becomes
// the home folder, and commas and quotes are plain characters in a path. A semicolon with nothing
// after it counts as a parameter without key=value. The relative folder "calls" is listed twice
// because one reason is checked for two of its parts.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    BaresipSettingText,
    testing::Values(
        SettingCase{"127.0.0.1:4444", Setting({}, false)},
        SettingCase{"127.0.0.1:4444;dumps=@var/calls/", Setting("@var/calls", false)},
        SettingCase{"127.0.0.1:4444;probe=yes;dumps=@var/calls", Setting("@var/calls", true)},
        SettingCase{"127.0.0.1:4444;dumps=@d;probe=no", Setting("@d", false)},
        SettingCase{"127.0.0.1:4444;dumps=~/calls", Setting(QDir::homePath() + "/calls", false)},
        SettingCase{"127.0.0.1:4444;dumps=@a,\"b\"", Setting("@a,\"b\"", false)},
        SettingCase{"127.0.0.1:4444;probe=yes", std::nullopt, "probe=yes needs dumps=FOLDER"},
        SettingCase{"127.0.0.1:4444;dumps=calls", std::nullopt, "must be an absolute path"},
        SettingCase{"127.0.0.1:4444;dumps=@a\nb", std::nullopt, "without control characters"},
        SettingCase{"127.0.0.1:4444;dumps=calls", std::nullopt, "baresip must run on this machine"},
        SettingCase{
            "127.0.0.1:4444;probe=on;dumps=@d", std::nullopt, "probe 'on' must be yes or no"},
        SettingCase{"127.0.0.1:4444;dump=@d", std::nullopt, "unknown baresip parameter 'dump'"},
        SettingCase{"127.0.0.1:4444;dumps=@a;dumps=@b", std::nullopt, "given twice"},
        SettingCase{"127.0.0.1:4444;", std::nullopt, "needs key=value"},
        SettingCase{"127.0.0.1;dumps=@d", std::nullopt, "needs HOST:PORT, not '127.0.0.1'"}));

TEST(BaresipSettingFolder, ADumpsFolderThatIsNotThereIsRefusedBeforeAnythingOpens)
{
    QTemporaryDir dir;
    QString error;
    // The path is inside the temporary folder but is never created, so it is surely missing.
    const QString missing = dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(ProviderRegistry::fromSetting(
        QStringLiteral("baresip:127.0.0.1:4444;dumps=") + missing, &error));
    EXPECT_EQ(error,
              QStringLiteral("baresip dumps '%1' is not a folder this user can read and write; "
                             "dumps=FOLDER names the folder baresip's sndfile module writes to "
                             "(its snd_path), which Tessaline reads, so baresip must run on this "
                             "machine")
                  .arg(missing));
    EXPECT_TRUE(ProviderRegistry::fromSetting(
        QStringLiteral("baresip:127.0.0.1:4444;dumps=%1;probe=yes").arg(dir.path()), &error));
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing is written before login";
}

// Audio as baresip dumps it: 8000 Hz mono.
using Samples = std::vector<std::int16_t>;

Samples Silence(int ms)
{
    // 8000 samples a second are 8 for each millisecond, so 135 ms are 1080 samples.
    return Samples(std::size_t(8 * ms), 0);
}

Samples Tone(double hz, int ms)
{
    Samples out(std::size_t(8 * ms));
    // The sine starts at zero and peaks at 10000, well inside the 16-bit range.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::int16_t(10000 * std::sin(2 * std::numbers::pi * hz * double(i) / 8000));
    return out;
}

Samples Probe(int ms)
{
    // The generator is asked in whole seconds and always for one more than the division gives:
    // Probe(2000) asks for 3, Probe(1000) for 2.
    return BaresipDumps::probe(ms / 1000 + 1).samples;
}

Samples operator+(Samples a, const Samples &b)
{
    // The left side is taken by value and extended, so a chain such as Silence + Tone + Probe
    // leaves its named operands unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two times are those of the first packet and of switching the probe on, in milliseconds from
// the answer; a negative first one means that audio came before the answer. The expected values
// are voice, its time, echo and its time.
struct DumpCase
{
    const char *name;
    Samples received;
    std::optional<Samples> sent; // empty: no enc dump to read
    BaresipDumps::Times times;   // from the answer
    VoiceCheck expected;         // its times to within a frame
};

void PrintTo(const DumpCase &c, std::ostream *os)
{
    *os << c.name;
}

class BaresipDumpCheck : public testing::TestWithParam<DumpCase>
{
};

// Presence is compared first and fatally, since the values are read only if both exist. The 10 ms
// each way allow for analysis that works in frames.
void ExpectNear(std::optional<double> found, std::optional<double> wanted, const char *what)
{
    ASSERT_EQ(found.has_value(), wanted.has_value()) << what;
    if (wanted) {
        EXPECT_NEAR(*found, *wanted, 10.0) << what;
    }
}

TEST_P(BaresipDumpCheck, SaysWhatTheFarEndSentAfterTheAnswer)
{
    const DumpCase &c = GetParam();
    // A missing enc dump is passed on as no audio at all, which is not the same as a dump of
    // silence.
    const auto sent = c.sent ? std::optional(WavAudio{8000, *c.sent}) : std::nullopt;
    const VoiceCheck v = BaresipDumps::check(WavAudio{8000, c.received}, sent, c.times);
    EXPECT_EQ(v.voice, c.expected.voice);
    ExpectNear(v.voiceMs, c.expected.voiceMs, "voice");
    EXPECT_EQ(v.echo, c.expected.echo);
    ExpectNear(v.echoMs, c.expected.echoMs, "echo");
}

const std::nullopt_t empty = std::nullopt;

// A voice time is the first packet's time plus the silence before the sound: 20 + 135 = 155 ms.
// The echo time counts from the probe's start: 155 - 5 = 150. Ringback of 2000 ms that began at
// -2000 ends at the answer, so the probe heard 305 ms later gives 305 and 300. In the overlap case
// the probe is heard at 0 but ours starts at 1500, so there is voice and no echo. Without the
// first packet's time the verdicts stand and both times stay empty.
INSTANTIATE_TEST_SUITE_P(
    Dumps,
    BaresipDumpCheck,
    testing::Values(
        // The first packet 20 ms after the answer, the probe on at 5 ms, back 150 ms later.
        DumpCase{"an echo line",
                 Silence(135) + Probe(2000),
                 Probe(2000),
                 {20.0, 5.0},
                 {true, 155.0, true, 150.0}},
        DumpCase{"a tone that does not listen",
                 Tone(440, 3000),
                 Probe(3000),
                 {10.0, 5.0},
                 {true, 10.0, false, empty}},
        DumpCase{"silence", Silence(3000), Probe(3000), {10.0, 5.0}, {false, empty, false, empty}},
        DumpCase{"no packet at all", {}, Probe(3000), {empty, 5.0}, {false, empty, false, empty}},
        // A test line's milliwatt is no echo of ours.
        DumpCase{"a steady tone of the probe's pitch",
                 Tone(1004, 3000),
                 Probe(3000),
                 {10.0, 5.0},
                 {true, 10.0, false, empty}},
        // Early media: 2 s of ringback before the answer is no voice, nor the probe's echo.
        DumpCase{"ringback, then silence",
                 Tone(425, 2000) + Silence(2000),
                 Probe(2000),
                 {-2000.0, 5.0},
                 {false, empty, false, empty}},
        DumpCase{"ringback, then the echo",
                 Tone(425, 2000) + Silence(305) + Probe(2000),
                 Probe(2000),
                 {-2000.0, 5.0},
                 {true, 305.0, true, 300.0}},
        // Our probe heard from an earlier call's switch: only what follows ours counts.
        DumpCase{"the probe before ours was on",
                 Probe(1000) + Silence(2000),
                 Probe(2000),
                 {0.0, 1500.0},
                 {true, 0.0, false, empty}},
        DumpCase{"the probe off",
                 Silence(100) + Tone(440, 1000),
                 empty,
                 {20.0, empty},
                 {true, 120.0, empty, empty}},
        // The call ended before the whole probe went out: its echo cannot be told.
        DumpCase{"the probe cut short",
                 Silence(300),
                 Tone(1004, 100) + Silence(200),
                 {10.0, 5.0},
                 {false, empty, empty, empty}},
        DumpCase{"no time of the first packet",
                 Silence(40) + Probe(2000),
                 Probe(2000),
                 {empty, 5.0},
                 {true, empty, true, empty}}));

// A file as baresip's sndfile writes it while the call is still on: the data's length is not
// in it yet.
void WriteDump(const QString &path, const Samples &samples)
{
    std::vector<std::uint8_t> bytes = WavAudio{8000, samples}.bytes();
    // In the usual 44-byte WAV header these four bytes hold the length of the data. With 0 there,
    // a reader has to take the samples from the rest of the file and not trust the field.
    std::fill(bytes.begin() + 40, bytes.begin() + 44, 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
}

// The control on a peer that dumps into a folder, with the probe on.
class BaresipVoiceTest : public BaresipControlTest
{
protected:
    BaresipVoiceTest()
    {
        // By now the base class has built the control, but the factory has not read the folder
        // yet; that happens when a test opens the service.
        dumpsFolder = dumps.path();
        control.callResults().setSink([this](const CallRecord &r) { records.push_back(r); });
    }

    // The names differ just in the seconds and the side, so another value of `second` stands for
    // the dumps of another call. The side "enc" is the audio we sent, "dec" the audio received.
    QString Dump(const char *second, const char *side) const
    {
        return dumps.filePath(QStringLiteral("dump-2026-12-17-18-16-%1-%2.wav")
                                  .arg(QLatin1String(second), QLatin1String(side)));
    }
    // baresip opens the call's two dumps when its audio starts.
    void StartDumps(const char *second)
    {
        // The dec dump holds the same probe after 100 ms of silence, so the far end looks like an
        // echo line.
        WriteDump(Dump(second, "enc"), Probe(2000));
        WriteDump(Dump(second, "dec"), Silence(100) + Probe(2000));
    }
    // Call `id` to 10: dialled, answered, its first packet, its end.
    void AnsweredCall(const QString &id, const std::function<void()> &whileUp)
    {
        // One number serves for the dial, the switch to the probe and the record, so this helper
        // counts on each earlier call to 10 in the test having had all three.
        const int dials = int(peer.Commands().count("dial 10"));
        Call("10");
        ASSERT_TRUE(WaitForCommand("dial 10", dials + 1));
        // Runs after the dial and before the answer, which is when dumps have to appear to be
        // taken for this call's.
        whileUp();
        peer.Event("CALL_ESTABLISHED", id);
        // The peer answers a command as it reads it, so the switch's answer goes out before
        // any event sent from here on.
        const QString probe = "ausrc aufile," + dumps.filePath("tessaline-probe.wav");
        // Closing the call before this command was seen could end it without a probe, and there
        // would be no echo to speak of.
        ASSERT_TRUE(WaitForCommand(probe, dials + 1));
        peer.Event("CALL_RTPESTAB", id, "audio");
        peer.Event("CALL_CLOSED", id, "Connection reset by peer");
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return records.size() == std::size_t(dials + 1); }, 5000));
    }
    QStringList Files() const { return QDir(dumps.path()).entryList(QDir::Files); }

    QTemporaryDir dumps;
    std::vector<CallRecord> records;
};

TEST_F(BaresipVoiceTest, ProbeGoesOutOnAnswerAndItsEchoIsReadFromTheCallsDumps)
{
    Connect();
    // Both files are written at login: the probe, and the quiet one that the source is set back to
    // after a call.
    EXPECT_THAT(Files(),
                testing::UnorderedElementsAre("tessaline-probe.wav", "tessaline-quiet.wav"));
    AnsweredCall("A", [&] { StartDumps("23"); });
    const QString probe = dumps.filePath("tessaline-probe.wav");
    const QString quiet = dumps.filePath("tessaline-quiet.wav");
    // The switch back is sent on its own after the call, so it may still be on its way when the
    // record is there.
    ASSERT_TRUE(WaitForCommand("ausrc aufile," + quiet));
    EXPECT_THAT(
        peer.Commands(),
        ElementsAre(
            "reginfo", "dial 10", "callfind A", "ausrc aufile," + probe, "ausrc aufile," + quiet));
    const VoiceCheck &v = records[0].voiceCheck;
    EXPECT_EQ(v.voice, true);
    EXPECT_EQ(v.echo, true);
    ASSERT_TRUE(v.echoMs);
    // Only the sign is checked: the dumps are ready-made, but the answer and the switch happen in
    // real time, so the exact figure depends on the machine.
    EXPECT_GE(*v.echoMs, 0.0);
    // The call's dumps went with it; the probe stays for the next.
    EXPECT_THAT(Files(),
                testing::UnorderedElementsAre("tessaline-probe.wav", "tessaline-quiet.wav"));
    // Reads the probe back from the folder to show that what baresip is told to play is a complete
    // WAV file at the rate of the dumps.
    const auto written = WavAudio::parse([&] {
        QFile file(probe);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sampleRate, 8000);
}

// Whenever the call's dumps cannot be told apart from another's, nothing is said of its voice,
// and nothing of another's is deleted.
TEST_F(BaresipVoiceTest, DumpsThatMayBeAnothersAreNeitherReadNorDeleted)
{
    Connect();
    // A dump of the same second was there before the dial: a call still dumping into it.
    StartDumps("23");
    // No new dump appears during this call, so the old pair must not be taken in its place.
    AnsweredCall("A", [] {});
    // Two calls' dumps appeared during the call.
    AnsweredCall("B", [&] {
        // Two pairs appear between dial and answer. Either could be the call's own, and guessing
        // could credit it with another's voice.
        StartDumps("40");
        StartDumps("41");
    });
    for (const CallRecord &r : records) {
        EXPECT_EQ(r.voiceCheck.voice, std::nullopt);
        EXPECT_EQ(r.voiceCheck.echo, std::nullopt);
    }
    // The probe and the quiet file, plus three pairs with the seconds 23, 40 and 41, none of them
    // deleted.
    EXPECT_EQ(Files().size(), 2u + 6u);
}

// Our call is dialled while the one before is still up: neither call's dump is ours alone.
TEST_F(BaresipVoiceTest, CallsThatOverlapAreNotRead)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    StartDumps("23");
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    // A is still up here, and its close is sent only after B has its dumps and its answer, so both
    // calls are open at once.
    Call("11");
    ASSERT_TRUE(WaitForCommand("dial 11"));
    StartDumps("24");
    peer.Event("CALL_ESTABLISHED", "B", QString(), "outgoing", "sip:11@127.0.0.1:5080");
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    peer.Event("CALL_CLOSED", "B", "Connection reset by peer");
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.size() == 2u; }, 5000));
    for (const CallRecord &r : records)
        EXPECT_EQ(r.voiceCheck.voice, std::nullopt);
    // The first call's own dump goes with it, unread; the second's cannot be told apart.
    EXPECT_EQ(Files().size(), 2u + 2u);
}

TEST_F(BaresipVoiceTest, ProbeBaresipCouldNotSwitchToLeavesTheEchoUntold)
{
    // The text answers each ausrc command, the switch to the probe and the one back alike. It is
    // baresip's report of a failed switch, which has to be recognised from its words.
    peer.SetAnswer("ausrc",
                   "switch audio device: aufile,/x/failed.wav\nfailed to set audio-source (No "
                   "such device)\n");
    WarningCatcher stderrText;
    Connect();
    AnsweredCall("A", [&] { StartDumps("23"); });
    // Voice needs only what was received, so it is still judged. Without the probe on the line a
    // missing echo would prove nothing, so the echo is left empty and not false.
    EXPECT_EQ(records[0].voiceCheck.voice, true);
    EXPECT_EQ(records[0].voiceCheck.echo, std::nullopt);
    EXPECT_THAT(stderrText.All().toStdString(),
                testing::HasSubstr("baresip did not switch its audio source to the probe: "
                                   "switch audio device"));
}

} // namespace
