#include "fake_baresip.h"
#include "notification_recorder.h"
#include "telephony/cti/baresip_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <ostream>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

struct TextCase
{
    const char *text;
    bool accepted;
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << QString::fromUtf8(c.text).toUtf8().toPercentEncoding(":@+*#.[]").constData();
}

class DialString : public testing::TestWithParam<TextCase>
{
};

TEST_P(DialString, OnlyPlainNumbersAndPlainSipAddressesGoOut)
{
    EXPECT_EQ(BaresipService::IsSafeDialString(QString::fromUtf8(GetParam().text)),
              GetParam().accepted);
}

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
    EXPECT_EQ(BaresipService::CanDialFrom(QString::fromUtf8(GetParam().text)), GetParam().accepted);
}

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

TEST(BaresipAddress, ParsesHostAndPort)
{
    using Address = std::optional<std::pair<QString, quint16>>;
    EXPECT_EQ(BaresipService::ParseAddress("127.0.0.1:4444"), Address({"127.0.0.1", 4444}));
    EXPECT_EQ(BaresipService::ParseAddress("[::1]:4444"), Address({"::1", 4444}));
    EXPECT_EQ(BaresipService::ParseAddress("localhost:1"), Address({"localhost", 1}));
    for (const char *bad : {"",
                            "127.0.0.1",
                            "127.0.0.1:",
                            ":4444",
                            "host:0",
                            "host:65536",
                            "host:44x",
                            "ho st:1",
                            "::1:4444",
                            "host:4444:1"})
        EXPECT_EQ(BaresipService::ParseAddress(bad), std::nullopt) << bad;
}

// The CTI control on the baresip provider, against a scripted peer.
class BaresipControlTest : public testing::Test
{
protected:
    void SetUp() override { qputenv("TESSALINE_CTI", peer.Setting().toUtf8()); }
    void TearDown() override
    {
        EXPECT_EQ(recorder.raisedInsideOperation, 0);
        qunsetenv("TESSALINE_CTI");
    }

    void Connect()
    {
        ASSERT_TRUE(control.OpenService(1));
        ASSERT_TRUE(control.Login());
    }
    void Call(const std::string &number)
    {
        recorder.Operate([&] { control.MakeCall(number); });
    }
    bool WaitForCommand(const QString &command)
    {
        return QTest::qWaitFor([&] { return peer.Commands().contains(command); }, 5000);
    }
    bool WaitForEntries(std::size_t n)
    {
        return QTest::qWaitFor([&] { return recorder.log.size() >= n; }, 5000);
    }

    FakeBaresip peer;
    CtiControl control;
    Recorder recorder{control};
};

TEST_F(BaresipControlTest, FullCallFollowsTheEventsOfItsCallId)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_INCOMING", "other", "", "incoming"); // not ours
    peer.Event("CALL_RINGING", "A");
    peer.Event("CALL_RTCP", "A");
    peer.Event("CALL_ESTABLISHED", "A");
    peer.Event("CALL_CLOSED", "other", "Connection reset by peer", "incoming");
    ASSERT_TRUE(WaitForEntries(3));
    recorder.Operate([&] { control.DropCall(); });
    ASSERT_TRUE(WaitForCommand("hangup"));
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2", "progress @3", "ended @0"));
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo", "dial 10", "hangup"));
}

TEST_F(BaresipControlTest, FarEndEndingTheCallClearsItWithItsReason)
{
    Connect();
    Call("sip:10@127.0.0.1:5080");
    ASSERT_TRUE(WaitForCommand("dial sip:10@127.0.0.1:5080"));
    peer.Event("CALL_CLOSED", "A", "486 Busy Here");
    ASSERT_TRUE(recorder.WaitFor("cleared 486 Busy Here @0"));
}

TEST_F(BaresipControlTest, RefusedDialClearsTheCall)
{
    peer.refuseDials = true;
    Connect();
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("cleared Invalid argument @0"));
}

TEST_F(BaresipControlTest, CallWhileUpHangsUpFirstAndIgnoresTheOldCall)
{
    Connect();
    Call("10");
    ASSERT_TRUE(WaitForCommand("dial 10"));
    peer.Event("CALL_ESTABLISHED", "A");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Call("11");
    ASSERT_TRUE(WaitForCommand("dial 11"));
    peer.Event("CALL_CLOSED", "A", "Connection reset by user");
    peer.Event("CALL_RINGING", "B");
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    EXPECT_THAT(recorder.log,
                ElementsAre("progress @1", "progress @3", "progress @1", "progress @2"));
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo", "dial 10", "hangup", "dial 11"));
}

TEST_F(BaresipControlTest, UnsafeNumberNeverReachesThePeer)
{
    Connect();
    Call("10\r\nX-Forged: 1");
    ASSERT_TRUE(recorder.WaitFor("cleared Invalid number @0"));
    Call("");
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.log.size() == 2; }, 5000));
    Call("12");
    ASSERT_TRUE(WaitForCommand("dial 12"));
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo", "dial 12"));
}

TEST_F(BaresipControlTest, ShutdownIsReportedOnce)
{
    Connect();
    peer.Send({{"event", true}, {"class", "application"}, {"type", "SHUTDOWN"}});
    peer.Send({{"event", true}, {"class", "application"}, {"type", "EXIT"}});
    peer.Hang();
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    QTest::qWait(100);
    EXPECT_THAT(recorder.log, ElementsAre("stopped @0"));
}

TEST_F(BaresipControlTest, OurOwnCloseIsNoServiceStop)
{
    Connect();
    control.Logout();
    control.CloseService();
    QTest::qWait(100);
    EXPECT_THAT(recorder.log, IsEmpty());
}

TEST_F(BaresipControlTest, GarbageAndUnknownMessagesAreIgnored)
{
    Connect();
    peer.SendRaw("5:nojsn,2:[],");
    peer.Send({{"event", true}, {"class", "call"}, {"type", "CALL_SOMETHING_NEW"}, {"id", "Z"}});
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

TEST_P(BrokenFraming, EndsTheServiceWithoutGrowing)
{
    Connect();
    peer.SendRaw(GetParam());
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
}

INSTANTIATE_TEST_SUITE_P(Frames,
                         BrokenFraming,
                         testing::Values("999999999:", "1x:a,", "3:abc;", ":,"));

TEST_F(BaresipControlTest, SilentPeerFailsTheLoginInBoundedTime)
{
    peer.silent = true;
    ASSERT_TRUE(control.OpenService(1));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(control.Login());
    EXPECT_LT(clock.elapsed(), BaresipService::kLoginTimeoutMs + 2000);
}

TEST_F(BaresipControlTest, LoginWithoutAnAgentFailsWithoutWaiting)
{
    peer.reginfo = "\n--- User Agents (0) ---\n";
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    EXPECT_THAT(peer.Commands(), ElementsAre("reginfo")); // asked once, not polled
}

TEST_F(BaresipControlTest, LoginWaitsForARegistrationOnItsWay)
{
    peer.reginfo = "\n--- User Agents (1) ---\n> sip:t@pbx \x1b[33mzzz\x1b[;m\n";
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    EXPECT_GT(peer.Commands().size(), 2);
}

TEST(BaresipOpen, FailsWhenNothingListens)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    qputenv("TESSALINE_CTI", QStringLiteral("baresip:127.0.0.1:%1").arg(port).toUtf8());
    CtiControl control;
    EXPECT_FALSE(control.OpenService(1));
    qunsetenv("TESSALINE_CTI");
}

} // namespace
