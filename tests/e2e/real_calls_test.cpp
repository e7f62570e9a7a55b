// Real SIP calls: the real window, cycle and CTI control drive a baresip instance, which calls
// a second, answering instance on 127.0.0.1.
#include "baresip_instance.h"
#include "message_catcher.h"
#include "ui/main_window.h"
#include "ui/status_label.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

class RealCallsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(answerer.WaitUntilReady()) << answerer.Output().toStdString();
        ASSERT_TRUE(controlled.WaitUntilReady()) << controlled.Output().toStdString();
        farEnd = std::make_unique<BaresipEvents>(answerer.controlPort());
        QString error;
        window = std::make_unique<MainWindow>(
            ServiceProvider::factoryFor(controlled.Setting(), &error));
        catcher = std::make_unique<MessageCatcher>(window.get());
        ASSERT_TRUE(window->Load(false));
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->control().loggedIn(); }, 10000));
    }

    void TearDown() override { window.reset(); }

    void Fill(const QString &number, const QString &call, const QString &standby)
    {
        window->findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(number);
        window->findChild<QLineEdit *>(QStringLiteral("Text2"))->setText(call);
        window->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(standby);
    }
    void Click(const char *name)
    {
        QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    QString Status()
    {
        return window->findChild<StatusLabel *>(QStringLiteral("StatusText"))->text();
    }
    bool WaitForStatus(const char *status, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return Status() == QLatin1String(status); }, timeoutMs);
    }

    BaresipInstance answerer{QStringLiteral("answerer")};
    BaresipInstance controlled{
        QStringLiteral("controlled"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(answerer.sipPort())}}};
    std::unique_ptr<BaresipEvents> farEnd;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> catcher;
};

TEST_F(RealCallsTest, FullCycleDialsHangsUpRestsAndDialsAgain)
{
    Fill(QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("0.5"));
    Click("Command1");
    for (const char *status : {"Waiting for starting call",
                               "Calling",
                               "Waiting for disconnection",
                               "Standby",
                               "Waiting for starting call",
                               "Calling"})
        ASSERT_TRUE(WaitForStatus(status)) << "never showed " << status;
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
    Click("Command1");
    // The failed call ends at once and the cycle goes on: standby, then the next dial.
    ASSERT_TRUE(WaitForStatus("Standby"));
    ASSERT_TRUE(WaitForStatus("Waiting for starting call"));
    ASSERT_TRUE(WaitForStatus("Standby"));
    Click("Command2");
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
