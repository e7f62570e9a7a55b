// Real calls through a real Asterisk: the real window, cycle and CTI control on the AMI
// provider place calls on an Asterisk on 127.0.0.1, whose dialplan sends them to the answering
// baresip (number 10 answers, number 20 rings for ever). A second manager client of the
// tests' own is Asterisk's view of what happened, and places calls of its own.
#include "support/asterisk_instance.h"
#include "support/sipp_uas.h"
#include "support/warning_catcher.h"
#include "support/window_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

namespace {

using Message = AmiDecoder::Message;

bool Ours(const Message &m)
{
    // Our own channels only: not the far half of a Local channel ("...;2"), nor what it dials.
    const std::string id = AmiClient::Value(m, "Uniqueid");
    return id.starts_with("tessaline-") && id.find(';') == std::string::npos;
}

double Timestamp(const Message &m)
{
    return std::stod(AmiClient::Value(m, "Timestamp"));
}

class AsteriskCallsTest : public testing::Test, protected WindowDriver
{
protected:
    void SetUp() override
    {
        if (AsteriskInstance::Binary().isEmpty())
            GTEST_SKIP() << "skipped: no Asterisk";
        asterisk = std::make_unique<AsteriskInstance>(answerer.sipPort(), SilentPort());
        ASSERT_TRUE(answerer.WaitUntilReady()) << answerer.Output().toStdString();
        ASSERT_TRUE(asterisk->WaitUntilReady()) << asterisk->Output().toStdString();
        farEnd = std::make_unique<BaresipEvents>(answerer.controlPort());
        observer = std::make_unique<AmiClient>(
            asterisk->AmiPort(), QLatin1String(AsteriskInstance::kUser), asterisk->Secret());
        ASSERT_TRUE(observer->LoggedIn());
    }

    void TearDown() override
    {
        window.reset();
        if (!asterisk)
            return;
        // The secret is in no message shown and nothing Asterisk logged.
        for (std::size_t i = 0; catcher && i < catcher->seen.size(); ++i)
            EXPECT_EQ(catcher->seen[i].text.find(asterisk->Secret().toStdString()),
                      std::string::npos);
        EXPECT_FALSE(asterisk->Output().contains(asterisk->Secret()));
    }

    // Opens the window on this Asterisk; false when the connection steps failed.
    bool Open(const QString &parameters = QStringLiteral(";context=tessaline"))
    {
        return OpenWindow(asterisk->Setting(parameters));
    }

    // Asterisk's events about our own channels.
    std::vector<Message> OurEvents(const char *event)
    {
        return observer->All(
            [event](const Message &m) { return AmiClient::Is(m, "Event", event) && Ours(m); });
    }
    bool WaitForOurEvents(const char *event, std::size_t count)
    {
        return WaitUntil([&] { return OurEvents(event).size() >= count; }, 15000);
    }

    BaresipInstance answerer{QStringLiteral("answerer")};
    // Where the number 77 goes: a port with nothing behind it, or a far end without audio.
    virtual quint16 SilentPort() { return FreeLoopbackPort(); }
    std::unique_ptr<AsteriskInstance> asterisk;
    std::unique_ptr<BaresipEvents> farEnd;
    std::unique_ptr<AmiClient> observer;
};

TEST_F(AsteriskCallsTest, FullCycleDialsHangsUpRestsAndDialsAgain)
{
    ASSERT_TRUE(Open());
    Fill(QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("0.5"));
    Click("Command1");
    EXPECT_THAT(FirstStatuses(8),
                testing::ElementsAre("Waiting for starting call",
                                     "Calling",
                                     "Waiting for disconnection",
                                     "Standby",
                                     "Waiting for starting call",
                                     "Calling",
                                     "Waiting for disconnection",
                                     "Standby"));
    Click("Command2");
    ASSERT_TRUE(WaitForOurEvents("Hangup", 2));
    EXPECT_TRUE(catcher->seen.empty());
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED"), 2));
    std::cout << "Tessaline's tally: " << window->tally().summary() << "\n";

    // Asterisk's clock: from the channel's creation to its answer, and from the answer to its
    // end, against the call duration of 1 s.
    const auto created = OurEvents("Newchannel");
    const auto hangups = OurEvents("Hangup");
    std::vector<Message> answers;
    for (const Message &m : OurEvents("Newstate")) {
        if (AmiClient::Is(m, "ChannelState", "6"))
            answers.push_back(m);
    }
    ASSERT_EQ(created.size(), 2u);
    ASSERT_EQ(answers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const double toAnswer = Timestamp(answers[i]) - Timestamp(created[i]);
        const double length = Timestamp(hangups[i]) - Timestamp(answers[i]);
        std::cout << "call " << i + 1 << ": dial to answer " << toAnswer * 1000
                  << " ms, call length as Asterisk saw it " << length * 1000
                  << " ms, call duration 1000 ms\n";
        EXPECT_GE(length, 0.9);
    }
}

// With a far end that answers and sends no audio behind number 77, started before Asterisk so
// that Asterisk is given the port it took.
class AsteriskAudioTest : public AsteriskCallsTest
{
protected:
    quint16 SilentPort() override
    {
        started = silent.Start();
        return silent.port();
    }

    SippUas silent;
    bool started = false;
};

// Asterisk's statistics of the media leg, read as we hang up: a far end that sends audio, then
// one that answers and sends none. The hang-up is no slower for the read.
TEST_F(AsteriskAudioTest, CallsSayWhetherTheFarEndSentAudio)
{
    ASSERT_TRUE(started) << silent.Output().toStdString();
    ASSERT_TRUE(Open());
    const QString path = UseCallLog();
    Fill(QStringLiteral("10"), QStringLiteral("7"), QStringLiteral("30"));
    ASSERT_TRUE(RunUntilCallsEnded(1));
    Fill(QStringLiteral("77"), QStringLiteral("1"), QStringLiteral("30"));
    ASSERT_TRUE(RunUntilCallsEnded(1)) << silent.Output().toStdString();
    const auto rows = LoggedRows(path);
    ASSERT_EQ(rows.size(), 2);
    for (const QList<QByteArray> &row : rows) {
        ASSERT_EQ(row.size(), 19) << row.join(',').toStdString();
        std::cout << "number " << row[1].constData() << ": audio " << row[ColAudio].constData()
                  << ", " << row[ColRxPackets].constData() << " packets, loss "
                  << row[ColLoss].constData() << "%, jitter " << row[ColJitter].constData()
                  << " ms, rtt " << row[ColRtt].constData() << " ms, MOS "
                  << row[ColMos].constData() << ", hang-up " << row[ColHangupMs].constData()
                  << " ms\n";
        EXPECT_EQ(row[ColOutcome], "answered");
        // Our hang-up to the end Asterisk reported, as before the read.
        ASSERT_FALSE(row[ColHangupMs].isEmpty());
        EXPECT_LT(row[ColHangupMs].toDouble(), 500);
        // Asterisk does not say when the first audio came.
        EXPECT_EQ(row[ColFirstAudio], "");
    }
    const QList<QByteArray> &talked = rows[0];
    EXPECT_EQ(talked[ColAudio], "yes");
    EXPECT_GT(talked[ColRxPackets].toInt(), 200); // 50 a second for about seven seconds
    EXPECT_EQ(talked[ColLoss], "0.00");
    ASSERT_FALSE(talked[ColJitter].isEmpty());
    EXPECT_LT(talked[ColJitter].toDouble(), 30);
    ASSERT_FALSE(talked[ColMos].isEmpty());
    EXPECT_GE(talked[ColMos].toDouble(), 4.0);
    const QList<QByteArray> &silentRow = rows[1];
    EXPECT_EQ(silentRow[ColAudio], "no");
    EXPECT_EQ(silentRow[ColRxPackets], "0");
    EXPECT_EQ(silentRow[ColMos], "");
}

// The far ends of the voice checks, each called once with the probe on and once without it:
// this same Asterisk over SIP (extensions.conf), the answering baresip and the SIPp far end
// behind 77. What the call
// log says of each: audio, voice, echo ("" for empty).
struct VoiceFarEnd
{
    const char *number;
    const char *what;
    bool probe;
    const char *audio;
    const char *voice;
    const char *echo;
};

void PrintTo(const VoiceFarEnd &c, std::ostream *os)
{
    *os << c.number << " (" << c.what << ") probe " << (c.probe ? "on" : "off");
}

class AsteriskVoice : public AsteriskAudioTest, public testing::WithParamInterface<bool>
{
};

TEST_P(AsteriskVoice, FarEndsGiveTheirVerdicts)
{
    const bool probe = GetParam();
    const std::vector<VoiceFarEnd> table{
        {"31", "echoes", true, "yes", "yes", "yes"},
        {"32", "plays its own tone, deaf", true, "yes", "yes", "no"},
        {"33", "sends silence", true, "yes", "no", "no"},
        {"10", "baresip: its own 440 Hz, deaf", true, "yes", "yes", "no"},
        {"77", "answers, sends no RTP", true, "no", "no", "no"},
        // Without the probe there is nothing to echo, and no echo is looked for.
        {"31", "echoes", false, "no", "no", ""},
        {"32", "plays its own tone, deaf", false, "yes", "yes", ""},
        {"33", "sends silence", false, "yes", "no", ""},
    };
    ASSERT_TRUE(started) << silent.Output().toStdString();
    ASSERT_TRUE(Open(probe ? QStringLiteral(";context=tessaline;probe=yes")
                           : QStringLiteral(";context=tessaline")));
    const QString path = UseCallLog();
    int calls = 0;
    for (const VoiceFarEnd &c : table) {
        if (c.probe != probe)
            continue;
        SCOPED_TRACE(testing::PrintToString(c));
        Fill(QLatin1String(c.number), QStringLiteral("2"), QStringLiteral("30"));
        ASSERT_TRUE(RunUntilCallsEnded(1));
        const auto rows = LoggedRows(path);
        ASSERT_EQ(rows.size(), ++calls);
        const QList<QByteArray> &row = rows.back();
        ASSERT_EQ(row.size(), 19) << row.join(',').toStdString();
        std::cout << "number " << c.number << " (" << c.what << "), probe "
                  << (probe ? "on" : "off") << ": audio " << row[ColAudio].constData() << ", voice "
                  << row[ColVoice].constData() << " after " << row[ColVoiceMs].constData()
                  << " ms, echo " << row[ColEcho].constData() << " after "
                  << row[ColEchoMs].constData() << " ms\n";
        EXPECT_EQ(row[ColOutcome], "answered");
        EXPECT_EQ(row[ColAudio], c.audio);
        EXPECT_EQ(row[ColVoice], c.voice);
        EXPECT_EQ(row[ColEcho], c.echo);
        EXPECT_EQ(row[ColVoiceMs].isEmpty(), row[ColVoice] != "yes");
        if (row[ColEcho] == "yes") {
            ASSERT_FALSE(row[ColEchoMs].isEmpty());
            EXPECT_LT(row[ColEchoMs].toDouble(), 200);
        } else {
            EXPECT_EQ(row[ColEchoMs], "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe,
                         AsteriskVoice,
                         testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) {
                             return p.param ? "On" : "Off";
                         });

// The probe's tone plays until the call ends; should we be gone, Asterisk still ends it after
// the ring and the hold, as it would end a Wait.
TEST_F(AsteriskCallsTest, ProbeHoldEndsAfterTheHold)
{
    ASSERT_TRUE(Open(QStringLiteral(";context=tessaline;probe=yes;hold=1;ring=1")));
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    ASSERT_TRUE(WaitForOurEvents("Hangup", 1));
    const auto answers = observer->All([](const Message &m) {
        return AmiClient::Is(m, "Event", "Newstate") && AmiClient::Is(m, "ChannelState", "6")
               && Ours(m);
    });
    ASSERT_EQ(answers.size(), 1u);
    const double held = Timestamp(OurEvents("Hangup")[0]) - Timestamp(answers[0]);
    std::cout << "probe hold of 1 s (ring 1 s) ended by Asterisk " << held * 1000
              << " ms after the answer\n";
    // Held on the tone (a Milliwatt that failed would end it at once), then ended by
    // Asterisk two seconds from the dial, long before the call duration.
    EXPECT_GT(held, 1.0);
    EXPECT_LT(held, 5.0);
    EXPECT_TRUE(WaitForStatus("Standby", 5000));
}

TEST_F(AsteriskCallsTest, FarEndHangingUpEndsTheCallEarly)
{
    ASSERT_TRUE(Open());
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    // Its hangup ends its current call, which is the last user agent called unless chosen.
    farEnd->Command(QStringLiteral("uafind"),
                    QStringLiteral("sip:10@127.0.0.1:%1").arg(answerer.sipPort()));
    farEnd->Command(QStringLiteral("hangup"));
    EXPECT_TRUE(WaitForStatus("Standby", 5000));
    ASSERT_TRUE(WaitForOurEvents("Hangup", 1));
    EXPECT_EQ(AmiClient::Value(OurEvents("Hangup")[0], "Cause"), "16");
}

TEST_F(AsteriskCallsTest, NumberNobodyAnswersIsClearedWhenAsteriskGivesUp)
{
    ASSERT_TRUE(Open(QStringLiteral(";context=tessaline;ring=1")));
    Fill(QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_INCOMING")));
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
    EXPECT_TRUE(WaitForStatus("Standby", 5000));
    ASSERT_TRUE(WaitForOurEvents("Hangup", 1));
    EXPECT_EQ(AmiClient::Value(OurEvents("Hangup")[0], "Cause"), "19");
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
    EXPECT_EQ(farEnd->Count(QStringLiteral("CALL_ESTABLISHED")), 0);
    ASSERT_TRUE(WaitUntil([&] { return window->tally().calls() == 1; }));
    EXPECT_THAT(window->tally().summary(),
                testing::HasSubstr("1 call: 1 not answered \u00b7 last: User alerting, no answer"));
}

// The same through baresip: a SIP phone on this Asterisk dials a number nobody answers, and
// Asterisk's no-answer reaches baresip as a SIP 480.
TEST_F(AsteriskCallsTest, BaresipCallNobodyAnswersIsNotAnswered)
{
    BaresipInstance phone{
        QStringLiteral("controlled"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(asterisk->SipPort())}}};
    ASSERT_TRUE(phone.WaitUntilReady()) << phone.Output().toStdString();
    ASSERT_TRUE(OpenWindow(phone.Setting()));
    Fill(QStringLiteral("sip:19@127.0.0.1:%1").arg(asterisk->SipPort()),
         QStringLiteral("30"),
         QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_INCOMING")));
    EXPECT_TRUE(WaitForStatus("Standby", 10000));
    ASSERT_TRUE(WaitUntil([&] { return window->tally().calls() == 1; }));
    EXPECT_THAT(
        window->tally().summary(),
        testing::HasSubstr("1 call: 1 not answered \u00b7 last: 480 Temporarily Unavailable"));
}

TEST_F(AsteriskCallsTest, StopInMidCallHangsUp)
{
    ASSERT_TRUE(Open());
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    // Held by Asterisk for twice the call duration: should we be gone, no longer than that.
    // The far half of the Local channel comes to its Wait a moment after the answer we show.
    QStringList held;
    ASSERT_TRUE(WaitUntil([&] {
        held = asterisk->Channels().filter(QStringLiteral("!Wait!"));
        return !held.isEmpty();
    }));
    ASSERT_EQ(held.size(), 1) << held.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(held[0].section(QLatin1Char('!'), 5, 6), QStringLiteral("Wait!60"));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    ASSERT_TRUE(WaitForOurEvents("Hangup", 1));
    EXPECT_EQ(AmiClient::Value(OurEvents("Hangup")[0], "Cause-txt"), "Normal Clearing");
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
}

TEST_F(AsteriskCallsTest, StopWhileRingingHangsUp)
{
    ASSERT_TRUE(Open());
    Fill(QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_INCOMING")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->control().CallState() == 2; }, 5000));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_TRUE(WaitForOurEvents("Hangup", 1));
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
}

TEST_F(AsteriskCallsTest, WrongSecretFailsTheLogin)
{
    AsteriskInstance::WriteSecretFile(asterisk->SecretFile(), QStringLiteral("not-the-secret"));
    EXPECT_FALSE(Open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher->seen.empty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "Failed to login to CTI service.");
}

TEST_F(AsteriskCallsTest, KilledAsteriskEndsTheProgramWithItsMessage)
{
    ASSERT_TRUE(Open());
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    asterisk->Kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "CTI service stopped");
}

class UnsafeAsteriskNumber : public AsteriskCallsTest,
                             public testing::WithParamInterface<const char *>
{
};

TEST_P(UnsafeAsteriskNumber, NeverReachesAsterisk)
{
    ASSERT_TRUE(Open());
    Fill(QString::fromUtf8(GetParam()), QStringLiteral("0.2"), QStringLiteral("0.1"));
    // The failed call ends at once and the cycle goes on: standby, then the next dial.
    ASSERT_TRUE(RunUntilCallsEnded(2));
    EXPECT_THAT(window->tally().summary(), testing::HasSubstr("last: Invalid number"));
    // A safe number afterwards does reach Asterisk, and it is the only channel Asterisk made.
    Fill(QStringLiteral("10"), QStringLiteral("5"), QStringLiteral("5"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    // The observer's copy of Asterisk's events may still be on its way when the window shows
    // the answer.
    const auto channels = [&] {
        return observer->All(
            [](const Message &m) { return AmiClient::Is(m, "Event", "Newchannel"); });
    };
    ASSERT_TRUE(WaitUntil([&] { return channels().size() >= 3; }));
    const auto created = channels();
    ASSERT_EQ(created.size(), 3u); // our channel, its far half, the SIP call it made
    EXPECT_EQ(OurEvents("Newchannel").size(), 1u);
    EXPECT_EQ(AmiClient::Value(OurEvents("Newchannel")[0], "Exten"), "10");
}

INSTANTIATE_TEST_SUITE_P(Numbers,
                         UnsafeAsteriskNumber,
                         testing::Values("10\r\nTimeout: 1000",
                                         "10\r\n\r\nAction: Ping",
                                         "10&Local/20@tessaline",
                                         "20@tessaline"));

TEST_F(AsteriskCallsTest, AnotherClientsCallsAreLeftAlone)
{
    // Another user of the system: a call that is answered and held, and one left ringing.
    const std::vector<std::pair<const char *, const char *>> theirs{{"theirs-up", "10"},
                                                                    {"theirs-ringing", "20"}};
    for (const auto &[id, number] : theirs)
        observer->Send({{"Action", "Originate"},
                        {"ActionID", id},
                        {"ChannelId", id},
                        {"Channel", std::string("Local/") + number + "@tessaline"},
                        {"Application", "Wait"},
                        {"Data", "120"},
                        {"Async", "true"}});
    ASSERT_TRUE(observer->WaitFor([](const Message &m) {
        return AmiClient::Is(m, "Uniqueid", "theirs-up") && AmiClient::Is(m, "ChannelState", "6");
    }));
    ASSERT_TRUE(observer->WaitFor([](const Message &m) {
        return AmiClient::Is(m, "Uniqueid", "theirs-ringing")
               && AmiClient::Is(m, "ChannelState", "5");
    }));

    ASSERT_TRUE(Open());
    Fill(QStringLiteral("10"), QStringLiteral("0.5"), QStringLiteral("0.2"));
    Click("Command1");
    for (const char *status :
         {"Calling", "Standby", "Calling", "Standby", "Calling", "Waiting for disconnection"})
        ASSERT_TRUE(WaitForStatus(status)) << "never showed " << status;
    Click("Command2");
    ASSERT_TRUE(WaitForOurEvents("Hangup", 3));

    // Their calls are still there: no hang-up of theirs, and Asterisk still knows them.
    for (const auto &[id, number] : theirs) {
        EXPECT_TRUE(observer
                        ->All([id = id](const Message &m) {
                            return AmiClient::Is(m, "Event", "Hangup")
                                   && AmiClient::Value(m, "Linkedid") == id;
                        })
                        .empty())
            << id;
        observer->Send(
            {{"Action", "Hangup"}, {"ActionID", std::string("end-") + id}, {"Channel", id}});
        EXPECT_TRUE(observer->WaitFor([id = id](const Message &m) {
            return AmiClient::Value(m, "ActionID") == std::string("end-") + id
                   && AmiClient::Is(m, "Response", "Success");
        }));
    }
}

// Asterisk stalls (SIGSTOP) while the cycle runs and answers again (SIGCONT) some time later:
// with the cycle still running; while the window is closing; or after it has closed, when
// the logout's bound has run out. A call of ours is ours until Asterisk says it has ended:
// none may be left up.
enum class Resumed { InMidCycle, WhileClosing, AfterTheClose };

struct StallCase
{
    const char *call;
    const char *standby;
    int stallMs;
    Resumed resumed;
};

void PrintTo(const StallCase &c, std::ostream *os)
{
    const char *when[] = {"in mid-cycle", "while closing", "after the close"};
    *os << c.call << "/" << c.standby << ", " << c.stallMs << " ms stall, resumed "
        << when[static_cast<int>(c.resumed)];
}

class AsteriskStall : public AsteriskCallsTest, public testing::WithParamInterface<StallCase>
{
protected:
    void TearDown() override
    {
        if (resumer.joinable())
            resumer.join();
        AsteriskCallsTest::TearDown();
    }

    // Our own channels in Asterisk's list: our ChannelIds, not their Local far halves.
    int OurChannels() const
    {
        int count = 0;
        for (const QString &line : asterisk->Channels()) {
            const QString id = line.section(QLatin1Char('!'), -1);
            count += id.startsWith(QLatin1String("tessaline-")) && !id.contains(QLatin1Char(';'));
        }
        return count;
    }
    int Dials() const
    {
        return static_cast<int>(
            std::count(statuses.begin(), statuses.end(), "Waiting for starting call"));
    }
    void Close()
    {
        window->close();
        window.reset();
    }

    std::thread resumer; // resumes Asterisk while the close waits for it
};

TEST_P(AsteriskStall, LeavesNoCallOfOursUp)
{
    const StallCase &c = GetParam();
    // In mid-cycle, a hold far longer than the test: only a hang-up can end a call there. At
    // a close that cannot wait for Asterisk, the default hold is what ends a call Asterisk
    // makes after we have gone.
    ASSERT_TRUE(Open(c.resumed == Resumed::AfterTheClose
                         ? QStringLiteral(";context=tessaline")
                         : QStringLiteral(";context=tessaline;hold=3600")));
    Fill(QStringLiteral("10"), QLatin1String(c.call), QLatin1String(c.standby));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));

    asterisk->Pause();
    const auto resumeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.stallMs);
    WarningCatcher stderrText;
    if (c.resumed == Resumed::InMidCycle) {
        QTest::qWait(c.stallMs);
        asterisk->Resume();
        // Asterisk answers again: it has made every call dialled during the stall.
        ASSERT_TRUE(WaitForOurEvents("Newchannel", static_cast<std::size_t>(Dials())));
        Click("Command2");
        Close();
    } else {
        // A dial or two go out into the stall before the close.
        const int before = Dials();
        ASSERT_TRUE(WaitUntil([&] { return Dials() >= before + 2; }, 30000));
        resumer = std::thread([this, resumeAt] {
            std::this_thread::sleep_until(resumeAt);
            asterisk->Resume();
        });
        Close();
        resumer.join();
    }
    const int dialled = Dials();
    if (c.resumed == Resumed::AfterTheClose) {
        // What Asterisk had not confirmed ended was said; Asterisk makes what it still reads
        // of ours once it runs again, and the hold ends it: ringing is answered at once here,
        // so the hold (10 s for a call duration of 1 s or less) is all.
        EXPECT_THAT(stderrText.All().toStdString(),
                    testing::HasSubstr("Asterisk did not confirm the end of"));
        QElapsedTimer settled;
        settled.start();
        int most = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const int now = OurChannels();
                most = std::max(most, now);
                return now == 0;
            },
            20000))
            << OurChannels() << " calls of ours left up";
        std::cout << dialled << " calls dialled; ours up in Asterisk after the close: at most "
                  << most << ", none " << settled.elapsed() << " ms after it ran again\n";
    } else {
        // Asterisk has made every call we dialled: none is still on its way.
        ASSERT_TRUE(WaitForOurEvents("Newchannel", static_cast<std::size_t>(dialled)))
            << OurEvents("Newchannel").size() << " of " << dialled << " made; Asterisk's errors:\n"
            << asterisk->Output()
                   .split(QLatin1Char('\n'))
                   .filter(QStringLiteral("ERROR["))
                   .join(QLatin1Char('\n'))
                   .toStdString();
        const int left = OurChannels();
        std::cout << dialled
                  << " calls dialled; ours left in Asterisk once the window was gone: " << left
                  << "\n";
        EXPECT_EQ(left, 0);
        EXPECT_TRUE(stderrText.Warnings().isEmpty()) << stderrText.All().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls,
                         AsteriskStall,
                         testing::Values(StallCase{"0.1", "0.1", 10000, Resumed::InMidCycle},
                                         StallCase{"0.1", "0.1", 1000, Resumed::WhileClosing},
                                         StallCase{"0.1", "0.1", 10000, Resumed::AfterTheClose}));

// The long stalls take a minute each: run them with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(DISABLED_LongStalls,
                         AsteriskStall,
                         testing::Values(StallCase{"1", "0.5", 45000, Resumed::InMidCycle},
                                         StallCase{"1", "0.5", 45000, Resumed::AfterTheClose}));

} // namespace
