// `tessaline --headless` on a real SIP line: the built program, with no display, drives a
// baresip instance, which calls a second, answering instance on 127.0.0.1; what that far end
// saw is the measure.
#include "support/baresip_instance.h"
#include "support/headless_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMap>

#include <chrono>
#include <memory>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

class HeadlessCallsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(answerer.WaitUntilReady()) << answerer.Output().toStdString();
        ASSERT_TRUE(controlled.WaitUntilReady()) << controlled.Output().toStdString();
        farEnd = std::make_unique<BaresipEvents>(answerer.controlPort());
    }

    std::unique_ptr<HeadlessProcess> Run(const QStringList &options)
    {
        return std::make_unique<HeadlessProcess>(
            QStringLiteral(TESSALINE_BINARY), runtime.path(), controlled.Setting(), options);
    }

    // When the far end saw each call of `type`, by the call's id there.
    QMap<QString, std::chrono::steady_clock::time_point> FarEndTimes(const char *type) const
    {
        QMap<QString, std::chrono::steady_clock::time_point> at;
        for (std::size_t i = 0; i < farEnd->events.size(); ++i) {
            const QJsonObject &e = farEnd->events[i];
            if (e.value(QLatin1String("type")).toString() == QLatin1String(type))
                at.insert(e.value(QLatin1String("id")).toString(), farEnd->times[i]);
        }
        return at;
    }

    QTemporaryDir runtime;
    BaresipInstance answerer{QStringLiteral("answerer")};
    BaresipInstance controlled{
        QStringLiteral("controlled"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(answerer.sipPort())}}};
    std::unique_ptr<BaresipEvents> farEnd;
};

TEST_F(HeadlessCallsTest, ThreeCallsOfTheSetLengthAtTheFarEnd)
{
    auto run = Run({QStringLiteral("--calls=3"),
                    QStringLiteral("--call-duration=1"),
                    QStringLiteral("--standby=0.5")});
    // The event loop runs meanwhile, so the far end's events are timed as they come.
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED"), 3, 30000));
    ASSERT_EQ(run->Finish(), 0) << run->Err().data();
    EXPECT_EQ(farEnd->Calls(), 3);

    const auto established = FarEndTimes("CALL_ESTABLISHED");
    const auto closed = FarEndTimes("CALL_CLOSED");
    ASSERT_EQ(established.size(), 3);
    for (auto it = established.cbegin(); it != established.cend(); ++it) {
        ASSERT_TRUE(closed.contains(it.key()));
        const double length = Ms(closed.value(it.key()) - it.value()).count();
        std::printf("call %s: %.1f ms at the far end\n", qPrintable(it.key()), length);
        // Our side counts the duration from its own answer, which comes after the far end's;
        // the far end's events reach this test over its control port, a few ms apart.
        EXPECT_GE(length, 950);
        EXPECT_LT(length, 1500);
    }
    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 4) << run->Out().data();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(lines[i].startsWith(
            QStringLiteral("call=%1 number=10 outcome=answered ").arg(i + 1).toUtf8()))
            << lines[i].data();
    EXPECT_THAT(lines[3].toStdString(), testing::StartsWith("3 calls: 3 answered "));
}

// Ctrl+C twice, impatiently: the call is ended at the far end at once, all the same, and the
// program ends with its summary.
TEST_F(HeadlessCallsTest, SigintDuringACallEndsItAtTheFarEnd)
{
    auto run = Run({QStringLiteral("--call-duration=30")});
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_ESTABLISHED"), 1, 20000));
    const auto signalled = std::chrono::steady_clock::now();
    run->Signal(SIGINT);
    run->Signal(SIGINT);
    ASSERT_TRUE(farEnd->WaitFor(QStringLiteral("CALL_CLOSED")));
    const double after = Ms(FarEndTimes("CALL_CLOSED").first() - signalled).count();
    std::printf("ended at the far end %.1f ms after the signal\n", after);
    EXPECT_LT(after, 1000);
    ASSERT_EQ(run->Finish(), 0) << run->Err().data() << run->Out().data();
    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 2) << run->Out().data();
    EXPECT_TRUE(lines[0].startsWith("call=1 number=10 outcome=stopped ")) << lines[0].data();
    EXPECT_THAT(lines[1].toStdString(), testing::StartsWith("1 call: 1 stopped "));
    EXPECT_EQ(farEnd->Calls(), 1);
}

} // namespace
