#include "ami_service.h"
#include "baresip_service.h"
#include "file_permissions.h"
#include "simulated_service.h"
#include "support/fake_ami.h"
#include "support/fake_baresip.h"
#include "support/notification_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// What the far end does with each call, whichever line it is on.
struct FarEnd
{
    bool answers = true;
    int hangupAfterMs = -1;    // after answering; negative: never
    QString refuse;            // the service refuses the call with this reason once it rings
    bool losesService = false; // the whole service goes once the call is answered
    int showsAfterMs = 0;      // the call shows on the wire (its id known) this long after the dial
};

// The usual far end, but for one thing.
template<typename T, typename V>
FarEnd With(T FarEnd::*field, V value)
{
    FarEnd farEnd;
    farEnd.*field = value;
    return farEnd;
}

// One provider on a line the test scripts. Each harness is all a provider needs to be held to
// the contract: it makes the provider on its line, plays the far end, and tells what reached
// the service as "dial NUMBER" and "hangup".
class ProviderHarness
{
public:
    virtual ~ProviderHarness() = default;
    virtual void setFarEnd(const FarEnd &farEnd) = 0;
    virtual std::unique_ptr<ServiceProvider> make() = 0;
    virtual QStringList wire() = 0;
    // The reason the far end's own hang-up is reported with.
    virtual std::string farEndReason() const = 0;
};

// The simulated line: the far end is its parameters, the wire its trace.
class SimulatorHarness : public ProviderHarness
{
public:
    void setFarEnd(const FarEnd &farEnd) override
    {
        QStringList p{QStringLiteral("ring=%1").arg(farEnd.showsAfterMs),
                      farEnd.answers ? QStringLiteral("answer=0") : QStringLiteral("answer=never"),
                      QStringLiteral("release=0"),
                      QStringLiteral("trace=") + dir_.filePath(QStringLiteral("trace"))};
        if (farEnd.hangupAfterMs >= 0)
            p << QStringLiteral("hangup=%1").arg(std::max(farEnd.hangupAfterMs, 1));
        if (!farEnd.refuse.isEmpty())
            p << QStringLiteral("refuse=") + farEnd.refuse;
        if (farEnd.losesService)
            p << QStringLiteral("stop=200");
        QString error;
        parameters_ = *SimulatedService::parseParameters(p.join(QLatin1Char(',')), &error);
    }
    std::unique_ptr<ServiceProvider> make() override
    {
        return std::make_unique<SimulatedService>(parameters_);
    }
    QStringList wire() override
    {
        QFile trace(dir_.filePath(QStringLiteral("trace")));
        if (!trace.open(QIODevice::ReadOnly))
            return {};
        QStringList requests;
        for (const QByteArray &line : trace.readAll().split('\n')) {
            if (line.startsWith("dial ") || line == "hangup")
                requests << QString::fromUtf8(line);
        }
        return requests;
    }
    std::string farEndReason() const override { return "Connection reset by peer"; }

private:
    QTemporaryDir dir_;
    SimulatedService::Parameters parameters_;
};

class BaresipHarness : public ProviderHarness
{
public:
    void setFarEnd(const FarEnd &farEnd) override
    {
        peer_.SetFarEnd({farEnd.answers, farEnd.hangupAfterMs, farEnd.refuse, farEnd.losesService});
        peer_.ringingAfterMs = farEnd.showsAfterMs;
        peer_.confirmHangups = true;
    }
    std::unique_ptr<ServiceProvider> make() override
    {
        return std::make_unique<BaresipService>(QStringLiteral("127.0.0.1"),
                                                peer_.port(),
                                                BaresipService::Timeouts{1000, 1000, 20, 1000});
    }
    QStringList wire() override
    {
        static const QRegularExpression request(QStringLiteral("^(dial |hangup$)"));
        return peer_.Commands().filter(request);
    }
    std::string farEndReason() const override { return "Connection reset by peer"; }

private:
    FakeBaresip peer_;
};

class AmiHarness : public ProviderHarness
{
public:
    AmiHarness()
    {
        const QString path = dir_.filePath(QStringLiteral("secret"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(FakeAmi::kSecret) + '\n');
        file.close();
        // The owner's alone, in the mode bits or (on Windows) the ACL the file is checked by;
        // make() fails the case if the provider refuses it.
        setFilePermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        peer_.hangupReply = FakeAmi::HangupReply::AsAsterisk;
    }
    void setFarEnd(const FarEnd &farEnd) override
    {
        peer_.SetFarEnd({farEnd.answers,
                         farEnd.hangupAfterMs,
                         farEnd.refuse.toStdString(),
                         farEnd.losesService});
        peer_.newchannelAfterMs = farEnd.showsAfterMs;
    }
    std::unique_ptr<ServiceProvider> make() override
    {
        QString error;
        const auto options = AmiSetting::parse(
            QStringLiteral("tl@127.0.0.1:%1;context=test;hold=30").arg(peer_.port()), &error);
        const auto secret = AmiSetting::readSecret(dir_.filePath(QStringLiteral("secret")), &error);
        EXPECT_TRUE(options && secret) << error.toStdString();
        if (!options || !secret)
            return nullptr;
        return std::make_unique<AmiService>(
            *options, *secret, AmiService::Timeouts{1000, 1000, 1000});
    }
    QStringList wire() override
    {
        static const QRegularExpression local(QStringLiteral("^Originate Local/(.*)@test$"));
        QStringList requests;
        for (const QString &action : peer_.Summary()) {
            if (const auto m = local.match(action); m.hasMatch())
                requests << QStringLiteral("dial ") + m.captured(1);
            else if (action.startsWith(QLatin1String("Hangup ")))
                requests << QStringLiteral("hangup");
        }
        return requests;
    }
    std::string farEndReason() const override { return "Normal Clearing"; }

private:
    QTemporaryDir dir_;
    FakeAmi peer_;
};

struct ProviderCase
{
    const char *name;
    std::unique_ptr<ProviderHarness> (*make)();
};

void PrintTo(const ProviderCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string ProviderName(const testing::TestParamInfo<ProviderCase> &param)
{
    return param.param.name;
}

template<typename H>
std::unique_ptr<ProviderHarness> makeHarness()
{
    return std::make_unique<H>();
}

// Every provider, through the CTI control as the program uses it, held to the same contract.
class ProviderContract : public testing::TestWithParam<ProviderCase>
{
protected:
    void SetUp() override
    {
        control.callResults().setSink([this](const CallRecord &r) { records.push_back(r); });
    }
    void TearDown() override
    {
        EXPECT_EQ(recorder.raisedInsideOperation, 0);
        for (const auto &[id, count] : finishes)
            EXPECT_EQ(count, 1) << "callFinished of call " << id;
    }

    void Connect(const FarEnd &farEnd = {})
    {
        harness->setFarEnd(farEnd);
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
    bool WaitForWire(const QStringList &requests)
    {
        return QTest::qWaitFor([&] { return harness->wire() == requests; }, 5000);
    }
    int Count(const std::string &prefix) const
    {
        return static_cast<int>(
            std::count_if(recorder.log.begin(), recorder.log.end(), [&](const std::string &e) {
                return e.starts_with(prefix);
            }));
    }

    std::unique_ptr<ProviderHarness> harness = GetParam().make();
    ServiceProvider *provider = nullptr; // the one the control opened last
    std::map<ServiceProvider::CallId, int> finishes;
    bool lost = false;
    std::vector<CallRecord> records;
    CtiControl control{[this] {
        auto made = harness->make();
        provider = made.get();
        if (provider) {
            QObject::connect(
                provider, &ServiceProvider::callFinished, [this](ServiceProvider::CallId id) {
                    EXPECT_FALSE(lost) << "callFinished of call " << id << " after the loss";
                    ++finishes[id];
                });
            QObject::connect(provider, &ServiceProvider::serviceLost, [this] {
                EXPECT_FALSE(lost) << "serviceLost twice";
                lost = true;
            });
        }
        return made;
    }};
    Recorder recorder{control};
};

TEST_P(ProviderContract, AnsweredCallEndsOnceWhenTheServiceConfirmsOurHangup)
{
    Connect();
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    EXPECT_EQ(control.CallState(),
              TelephonyLink::CallConnected); // still up until the line confirms
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2", "progress @3", "ended @0"));
    EXPECT_EQ(harness->wire(), QStringList({"dial 10", "hangup"}));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
    EXPECT_TRUE(records[0].talkMs && records[0].hangupMs);
}

TEST_P(ProviderContract, FarEndHangupClearsTheCallWithItsReason)
{
    Connect(With(&FarEnd::hangupAfterMs, 20));
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("cleared " + harness->farEndReason() + " @0"));
    EXPECT_THAT(recorder.log,
                ElementsAre("progress @1",
                            "progress @2",
                            "progress @3",
                            "cleared " + harness->farEndReason() + " @0"));
    EXPECT_EQ(harness->wire(), QStringList({"dial 10"}));
}

TEST_P(ProviderContract, RefusedCallIsClearedOnceWithTheServicesReason)
{
    Connect(With(&FarEnd::refuse, QStringLiteral("486 Busy Here")));
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("cleared 486 Busy Here @0"));
    recorder.Drain();
    EXPECT_EQ(Count("cleared"), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Failed);
}

TEST_P(ProviderContract, ANumberItWillNotSendIsAnInvalidNumberAndNeverGoesOut)
{
    Connect();
    Call("");
    ASSERT_TRUE(recorder.WaitFor("cleared Invalid number @0"));
    EXPECT_THAT(recorder.log, ElementsAre("cleared Invalid number @0"));
    Call("12");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    EXPECT_EQ(harness->wire(), QStringList({"dial 12"}));
}

TEST_P(ProviderContract, AHangupOfAnUnknownOrEndedCallDoesNothing)
{
    Connect(With(&FarEnd::hangupAfterMs, 0));
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("cleared " + harness->farEndReason() + " @0"));
    provider->hangup(1);   // ended
    provider->hangup(999); // never dialled
    Call("11");            // what went out before this dial has reached the service
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count("cleared") == 2; }, 5000));
    EXPECT_EQ(harness->wire(), QStringList({"dial 10", "dial 11"}));
}

// The drop comes before the service has shown the call: the hang-up follows as soon as it
// does, and the call is over when the service says so.
TEST_P(ProviderContract, AHangupBeforeTheCallShowsIsCarriedOutWhenItDoes)
{
    Connect(With(&FarEnd::showsAfterMs, 200));
    Call("10");
    Drop();
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_EQ(harness->wire(), QStringList({"dial 10", "hangup"}));
    EXPECT_EQ(recorder.log.front(), "progress @1");
    EXPECT_EQ(Count("ended"), 1);
    // A later call that comes all the way up shows that nothing of the first one followed.
    Call("11");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    EXPECT_THAT(std::vector(recorder.log.end() - 3, recorder.log.end()),
                ElementsAre("progress @1", "progress @2", "progress @3"));
}

// The control hangs up the call that is up before the next dial: that call too is finished
// once, for its record, without a word to the cycle.
TEST_P(ProviderContract, ACallReplacedByTheNextDialIsFinishedOnce)
{
    Connect();
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Call("11");
    EXPECT_EQ(control.CallState(), TelephonyLink::NoCall);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.log.size() == 6; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finishes[1] == 1; }, 5000));
    Drop();
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log,
                ElementsAre("progress @1",
                            "progress @2",
                            "progress @3",
                            "progress @1",
                            "progress @2",
                            "progress @3",
                            "ended @0"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, "10");
    EXPECT_TRUE(records[0].talkMs.has_value()); // its end came from the service
}

TEST_P(ProviderContract, ALostServiceEndsEveryCallOnce)
{
    Connect(With(&FarEnd::losesService, true));
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    control.Logout();
    control.CloseService();
    control.Logout();
    control.CloseService();
    recorder.Drain();
    EXPECT_EQ(Count("stopped"), 1);
    EXPECT_EQ(Count("cleared") + Count("ended"), 0);
    EXPECT_TRUE(lost);
    EXPECT_TRUE(finishes.empty());
    // The call went with the service, and is recorded as such.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
}

TEST_P(ProviderContract, OurOwnCloseIsNoServiceStop)
{
    Connect();
    Call("10");
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    control.Logout();
    control.CloseService();
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2", "progress @3"));
    EXPECT_FALSE(lost);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, CallOutcome::Stopped);
}

INSTANTIATE_TEST_SUITE_P(Providers,
                         ProviderContract,
                         testing::Values(ProviderCase{"Simulator", &makeHarness<SimulatorHarness>},
                                         ProviderCase{"Baresip", &makeHarness<BaresipHarness>},
                                         ProviderCase{"Ami", &makeHarness<AmiHarness>}),
                         ProviderName);

} // namespace
