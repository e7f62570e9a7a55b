// Real SIP calls: the real window, cycle and CTI control drive a baresip instance, which calls
// a second, answering instance on 127.0.0.1.
#include "support/sipp_uas.h"
#include "support/window_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

class RealCallsTest : public testing::Test, protected WindowDriver
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(answerer.WaitUntilReady()) << answerer.Output().toStdString();
        ASSERT_TRUE(controlled.WaitUntilReady()) << controlled.Output().toStdString();
        farEnd = std::make_unique<BaresipEvents>(answerer.controlPort());
        ASSERT_TRUE(OpenWindow(controlled.Setting()));
    }

    void TearDown() override { window.reset(); }

    BaresipInstance answerer{QStringLiteral("answerer")};
    BaresipInstance controlled{
        QStringLiteral("controlled"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(answerer.sipPort())}}};
    std::unique_ptr<BaresipEvents> farEnd;
};

TEST_F(RealCallsTest, FullCycleDialsHangsUpRestsAndDialsAgain)
{
    Fill(QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("0.5"));
    Click("Command1");
    EXPECT_THAT(FirstStatuses(6),
                testing::ElementsAre("Waiting for starting call",
                                     "Calling",
                                     "Waiting for disconnection",
                                     "Standby",
                                     "Waiting for starting call",
                                     "Calling"));
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_ESTABLISHED"), 2));
    EXPECT_EQ(farEnd->Count(QStringLiteral("CALL_CLOSED")), 1);
    EXPECT_TRUE(catcher->seen.empty());
}

TEST_F(RealCallsTest, FarEndHangingUpEndsTheCallEarly)
{
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    farEnd->Command(QStringLiteral("hangup"));
    EXPECT_TRUE(WaitForStatus("Standby", 5000));
}

TEST_F(RealCallsTest, NumberNobodyAnswersIsDroppedAfterTheCallDuration)
{
    Fill(QStringLiteral("20"), QStringLiteral("1"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_INCOMING")));
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
    EXPECT_TRUE(WaitForStatus("Standby", 5000));
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
    EXPECT_EQ(farEnd->Count(QStringLiteral("CALL_ESTABLISHED")), 0);
}

TEST_F(RealCallsTest, StopInMidCallHangsUp)
{
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
}

TEST_F(RealCallsTest, StopWhileRingingEndsTheCall)
{
    Fill(QStringLiteral("20"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_INCOMING")));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    // Left ringing, it would be answered and stay up until the window closed.
    EXPECT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
}

// A third party calls the controlled user agent while our call is up: our hang-up must end
// our call, on time, and leave theirs ringing.
TEST_F(RealCallsTest, IncomingCallDuringOursIsLeftAlone)
{
    BaresipInstance caller{
        QStringLiteral("caller"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(controlled.sipPort())}}};
    ASSERT_TRUE(caller.WaitUntilReady()) << caller.Output().toStdString();
    BaresipEvents third(caller.controlPort());

    Fill(QStringLiteral("10"), QStringLiteral("2"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_ESTABLISHED")));
    third.Command(QStringLiteral("dial"), QStringLiteral("tester"));
    ASSERT_TRUE(third.WaitFor(QStringLiteral("CALL_RINGING"))) << controlled.Output().toStdString();

    // Our call ends when its duration is up (2 s after it came up), not when theirs does.
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED"), 1, 6000));
    ASSERT_TRUE(WaitForStatus("Standby"));
    Click("Command2");
    // The incoming call is neither answered nor ended by us: a ping through the caller's own
    // control port comes back after anything the controlled agent did to it.
    third.Command(QStringLiteral("reginfo"));
    ASSERT_TRUE(third.WaitForResponse());
    EXPECT_EQ(third.Count(QStringLiteral("CALL_CLOSED")), 0);
    EXPECT_EQ(third.Count(QStringLiteral("CALL_ESTABLISHED")), 0);
    EXPECT_TRUE(catcher->seen.empty());
}

// The call log's times against what the answering user agent saw of the same call.
TEST_F(RealCallsTest, CallLogTimesAgreeWithTheFarEnd)
{
    const QString path = UseCallLog();
    const auto steadyAtStart = std::chrono::steady_clock::now();
    const auto wallAtStart = std::chrono::system_clock::now();

    Fill(QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
    ASSERT_TRUE(WaitForStatus("Standby"));
    Click("Command2");

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    const QList<QByteArray> cells = lines[1].trimmed().split(',');
    ASSERT_EQ(cells.size(), 19) << lines[1].toStdString();
    EXPECT_EQ(cells[1], "10");
    EXPECT_EQ(cells[2], "answered");
    const double answerMs = cells[5].toDouble();
    const double talkMs = cells[6].toDouble();

    // When the far end saw the call come up and end, on the same clock as the dial.
    const QDateTime dialled = QDateTime::fromString(QString::fromUtf8(cells[0]), Qt::ISODateWithMs);
    ASSERT_TRUE(dialled.isValid()) << cells[0].toStdString();
    const auto dialledSteady
        = steadyAtStart
          + std::chrono::milliseconds(dialled.toMSecsSinceEpoch()
                                      - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            wallAtStart.time_since_epoch())
                                            .count());
    auto at = [&](const char *type) {
        for (std::size_t i = 0; i < farEnd->events.size(); ++i) {
            if (farEnd->events[i].value(QLatin1String("type")).toString() == QLatin1String(type))
                return farEnd->times[i];
        }
        return std::chrono::steady_clock::time_point();
    };
    using Ms = std::chrono::duration<double, std::milli>;
    const double farAnswerMs = Ms(at("CALL_ESTABLISHED") - dialledSteady).count();
    const double farTalkMs = Ms(at("CALL_CLOSED") - at("CALL_ESTABLISHED")).count();
    std::printf("answer %.1f ms (far end %.1f), talk %.1f ms (far end %.1f)\n",
                answerMs,
                farAnswerMs,
                talkMs,
                farTalkMs);
    // The far end's times are stamped here as its events are read, after they happen, and on
    // a loaded machine a user agent that waits for the processor sees its events late: the
    // two sides agree to a few ms only on a quiet machine (the bench measures it). What
    // holds under any load is the order of the SIP exchange: our user agent has the answer
    // before the far end has our ACK, and sends its BYE before the far end has it. So our
    // answer and our end are never later than the far end's, beyond the dial time's
    // millisecond and a turn of the event loop; an answer or an end taken from a later
    // event, or a talk time counted from the dial, would be.
    constexpr double kSlackMs = 20;
    EXPECT_GT(answerMs, 0);
    EXPECT_LE(answerMs, farAnswerMs + kSlackMs);
    EXPECT_LE(answerMs + talkMs, farAnswerMs + farTalkMs + kSlackMs);
    EXPECT_GE(talkMs, 1000); // the call duration counts from the answer
}

TEST_F(RealCallsTest, CallNobodyAnswersIsLoggedAsNotAnswered)
{
    const QString path = UseCallLog();

    Fill(QStringLiteral("20"), QStringLiteral("0.5"), QStringLiteral("30"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() == 1; }, 10000));
    Click("Command2");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(",20,not answered,")) << lines[1].toStdString();
}

// A call of about seven seconds to a far end that sends audio: the audio is there within
// moments of the answer, and the far end's report after five seconds gives its statistics.
TEST_F(RealCallsTest, AnsweredCallCarriesAudioAndItsStatistics)
{
    const QString path = UseCallLog();
    Fill(QStringLiteral("10"), QStringLiteral("7"), QStringLiteral("30"));
    ASSERT_TRUE(RunUntilCallsEnded(1));
    const auto rows = LoggedRows(path);
    ASSERT_EQ(rows.size(), 1);
    const QList<QByteArray> &row = rows[0];
    ASSERT_EQ(row.size(), 19) << row.join(',').toStdString();
    std::printf("audio %s, first audio %s ms, %s packets, loss %s%%, jitter %s ms, rtt %s ms, "
                "MOS %s\n",
                row[ColAudio].constData(),
                row[ColFirstAudio].constData(),
                row[ColRxPackets].constData(),
                row[ColLoss].constData(),
                row[ColJitter].constData(),
                row[ColRtt].constData(),
                row[ColMos].constData());
    EXPECT_EQ(row[ColOutcome], "answered");
    EXPECT_EQ(row[ColAudio], "yes");
    ASSERT_FALSE(row[ColFirstAudio].isEmpty());
    EXPECT_LT(row[ColFirstAudio].toDouble(), 200);
    // 50 packets a second for about five seconds when the far end reported.
    EXPECT_GT(row[ColRxPackets].toInt(), 200);
    EXPECT_EQ(row[ColLoss], "0.00");
    // The jitter is the machine's: a few ms when it is quiet, tens when its cores are busy
    // and the user agents wait for them. Read as microseconds it would be a thousand times as
    // much.
    ASSERT_FALSE(row[ColJitter].isEmpty());
    EXPECT_GE(row[ColJitter].toDouble(), 0);
    EXPECT_LT(row[ColJitter].toDouble(), 1000);
    ASSERT_FALSE(row[ColMos].isEmpty());
    const double mos = row[ColMos].toDouble();
    EXPECT_GT(mos, 1.0);
    EXPECT_LE(mos, 4.5);
    // The tally's median of this one call, to its one decimal.
    const std::string summary = window->tally().summary();
    const std::size_t median = summary.find("MOS median ");
    ASSERT_NE(median, std::string::npos) << summary;
    EXPECT_NEAR(std::stod(summary.substr(median + 11)), mos, 0.051) << summary;
}

// A far end that answers and sends nothing: answered, without audio, and said so.
TEST_F(RealCallsTest, FarEndThatSendsNoAudioIsAnsweredWithout)
{
    SippUas uas;
    ASSERT_TRUE(uas.Start()) << uas.Output().toStdString();
    const QString path = UseCallLog();
    Fill(QStringLiteral("sip:10@127.0.0.1:%1").arg(uas.port()),
         QStringLiteral("1"),
         QStringLiteral("30"));
    ASSERT_TRUE(RunUntilCallsEnded(1)) << uas.Output().toStdString();
    const auto rows = LoggedRows(path);
    ASSERT_EQ(rows.size(), 1);
    const QList<QByteArray> &row = rows[0];
    ASSERT_EQ(row.size(), 19) << row.join(',').toStdString();
    EXPECT_EQ(row[ColOutcome], "answered");
    EXPECT_EQ(row[ColAudio], "no");
    EXPECT_EQ(row[ColFirstAudio], "");
    EXPECT_EQ(row[ColMos], "");
    EXPECT_EQ(window->tally().summary().substr(0, 36), "1 call: 1 answered (1 without audio)");
    EXPECT_THAT(window->tally().summary(), testing::EndsWith("last: no audio"));
}

TEST_F(RealCallsTest, KilledServiceEndsTheProgramWithItsMessage)
{
    Fill(QStringLiteral("10"), QStringLiteral("30"), QStringLiteral("1"));
    Click("Command1");
    ASSERT_TRUE(WaitForStatus("Calling"));
    controlled.Kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 10000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "CTI service stopped");
}

class UnsafeNumber : public RealCallsTest, public testing::WithParamInterface<const char *>
{
};

TEST_P(UnsafeNumber, NeverReachesTheWire)
{
    Fill(QString::fromUtf8(GetParam()), QStringLiteral("0.2"), QStringLiteral("0.1"));
    // The failed call ends at once and the cycle goes on: standby, then the next dial.
    ASSERT_TRUE(RunUntilCallsEnded(2));
    EXPECT_THAT(window->tally().summary(), testing::HasSubstr("last: Invalid number"));
    // A call that did go out would have reached the far end by now; a safe one does (below).
    Fill(QStringLiteral("10"), QStringLiteral("5"), QStringLiteral("5"));
    Click("Command1");
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_ESTABLISHED")));
    EXPECT_EQ(farEnd->Calls(), 1);
    for (const QJsonObject &e : farEnd->events)
        EXPECT_FALSE(e.value(QLatin1String("param")).toString().contains(QLatin1String("Forged")));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers,
    UnsafeNumber,
    testing::Values("10\r\nX-Forged: 1", "\"10\"", "10;transport=tcp", "10?x=y"));

} // namespace
