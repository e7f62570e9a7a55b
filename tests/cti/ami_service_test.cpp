#include "ami_service.h"
#include "file_permissions.h"
#include "provider_registry.h"
#include "support/fake_ami.h"
#include "support/notification_recorder.h"
#include "support/warning_catcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <optional>
#include <ostream>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

struct SettingCase
{
    const char *text;
    // Every option it gives, as Options() writes them; nullptr: refused.
    const char *options;
};

void PrintTo(const SettingCase &c, std::ostream *os)
{
    *os << c.text;
}

// Every option on one line, the home folder written as '~'.
std::string Options(const AmiSetting &o)
{
    QString secret = o.secretFile;
    if (secret.startsWith(QDir::homePath() + QLatin1Char('/')))
        secret = QLatin1Char('~') + secret.mid(QDir::homePath().size());
    return QStringLiteral("%1 at %2 port %3 | %4 | hold %5 %6@%7 | ring %8 | %9")
               .arg(o.user, o.host)
               .arg(o.port)
               .arg(o.channel)
               .arg(o.holdSeconds)
               .arg(o.holdExten, o.holdContext)
               .arg(o.ringSeconds)
               .arg(secret)
               .toStdString()
           + (o.probe ? " | probe" : "");
}

class AmiSettingText : public testing::TestWithParam<SettingCase>
{
};

TEST_P(AmiSettingText, GivesEveryOptionOrARefusal)
{
    QString error;
    const auto options = AmiSetting::parse(QString::fromUtf8(GetParam().text), &error);
    if (GetParam().options) {
        ASSERT_TRUE(options) << error.toStdString();
        EXPECT_EQ(Options(*options), GetParam().options);
    } else {
        EXPECT_FALSE(options);
        EXPECT_FALSE(error.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts,
    AmiSettingText,
    testing::Values(
        SettingCase{"tl@127.0.0.1:5038",
                    "tl at 127.0.0.1 port 5038 | Local/NUMBER@default | hold 0 @ | ring 60 | "
                    "~/.config/tessaline/ami-secret"},
        SettingCase{"tl@pbx.example.org:5038;context=from-internal",
                    "tl at pbx.example.org port 5038 | Local/NUMBER@from-internal | hold 0 @ | "
                    "ring 60 | ~/.config/tessaline/ami-secret"},
        SettingCase{"tl@[::1]:5038;channel=PJSIP/NUMBER",
                    "tl at ::1 port 5038 | PJSIP/NUMBER | hold 0 @ | ring 60 | "
                    "~/.config/tessaline/ami-secret"},
        SettingCase{"tl@h:1;channel=PJSIP/NUMBER@trunk;hold=60;ring=20",
                    "tl at h port 1 | PJSIP/NUMBER@trunk | hold 60 @ | ring 20 | "
                    "~/.config/tessaline/ami-secret"},
        SettingCase{"tl@h:1;hold=s@held;secret=~/x",
                    "tl at h port 1 | Local/NUMBER@default | hold 0 s@held | ring 60 | ~/x"},
        SettingCase{"tl@h:1;secret=/etc/tl/secret;hold=86400;ring=3600",
                    "tl at h port 1 | Local/NUMBER@default | hold 86400 @ | ring 3600 | "
                    "/etc/tl/secret"},
        SettingCase{"tl@h:1;secret=~x", // only "~/" stands for the home folder
                    "tl at h port 1 | Local/NUMBER@default | hold 0 @ | ring 60 | ~x"},
        SettingCase{"tl@h:1;probe=yes;hold=20",
                    "tl at h port 1 | Local/NUMBER@default | hold 20 @ | ring 60 | "
                    "~/.config/tessaline/ami-secret | probe"},
        SettingCase{"tl@h:1;probe=no",
                    "tl at h port 1 | Local/NUMBER@default | hold 0 @ | ring 60 | "
                    "~/.config/tessaline/ami-secret"},
        SettingCase{"", nullptr},
        SettingCase{"h:5038", nullptr},
        SettingCase{"tl@h", nullptr},
        SettingCase{"t l@h:1", nullptr},
        SettingCase{"tl@h:1;", nullptr},
        SettingCase{"tl@h:1;context", nullptr},
        SettingCase{"tl@h:1;context=", nullptr},
        SettingCase{"tl@h:1;context=a b", nullptr},
        SettingCase{"tl@h:1;context=a,b", nullptr},
        SettingCase{"tl@h:1;context=a\nb", nullptr},
        SettingCase{"tl@h:1;context=a;context=b", nullptr},
        SettingCase{"tl@h:1;context=a;channel=PJSIP/NUMBER", nullptr},
        SettingCase{"tl@h:1;channel=PJSIP/10", nullptr},
        SettingCase{"tl@h:1;channel=/PJSIP/NUMBER/", nullptr},
        SettingCase{"tl@h:1;channel=PJSIP/NUMBER&PJSIP/20", nullptr},
        SettingCase{"tl@h:1;channel=PJSIP/NUMBER,20", nullptr},
        SettingCase{"tl@h:1;hold=0", nullptr},
        SettingCase{"tl@h:1;hold=86401", nullptr},
        SettingCase{"tl@h:1;hold=s@", nullptr},
        SettingCase{"tl@h:1;hold=Wait(5)", nullptr},
        SettingCase{"tl@h:1;ring=0", nullptr},
        SettingCase{"tl@h:1;ring=x", nullptr},
        SettingCase{"tl@h:1;password=x", nullptr},
        SettingCase{"tl@h:1;probe=maybe", nullptr},
        SettingCase{"tl@h:1;probe=YES", nullptr},
        SettingCase{"tl@h:1;probe=yes;hold=s@held", nullptr}));

TEST(AmiNumber, OnlyDigitsStarHashAndALeadingPlus)
{
    for (const char *good : {"10", "+4930123456", "*21#", "#"})
        EXPECT_TRUE(AmiService::isSafeNumber(QString::fromUtf8(good))) << good;
    for (const char *bad : {"",
                            "+",
                            "1+2",
                            "10\r\nTimeout: 1000",
                            "10\n",
                            "10&20",
                            "10/x",
                            "10@other",
                            "10,1",
                            "10|x",
                            "10 ",
                            "sip:10@h",
                            "١٠"})
        EXPECT_FALSE(AmiService::isSafeNumber(QString::fromUtf8(bad))) << bad;
}

// How a refusal for others' access reads: by the mode bits, or on Windows by the ACL.
#ifdef Q_OS_WIN
constexpr char kOpenToOthers[] = "must be its owner's alone (with SYSTEM and Administrators)";
#else
constexpr char kOpenToOthers[] = "group or others";
#endif

class AmiSecret : public testing::Test
{
protected:
    QString Write(const QByteArray &content, QFileDevice::Permissions permissions)
    {
        QString path = dir.filePath(QStringLiteral("secret"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        stored = setFilePermissions(path, permissions);
        return path;
    }

    QTemporaryDir dir;
    QString error;
    bool stored = false; // the last Write's permissions are the file's
    static constexpr QFileDevice::Permissions kOwner
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
};

TEST_F(AmiSecret, ReadsOneLineFromAFileOnlyItsOwnerMayOpen)
{
    EXPECT_EQ(AmiSetting::readSecret(Write("s3cret\n", kOwner), &error), QByteArray("s3cret"));
    EXPECT_EQ(AmiSetting::readSecret(Write("s3cret\r\n", kOwner), &error), QByteArray("s3cret"));
    EXPECT_EQ(AmiSetting::readSecret(Write("s3cret", kOwner), &error), QByteArray("s3cret"));
}

TEST_F(AmiSecret, RefusesWithoutTellingTheSecret)
{
    const struct
    {
        QByteArray content;
        QFileDevice::Permissions permissions;
        const char *why;
    } cases[] = {
        {"s3cret\n", kOwner | QFileDevice::ReadGroup, kOpenToOthers},
        {"s3cret\n", kOwner | QFileDevice::ReadOther, kOpenToOthers},
        {"s3cret\n", kOwner | QFileDevice::WriteGroup, kOpenToOthers},
        {"", kOwner, "one line"},
        {"\n", kOwner, "one line"},
        {"s3cret\nmore\n", kOwner, "one line"},
        {"s3cret\r\nTimeout: 1\n", kOwner, "one line"},
        {QByteArray("s3c\0ret", 7), kOwner, "one line"},
        {QByteArray(2000, 's'), kOwner, "too long"},
    };
    for (const auto &c : cases) {
        error.clear();
        const QString path = Write(c.content, c.permissions);
        if (!stored) { // under Wine: no entry for the Users group
            std::cout << "not checked, as this file system cannot keep it: " << c.why << '\n';
            continue;
        }
        EXPECT_EQ(AmiSetting::readSecret(path, &error), std::nullopt) << c.why;
        EXPECT_THAT(error.toStdString(), HasSubstr(c.why));
        EXPECT_THAT(error.toStdString(), Not(HasSubstr("s3c")));
    }
    EXPECT_EQ(AmiSetting::readSecret(dir.filePath(QStringLiteral("missing")), &error),
              std::nullopt);
    EXPECT_EQ(AmiSetting::readSecret(dir.path(), &error), std::nullopt);
}

// What is not a regular file is refused by its kind, before it is opened: a named pipe
// with no writer would otherwise hold up the start for good.
TEST_F(AmiSecret, RefusesWhatIsNotARegularFileWithoutOpeningIt)
{
#ifdef Q_OS_UNIX
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto reading = std::async(std::launch::async, [pipe] {
        QString why;
        return std::make_pair(AmiSetting::readSecret(pipe, &why), why);
    });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Blocked in the open: a writer lets it go, so the test can end.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        ::close(writer);
        FAIL() << "reading a named pipe waited for a writer";
    }
    const auto [secret, why] = reading.get();
    EXPECT_EQ(secret, std::nullopt);
    EXPECT_THAT(why.toStdString(), HasSubstr("is a named pipe, not a regular file"));

    const std::pair<QString, const char *> kinds[]
        = {{dir.path(), "a folder"}, {QStringLiteral("/dev/null"), "a device"}};
#else
    // Windows keeps no named pipes or devices among the files.
    const std::pair<QString, const char *> kinds[] = {{dir.path(), "a folder"}};
#endif
    for (const auto &[path, kind] : kinds) {
        error.clear();
        EXPECT_EQ(AmiSetting::readSecret(path, &error), std::nullopt);
        EXPECT_THAT(error.toStdString(), HasSubstr(std::string(kind) + ", not a regular file"));
    }
#ifdef Q_OS_UNIX
    // A link to a good file is that file.
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(Write("s3cret\n", kOwner), link));
    EXPECT_EQ(AmiSetting::readSecret(link, &error), QByteArray("s3cret"));
#endif
}

TEST_F(AmiSecret, ServiceIsRefusedWhenTheSecretFileIs)
{
    const QString path = Write("s3cret\n", kOwner | QFileDevice::ReadOther);
    EXPECT_EQ(
        ProviderRegistry::fromSetting(QStringLiteral("ami:tl@127.0.0.1:1;secret=") + path, &error),
        nullptr);
    EXPECT_THAT(error.toStdString(), HasSubstr(kOpenToOthers));
}

TEST_F(AmiSecret, SettingNamesTheProvider)
{
    const QString path = Write("s3cret\n", kOwner);
    const auto provider = ProviderRegistry::fromSetting(
        QStringLiteral("ami:tl@127.0.0.1:1;secret=") + path, &error);
    EXPECT_NE(dynamic_cast<AmiService *>(provider.get()), nullptr) << error.toStdString();
}

// The CTI control on the AMI provider, against a scripted peer.
class AmiControlTest : public testing::Test
{
protected:
    void SetUp() override { WriteSecret(FakeAmi::kSecret); }
    void TearDown() override { EXPECT_EQ(recorder.raisedInsideOperation, 0); }

    void WriteSecret(const QByteArray &secret)
    {
        QFile file(dir.filePath(QStringLiteral("secret")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        setFilePermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(secret + "\n");
    }
    std::unique_ptr<ServiceProvider> Make()
    {
        QString error;
        const auto options = AmiSetting::parse(
            QStringLiteral("tl@127.0.0.1:%1%2").arg(peer.port()).arg(parameters), &error);
        const auto secret = AmiSetting::readSecret(dir.filePath(QStringLiteral("secret")), &error);
        EXPECT_TRUE(options && secret) << error.toStdString();
        if (!options || !secret)
            return nullptr;
        auto made = std::make_unique<AmiService>(*options, *secret, timeouts);
        provider = made.get();
        return made;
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
    void Drop()
    {
        recorder.Operate([&] { control.DropCall(); });
    }
    bool WaitForAction(const QString &summary)
    {
        return QTest::qWaitFor([&] { return peer.Summary().contains(summary); }, 5000);
    }
    // Places call number n (from 0) on "10" and waits for the peer to have it; its id.
    QString Placed(int n = 0)
    {
        Call("10");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.ChannelId(n).isEmpty(); }, 5000));
        return peer.ChannelId(n);
    }

    // What the control recorded of each call as it ended.
    std::vector<CallRecord> &Records()
    {
        control.callResults().setSink([this](const CallRecord &r) { records.push_back(r); });
        return records;
    }
    // The Data of the n-th Originate: how long its answered call is held.
    QString Hold(int n)
    {
        int seen = 0;
        for (const AmiDecoder::Message &action : peer.Actions()) {
            if (FakeAmi::Value(action, "Action") == "Originate" && seen++ == n)
                return FakeAmi::Value(action, "Data");
        }
        return {};
    }

    FakeAmi peer;
    QTemporaryDir dir;
    AmiService *provider = nullptr; // the one the control opened last
    std::vector<CallRecord> records;
    QString parameters = QStringLiteral(";context=test;hold=30;ring=20");
    AmiService::Timeouts timeouts{1000, 1000, 1000};
    CtiControl control{[this] {
        return Make();
    }};
    Recorder recorder{control};
};

TEST_F(AmiControlTest, OriginateCarriesOurIdsAndNoCallOfOthersIsFollowed)
{
    Connect();
    const QString id = Placed();
    const AmiDecoder::Message originate = peer.Actions().back();
    EXPECT_EQ(FakeAmi::Value(originate, "Channel"), "Local/10@test");
    EXPECT_EQ(FakeAmi::Value(originate, "ActionID"), id);
    EXPECT_EQ(FakeAmi::Value(originate, "Async"), "true");
    EXPECT_EQ(FakeAmi::Value(originate, "Application"), "Wait");
    EXPECT_EQ(FakeAmi::Value(originate, "Data"), "30");
    EXPECT_EQ(FakeAmi::Value(originate, "Timeout"), "20000");
    EXPECT_EQ(FakeAmi::Value(peer.Actions().front(), "Events"), "call");

    // Another client's call, and the far half of our Local channel, which carries our id
    // only as its Linkedid.
    peer.Event("Newchannel", "other-1", {{"Channel", "PJSIP/x-1"}});
    peer.Event("Newstate", "other-1", {{"ChannelState", "6"}});
    peer.Event("Newchannel", "1700000000.12", {{"Linkedid", id.toStdString()}});
    peer.Event(
        "Newstate", "1700000000.12", {{"ChannelState", "6"}, {"Linkedid", id.toStdString()}});
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", "someone-else"},
               {"Response", "Success"},
               {"Reason", "4"}});
    peer.Event("Newchannel", id, {{"Channel", "Local/10@test-00000001;1"}});
    peer.Event("Newstate", id, {{"ChannelState", "5"}});
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    peer.Event("Hangup", "other-1", {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    peer.Event("Hangup", "1700000000.12", {{"Cause", "16"}, {"Linkedid", id.toStdString()}});
    peer.Event("Newstate", id, {{"ChannelState", "6"}});
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Success"},
               {"Reason", "4"}});
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    ASSERT_TRUE(WaitForAction("Hangup " + id));
    EXPECT_EQ(FakeAmi::Value(peer.Actions().back(), "Cause"), "16");
    peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @2", "progress @3", "ended @0"));
    EXPECT_THAT(peer.Summary(), ElementsAre("Login", "Originate Local/10@test", "Hangup " + id));
}

// CHANNEL(rtcp,all) gives jitter and round trip in seconds, and a negative loss (duplicates)
// as an unsigned number.
TEST(AmiMedia, StatisticsOfTheAudioFromTheFarEnd)
{
    const auto stats = AmiService::rtcpStats(QStringLiteral(
        "ssrc=1;themssrc=2;lp=10;rxjitter=0.001250;rxcount=490;txjitter=0.000500;txcount=500;"
        "rlp=0;rtt=0.003282;rxmes=0.000000;txmes=0.000000"));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rxPackets, 490u);
    EXPECT_DOUBLE_EQ(*stats->lossPct, 2.0);
    EXPECT_DOUBLE_EQ(*stats->jitterMs, 1.25);
    EXPECT_DOUBLE_EQ(*stats->rttMs, 3.282);

    const auto early = AmiService::rtcpStats(
        QStringLiteral("ssrc=1;themssrc=2;lp=4294967294;rxjitter=0.000100;rxcount=100;"
                       "txjitter=0;txcount=100;rlp=0;rtt=0.000000"));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->lossPct, 0.0);
    EXPECT_FALSE(early->rttMs);

    const auto silent = AmiService::rtcpStats(QStringLiteral(
        "ssrc=1;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0;txcount=300;rlp=0;rtt=0"));
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->rxPackets, 0u);
    EXPECT_FALSE(silent->lossPct);
    EXPECT_FALSE(silent->jitterMs);

    EXPECT_FALSE(AmiService::rtcpStats(QString()));
    EXPECT_FALSE(AmiService::rtcpStats(QStringLiteral("ssrc=1;rxcount=nan;rtt=0")));
}

// Figures an Asterisk may report that no line can give: each is left out, never passed on as
// a wrong figure. The rest of each report is as a sound line gives it.
struct AmiRangeCase
{
    const char *value;
    std::optional<std::uint64_t> rxPackets;
    std::optional<double> lossPct, jitterMs, rttMs;
};

void PrintTo(const AmiRangeCase &c, std::ostream *os)
{
    *os << c.value;
}

class AmiMediaRange : public testing::TestWithParam<AmiRangeCase>
{
};

void ExpectFigure(std::optional<double> figure, std::optional<double> expected)
{
    if (!expected) {
        EXPECT_EQ(figure, std::nullopt);
        return;
    }
    ASSERT_TRUE(figure);
    EXPECT_DOUBLE_EQ(*figure, *expected);
}

TEST_P(AmiMediaRange, FiguresNoLineCanGiveAreLeftOut)
{
    const AmiRangeCase &c = GetParam();
    const auto stats = AmiService::rtcpStats(QString::fromUtf8(c.value));
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rxPackets, c.rxPackets);
    ExpectFigure(stats->lossPct, c.lossPct);
    ExpectFigure(stats->jitterMs, c.jitterMs);
    ExpectFigure(stats->rttMs, c.rttMs);
}

const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Statistics,
    AmiMediaRange,
    testing::Values(
        AmiRangeCase{"lp=10;rxjitter=-0.005;rxcount=490;rtt=0.003282", 490, 2.0, none, 3.282},
        AmiRangeCase{"lp=10;rxjitter=0.00125;rxcount=490;rtt=1e306", 490, 2.0, 1.25, none},
        AmiRangeCase{"lp=10;rxjitter=1e306;rxcount=490;rtt=0.003282", 490, 2.0, none, 3.282},
        AmiRangeCase{"lp=10;rxjitter=0.00125;rxcount=1e300;rtt=0.003282", none, none, 1.25, 3.282},
        AmiRangeCase{"lp=10;rxjitter=0.00125;rxcount=18446744073709551616;rtt=0.003282",
                     none,
                     none,
                     1.25,
                     3.282},
        AmiRangeCase{"lp=0;rxjitter=0.00125;rxcount=9007199254740992;rtt=0.003282",
                     std::uint64_t{1} << 53,
                     0.0,
                     1.25,
                     3.282},
        AmiRangeCase{"lp=10;rxjitter=60;rxcount=490;rtt=60", 490, 2.0, 60000.0, 60000.0},
        AmiRangeCase{"lp=10;rxjitter=60.001;rxcount=490;rtt=60.001", 490, 2.0, none, none}));

// Asterisk's count of the packets received that cannot be used says nothing of whether any
// came: the answered call's audio is unknown, not none, and it is no failure.
TEST_F(AmiControlTest, AnUnusableCountLeavesTheAudioUnknown)
{
    auto &ended = Records();
    peer.setvarRefused = true; // no TALK_DETECT: the voice is unknown too, and no failure
    Connect();
    int n = 0;
    for (const std::string count : {"1e300", "18446744073709551616"}) {
        SCOPED_TRACE(count);
        peer.SetRtcpValue("ssrc=1;themssrc=2;lp=0;rxjitter=0.001000;rxcount=" + count
                          + ";txjitter=0;txcount=250;rlp=0;rtt=0.000800");
        const QString id = Placed(n);
        const std::string leg = "media-" + std::to_string(n);
        peer.Event("Newchannel", id, {{"Channel", "Local/10@test-00000001;1"}});
        peer.Event("Newchannel",
                   QString::fromStdString(leg),
                   {{"Channel", "PJSIP/answerer-00000002"}, {"Linkedid", id.toStdString()}});
        peer.Event("Newstate", id, {{"ChannelState", "6"}});
        ASSERT_TRUE(recorder.WaitFor("progress @3"));
        Drop();
        control.callResults().hungUpForDuration(); // as the cycle's own hang-up
        ASSERT_TRUE(WaitForAction("Hangup " + id));
        peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
        ++n;
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == static_cast<size_t>(n); }, 5000));
        const CallRecord &r = ended.back();
        EXPECT_EQ(r.outcome, CallOutcome::Answered);
        EXPECT_EQ(r.media.rxPackets, std::nullopt);
        EXPECT_EQ(r.media.jitterMs, 1.0);
        EXPECT_EQ(r.audio, std::nullopt);
        EXPECT_FALSE(countsAsFailed(r));
    }
}

// The statistics are read from the channel that carries the audio (the PJSIP channel that our
// Local channel's far half dialled) in the same write as the Hangup, just before it; a read
// that is never answered holds up nothing.
TEST_F(AmiControlTest, StatisticsAreReadJustBeforeOurHangup)
{
    auto &ended = Records();
    Connect();
    for (const std::string value :
         {"ssrc=1;themssrc=2;lp=0;rxjitter=0.001000;rxcount=250;txjitter=0;txcount=250;rlp=0;"
          "rtt=0.000800",
          "ssrc=1;themssrc=0;lp=0;rxjitter=0.000000;rxcount=0;txjitter=0;txcount=250;rlp=0;"
          "rtt=0.000000",
          ""}) {
        SCOPED_TRACE(value);
        peer.SetRtcpValue(value);
        const int n = static_cast<int>(ended.size());
        const QString id = Placed(n);
        const std::string leg = "media-" + std::to_string(n);
        peer.Event("Newchannel", id, {{"Channel", "Local/10@test-00000001;1"}});
        peer.Event("Newchannel",
                   "far-half",
                   {{"Channel", "Local/10@test-00000001;2"}, {"Linkedid", id.toStdString()}});
        peer.Event("Newchannel",
                   "someone-else",
                   {{"Channel", "PJSIP/answerer-00000001"}, {"Linkedid", "someone-else"}});
        peer.Event("Newchannel",
                   QString::fromStdString(leg),
                   {{"Channel", "PJSIP/answerer-00000002"}, {"Linkedid", id.toStdString()}});
        peer.Event("Newstate", id, {{"ChannelState", "6"}});
        ASSERT_TRUE(recorder.WaitFor("progress @3"));
        Drop();
        ASSERT_TRUE(WaitForAction("Hangup " + id));
        const QStringList summary = peer.Summary();
        ASSERT_GE(summary.size(), 2);
        EXPECT_EQ(summary[summary.size() - 2],
                  "Getvar " + QString::fromStdString(leg) + " CHANNEL(rtcp,all)");
        peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ended.size() == static_cast<size_t>(n + 1); }, 5000));
    }
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0].audio, true);
    EXPECT_EQ(ended[0].media.rxPackets, 250u);
    EXPECT_EQ(ended[0].media.jitterMs, 1.0);
    EXPECT_EQ(ended[0].media.rttMs, 0.8);
    EXPECT_TRUE(ended[0].mos);
    EXPECT_EQ(ended[1].audio, false);
    EXPECT_FALSE(ended[1].mos);
    // Asterisk never said: nothing is known of the audio.
    EXPECT_EQ(ended[2].audio, std::nullopt);
    EXPECT_EQ(ended[2].reason, "Normal Clearing");
}

// What Asterisk tells of the far end's sound (TALK_DETECT's talk starts on the channel that
// carries it) and of our probe coming back (TONE_DETECT's count, read as we hang up) becomes
// the call's voice check, timed on Asterisk's clock from the answer.
struct VoiceCase
{
    const char *name;
    bool probe = false;
    bool setvarRefused = false;
    // Talk starts, each on our media leg ("leg") or another channel, in ms from the answer;
    // a negative one comes before the answer.
    std::vector<std::pair<const char *, int>> talks;
    const char *probeCount = ""; // what Getvar TONE_DETECT(rx) answers
    bool farEndHangsUp = false;  // then nothing is read as the call ends
    std::optional<bool> voice;
    std::optional<double> voiceMs;
    std::optional<bool> echo;
    std::optional<double> echoMs;
};

void PrintTo(const VoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class AmiVoice : public AmiControlTest, public testing::WithParamInterface<VoiceCase>
{
};

TEST_P(AmiVoice, EventsGiveTheVoiceCheck)
{
    const VoiceCase &c = GetParam();
    if (c.probe)
        parameters += QStringLiteral(";probe=yes");
    peer.setvarRefused = c.setvarRefused;
    peer.SetVariable("TONE_DETECT(rx)", c.probeCount);
    auto &ended = Records();
    Connect();
    const QString id = Placed();
    const QString leg = QStringLiteral("media-leg");
    const auto stamp = [](int ms) {
        return QStringLiteral("%1").arg(1700000000.0 + ms / 1000.0, 0, 'f', 6).toStdString();
    };
    const auto talk = [&](const char *channel, int ms) {
        peer.Event("ChannelTalkingStart",
                   QLatin1String(channel) == QLatin1String("leg") ? leg : QStringLiteral("other"),
                   {{"Channel", "PJSIP/answerer-00000002"}, {"Timestamp", stamp(ms)}});
    };
    peer.Event("Newchannel", id, {{"Channel", "Local/10@test-00000001;1"}});
    peer.Event("Newchannel",
               leg,
               {{"Channel", "PJSIP/answerer-00000002"}, {"Linkedid", id.toStdString()}});
    for (const auto &[channel, ms] : c.talks) {
        if (ms < 0)
            talk(channel, ms);
    }
    peer.Event("Newstate", id, {{"ChannelState", "6"}, {"Timestamp", stamp(0)}});
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    ASSERT_TRUE(WaitForAction("Setvar " + leg + " TALK_DETECT(set)"));
    if (c.probe) {
        ASSERT_TRUE(WaitForAction("Setvar " + leg + " TONE_DETECT(1004,200,r)"));
    }
    for (const auto &[channel, ms] : c.talks) {
        if (ms >= 0)
            talk(channel, ms);
    }
    if (c.farEndHangsUp) {
        peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    } else {
        Drop();
        control.callResults().hungUpForDuration();
        ASSERT_TRUE(WaitForAction("Hangup " + id));
        EXPECT_EQ(peer.Summary().contains("Getvar " + leg + " TONE_DETECT(rx)"), c.probe);
        peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, 5000));
    const VoiceCheck &v = ended[0].voiceCheck;
    EXPECT_EQ(v.voice, c.voice);
    EXPECT_EQ(v.echo, c.echo);
    ASSERT_EQ(v.voiceMs.has_value(), c.voiceMs.has_value());
    if (c.voiceMs) {
        EXPECT_NEAR(*v.voiceMs, *c.voiceMs, 0.01);
    }
    ASSERT_EQ(v.echoMs.has_value(), c.echoMs.has_value());
    if (c.echoMs) {
        EXPECT_NEAR(*v.echoMs, *c.echoMs, 0.01);
    }
}

const std::optional<bool> yes = true;
const std::optional<bool> no = false;
const std::optional<bool> unknown;

INSTANTIATE_TEST_SUITE_P(
    Sequences,
    AmiVoice,
    testing::Values(
        VoiceCase{"SoundAfterTheAnswer",
                  false,
                  false,
                  {{"leg", 120}, {"leg", 900}},
                  "",
                  false,
                  yes,
                  120.0,
                  unknown,
                  none},
        VoiceCase{"NoSound", false, false, {}, "", false, no, none, unknown, none},
        // Sound on other channels, and sound before the answer (ringback), is not the far
        // end's voice.
        VoiceCase{"SoundElsewhereOrBeforeTheAnswer",
                  false,
                  false,
                  {{"other", 50}, {"leg", -300}},
                  "",
                  false,
                  no,
                  none,
                  unknown,
                  none},
        // Without TALK_DETECT Asterisk can tell nothing.
        VoiceCase{"WatchRefused", false, true, {}, "", false, unknown, none, unknown, none},
        VoiceCase{"ProbeCameBack", true, false, {{"leg", 38}}, "3", false, yes, 38.0, yes, 38.0},
        VoiceCase{"SoundButNoProbe", true, false, {{"leg", 5}}, "0", false, yes, 5.0, no, none},
        VoiceCase{"SilenceAndNoProbe", true, false, {}, "0", false, no, none, no, none},
        // The detector never ran (no count): whether the probe came back is not known.
        VoiceCase{
            "ProbeNotCounted", true, false, {{"leg", 40}}, "", false, yes, 40.0, unknown, none},
        VoiceCase{"ProbeCountNotANumber",
                  true,
                  false,
                  {{"leg", 40}},
                  "3;x",
                  false,
                  yes,
                  40.0,
                  unknown,
                  none},
        // The far end hung up: nothing was read of the probe.
        VoiceCase{"FarEndEnded", true, false, {{"leg", 40}}, "3", true, yes, 40.0, unknown, none}),
    [](const testing::TestParamInfo<VoiceCase> &p) { return p.param.name; });

// The probe holds the answered call on Milliwatt's tone, bounded as Wait would be by the ring
// and the hold; without it, the hold is Wait.
TEST_F(AmiControlTest, ProbeHoldsTheCallOnItsToneForNoLongerThanWait)
{
    parameters = QStringLiteral(";context=test;hold=30;ring=20;probe=yes");
    Connect();
    Placed();
    const AmiDecoder::Message originate = peer.Actions().back();
    EXPECT_EQ(FakeAmi::Value(originate, "Application"), "Milliwatt");
    EXPECT_EQ(FakeAmi::Value(originate, "Data"), "");
    EXPECT_EQ(FakeAmi::Value(originate, "Variable"), "TIMEOUT(absolute)=50");
}

// Asterisk checks a new call's id against the Uniqueids that begin with it: no id of ours may
// begin another, or the later call of the two would be refused while the other is up.
TEST_F(AmiControlTest, NoChannelIdBeginsAnother)
{
    Connect();
    QStringList ids;
    for (int n = 0; n < 12; ++n)
        ids << Placed(n);
    for (const QString &id : ids) {
        EXPECT_TRUE(id.startsWith(QLatin1String("tessaline-"))) << id.toStdString();
        for (const QString &other : ids)
            EXPECT_TRUE(id == other || !other.startsWith(id)) << id.toStdString();
    }
}

TEST_F(AmiControlTest, ChannelTemplateAndDialplanHold)
{
    parameters = QStringLiteral(";channel=PJSIP/NUMBER@trunk;hold=s@held");
    Connect();
    Call("+4930#");
    ASSERT_TRUE(WaitForAction("Originate PJSIP/+4930#@trunk"));
    const AmiDecoder::Message originate = peer.Actions().back();
    EXPECT_EQ(FakeAmi::Value(originate, "Context"), "held");
    EXPECT_EQ(FakeAmi::Value(originate, "Exten"), "s");
    EXPECT_EQ(FakeAmi::Value(originate, "Priority"), "1");
    EXPECT_EQ(FakeAmi::Value(originate, "Application"), "");
}

TEST_F(AmiControlTest, DropBeforeTheChannelExistsIsCarriedOutWhenItDoes)
{
    Connect();
    const QString id = Placed();
    Drop();
    peer.Event("Newstate", "other-1", {{"ChannelState", "5"}});
    peer.Event("Newchannel", id, {{"Channel", "Local/10@test-00000001;1"}});
    ASSERT_TRUE(WaitForAction("Hangup " + id));
    peer.Event("Newstate", id, {{"ChannelState", "5"}});
    peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_EQ(peer.Summary().count("Hangup " + id), 1);
}

// A Hangup refused with "No such channel" is no failure, and no end either: the channel may
// still be held, and only its own Hangup event ends the call.
TEST_F(AmiControlTest, ARefusedHangupIsNeitherAFailureNorTheEnd)
{
    auto &ended = Records();
    peer.hangupReply = FakeAmi::HangupReply::NoSuchChannel;
    Connect();
    const QString id = Placed();
    peer.Event("Newchannel", id);
    peer.Event("Newstate", id, {{"ChannelState", "6"}});
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    control.callResults().hungUpForDuration(); // as the cycle's own hang-up
    ASSERT_TRUE(WaitForAction("Hangup " + id));
    peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "progress @3", "ended @0"));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].reason, "Normal Clearing"); // not the refusal's "No such channel"
    EXPECT_EQ(ended[0].outcome, CallOutcome::Answered);
}

// Answered as soon as either Asterisk's Originate verdict or the channel's own state says so,
// whichever comes first; and the verdict also shows the channel is there to hang up.
TEST_F(AmiControlTest, TheOriginateVerdictAloneAnswersTheCall)
{
    Connect();
    QString id = Placed(0);
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Success"},
               {"Reason", "4"},
               {"Uniqueid", id.toStdString()}});
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    peer.Event("Newstate", id, {{"ChannelState", "6"}});

    id = Placed(1);
    Drop();
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Success"},
               {"Reason", "4"},
               {"Uniqueid", id.toStdString()}});
    ASSERT_TRUE(WaitForAction("Hangup " + id));
    peer.Event("Hangup", id, {{"Cause", "16"}, {"Cause-txt", "Normal Clearing"}});
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    EXPECT_THAT(
        recorder.log,
        ElementsAre("progress @1", "progress @3", "progress @1", "progress @3", "ended @0"));
}

// A Hangup on its way (Asterisk is slow to answer), or one Asterisk has accepted (its Hangup
// event may just be late), ends the channel: the logout waits for its end, and asks for no
// second Hangup meanwhile.
class SecondHangup : public AmiControlTest, public testing::WithParamInterface<FakeAmi::HangupReply>
{
};

TEST_P(SecondHangup, IsNeverSentForAChannelWhoseHangupIsOnItsWayOrAccepted)
{
    peer.hangupReply = GetParam();
    timeouts.drainMs = 200;
    Connect();
    const QString first = Placed(0);
    peer.Event("Newchannel", first);
    peer.Event("Newstate", first, {{"ChannelState", "6"}});
    ASSERT_TRUE(recorder.WaitFor("progress @3"));
    Drop();
    ASSERT_TRUE(WaitForAction("Hangup " + first));
    // The peer answered that Hangup, if at all, before it saw this call's Originate, and sends
    // this Newstate after both: once the control shows it, the answer has been read.
    const QString second = Placed(1); // releases the first call again
    peer.Event("Newstate", second, {{"ChannelState", "5"}});
    ASSERT_TRUE(recorder.WaitFor("progress @2"));
    WarningCatcher stderrText;
    control.Logout();
    ASSERT_TRUE(WaitForAction("Logoff"));
    EXPECT_THAT(peer.Summary(),
                ElementsAre("Login",
                            "Originate Local/10@test",
                            "Hangup " + first,
                            "Originate Local/10@test",
                            "Hangup " + second,
                            "Logoff"));
    EXPECT_THAT(stderrText.All().toStdString(), HasSubstr("did not confirm the end of 2 call"));
}

INSTANTIATE_TEST_SUITE_P(Replies,
                         SecondHangup,
                         testing::Values(FakeAmi::HangupReply::None, FakeAmi::HangupReply::Success),
                         [](const testing::TestParamInfo<FakeAmi::HangupReply> &p) {
                             return std::string(p.param == FakeAmi::HangupReply::None ? "Unanswered"
                                                                                      : "Accepted");
                         });

// Calls dialled while Asterisk stalls are made when it answers again, all at once: every one
// is hung up as its channel shows, however many there are.
TEST_F(AmiControlTest, EveryCallDialledIntoAStallIsHungUpWhenAsteriskAnswersAgain)
{
    peer.hangupReply = FakeAmi::HangupReply::AsAsterisk;
    Connect();
    // The real end of each call, the ones the control has let go of too, is reported as
    // Asterisk tells it.
    QList<ServiceProvider::CallId> ends;
    QObject::connect(provider,
                     &ServiceProvider::callFinished,
                     [&](ServiceProvider::CallId id, const QString &reason) {
                         if (reason == QLatin1String("Normal Clearing"))
                             ends << id;
                     });
    constexpr int kCalls = 40;
    QStringList ids;
    for (int n = 0; n < kCalls; ++n)
        ids << Placed(n); // each releases the one before
    Drop();
    for (const QString &id : ids)
        peer.Event("Newchannel", id);
    ASSERT_TRUE(WaitForAction("Hangup " + ids.back()));
    ASSERT_TRUE(recorder.WaitFor("ended @0"));
    WarningCatcher stderrText;
    control.Logout(); // nothing left to hang up or to wait for
    ASSERT_TRUE(WaitForAction("Logoff"));
    EXPECT_EQ(ends.size(), kCalls);
    EXPECT_EQ(QSet<ServiceProvider::CallId>(ends.begin(), ends.end()).size(), kCalls);
    for (const QString &id : ids)
        EXPECT_EQ(peer.Summary().count("Hangup " + id), 1) << id.toStdString();
    EXPECT_EQ(peer.Summary().size(), 1 + 2 * kCalls + 1); // and Login, Logoff
    EXPECT_TRUE(stderrText.Warnings().isEmpty()) << stderrText.All().toStdString();
}

TEST_F(AmiControlTest, FailuresClearTheCallOnceWithTheirReason)
{
    auto &ended = Records();
    Connect();
    // An unknown endpoint: no channel at all.
    QString id = Placed(0);
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Failure"},
               {"Reason", "0"},
               {"Uniqueid", "<unknown>"}});
    ASSERT_TRUE(recorder.WaitFor("cleared Failed @0"));

    // No answer: the Originate's verdict may come before the channel's Hangup, which says why.
    id = Placed(1);
    peer.Event("Newchannel", id);
    peer.Event("Newstate", id, {{"ChannelState", "5"}});
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Failure"},
               {"Reason", "3"}});
    peer.Event("Hangup", id, {{"Cause", "19"}, {"Cause-txt", "User alerting, no answer"}});
    ASSERT_TRUE(recorder.WaitFor("cleared User alerting, no answer @0"));

    // Or after it.
    id = Placed(2);
    peer.Event("Newchannel", id);
    peer.Event("Hangup", id, {{"Cause", "17"}, {"Cause-txt", "User busy"}});
    peer.Send({{"Event", "OriginateResponse"},
               {"ActionID", id.toStdString()},
               {"Response", "Failure"},
               {"Reason", "5"}});
    ASSERT_TRUE(recorder.WaitFor("cleared User busy @0"));

    // Refused outright.
    id = Placed(3);
    peer.Send(
        {{"Response", "Error"}, {"ActionID", id.toStdString()}, {"Message", "Permission denied"}});
    ASSERT_TRUE(recorder.WaitFor("cleared Permission denied @0"));

    // A straggler from an ended call changes nothing.
    peer.Event("Hangup", peer.ChannelId(1), {{"Cause", "16"}});
    Call("11");
    ASSERT_TRUE(WaitForAction("Originate Local/11@test"));
    ASSERT_TRUE(recorder.WaitFor("progress @1"));
    EXPECT_THAT(recorder.log,
                ElementsAre("progress @1",
                            "cleared Failed @0",
                            "progress @1",
                            "progress @2",
                            "cleared User alerting, no answer @0",
                            "progress @1",
                            "cleared User busy @0",
                            "progress @1",
                            "cleared Permission denied @0",
                            "progress @1"));
    // A ring that timed out is a call not answered; the others failed.
    std::vector<std::string> outcomes;
    outcomes.reserve(ended.size());
    for (const CallRecord &r : ended)
        outcomes.push_back(outcomeName(r.outcome));
    EXPECT_THAT(outcomes, ElementsAre("failed", "not answered", "failed", "failed"));
}

class UnsafeAmiNumber : public AmiControlTest, public testing::WithParamInterface<const char *>
{
};

TEST_P(UnsafeAmiNumber, NeverReachesThePeer)
{
    Connect();
    Call(GetParam());
    ASSERT_TRUE(recorder.WaitFor("cleared Invalid number @0"));
    Call("12");
    ASSERT_TRUE(WaitForAction("Originate Local/12@test"));
    EXPECT_THAT(peer.Summary(), ElementsAre("Login", "Originate Local/12@test"));
}

INSTANTIATE_TEST_SUITE_P(Numbers,
                         UnsafeAmiNumber,
                         testing::Values("10\r\nTimeout: 1000",
                                         "10\r\n\r\nAction: Ping",
                                         "10&Local/20@test",
                                         "10@other",
                                         "10/n",
                                         "10,1",
                                         "10|x",
                                         ""));

TEST_F(AmiControlTest, WrongSecretFailsTheLoginAndIsNoServiceStop)
{
    WriteSecret("wrong");
    ASSERT_TRUE(control.OpenService(1));
    EXPECT_FALSE(control.Login());
    EXPECT_THAT(peer.Summary(), ElementsAre("Login"));
    // The peer closes the connection after refusing: nothing may come of that.
    recorder.Drain();
    EXPECT_THAT(recorder.log, IsEmpty());
}

TEST_F(AmiControlTest, ShutdownAndEndOfStreamAreReportedOnce)
{
    Connect();
    Placed();
    peer.Send({{"Event", "Shutdown"}, {"Shutdown", "Uncleanly"}, {"Restart", "False"}});
    peer.Hang();
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("progress @1", "stopped @0"));
}

TEST_F(AmiControlTest, MalformedStreamEndsTheService)
{
    Connect();
    peer.SendRaw(QByteArray(AmiDecoder::kMaxLine + 2, 'x'));
    ASSERT_TRUE(recorder.WaitFor("stopped @0"));
}

TEST_F(AmiControlTest, LogoutCarriesOutAPendingDropThenLogsOffAndIsNoServiceStop)
{
    peer.hangupReply = FakeAmi::HangupReply::AsAsterisk;
    peer.newchannelAfterMs = 300;
    Connect();
    const QString id = Placed();
    // The dial's progress first: a report not yet delivered when the call is released is
    // dropped with it.
    ASSERT_TRUE(recorder.WaitFor("progress @1"));
    WarningCatcher stderrText;
    control.Logout(); // releases the call first, before its channel exists
    ASSERT_TRUE(WaitForAction("Logoff"));
    // At once, in case Asterisk is stalled with the Originate unread; refused, since the
    // channel is not there yet; then again once it is.
    EXPECT_THAT(
        peer.Summary(),
        ElementsAre("Login", "Originate Local/10@test", "Hangup " + id, "Hangup " + id, "Logoff"));
    EXPECT_TRUE(stderrText.Warnings().isEmpty()) << stderrText.All().toStdString();
    control.CloseService();
    recorder.Drain();
    EXPECT_THAT(recorder.log, ElementsAre("progress @1"));
}

// Asterisk resumes from a stall with our Originate and our Hangup both unread: the Hangup
// finds no channel, and the Originate makes it just after.
TEST_F(AmiControlTest, AChannelMadeJustAfterItsHangupWasRefusedIsHungUpAgain)
{
    peer.hangupReply = FakeAmi::HangupReply::MadeTooLate;
    Connect();
    const QString id = Placed();
    WarningCatcher stderrText;
    control.Logout();
    ASSERT_TRUE(WaitForAction("Logoff"));
    EXPECT_THAT(
        peer.Summary(),
        ElementsAre("Login", "Originate Local/10@test", "Hangup " + id, "Hangup " + id, "Logoff"));
    EXPECT_TRUE(stderrText.Warnings().isEmpty()) << stderrText.All().toStdString();
}

// Asterisk does not answer at all: every call that may exist is asked to be hung up before
// the logoff, and what Asterisk has not confirmed ended is said on stderr.
TEST_F(AmiControlTest, LogoutDuringAStallAsksForEveryHangupAndSaysWhatMayBeLeft)
{
    timeouts.drainMs = 200;
    Connect();
    const QString id = Placed();
    peer.silent = true;
    WarningCatcher stderrText;
    control.Logout();
    ASSERT_TRUE(WaitForAction("Logoff"));
    EXPECT_THAT(peer.Summary(),
                ElementsAre("Login", "Originate Local/10@test", "Hangup " + id, "Logoff"));
    ASSERT_EQ(stderrText.Warnings().size(), 1);
    EXPECT_THAT(stderrText.All().toStdString(),
                HasSubstr("did not confirm the end of 1 call(s) of ours at logout (ChannelId "
                          + id.toStdString() + ")"));
    EXPECT_THAT(stderrText.All().toStdString(), HasSubstr("at most 20 s ringing and 30 s"));
}

// Without a hold of its own, the answered call is held for twice the call duration, at
// least 10 s, once the control knows that duration; an hour before.
TEST_F(AmiControlTest, DefaultHoldOutlastsTheCallDurationAndNoMore)
{
    parameters = QStringLiteral(";context=test");
    Connect();
    const struct
    {
        std::int32_t callDurationMs; // 0: not told
        const char *hold;
    } cases[] = {{0, "3600"}, {1500, "10"}, {100, "10"}, {30000, "60"}, {30001, "61"}};
    for (int n = 0; n < static_cast<int>(std::size(cases)); ++n) {
        if (cases[n].callDurationMs > 0)
            control.setCallDuration(cases[n].callDurationMs);
        Placed(n);
        EXPECT_EQ(Hold(n), cases[n].hold) << cases[n].callDurationMs;
    }
}

QStringList traced;

TEST_F(AmiControlTest, TraceShowsTheWireButNeverTheSecret)
{
    traced.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.cti.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { traced << text; });
    Connect();
    const QString id = Placed();
    peer.Event("Newchannel", id);
    peer.Event("Newstate", id, {{"ChannelState", "6"}});
    const bool connected = recorder.WaitFor("progress @3");
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_TRUE(connected);
    const QString all = traced.join(QLatin1Char('\n'));
    EXPECT_THAT(all.toStdString(), HasSubstr("ami < Action: Login"));
    EXPECT_THAT(all.toStdString(), HasSubstr("Secret: (not shown)"));
    EXPECT_THAT(all.toStdString(), HasSubstr("ami > Event: Newstate"));
    EXPECT_FALSE(all.contains(QLatin1String(FakeAmi::kSecret)));
}

TEST_F(AmiControlTest, SilentPeerFailsTheOpenInBoundedTime)
{
    peer.silent = true;
    WarningCatcher stderrText;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(control.OpenService(1));
    EXPECT_LT(clock.elapsed(), timeouts.connectMs + 1000);
    EXPECT_EQ(stderrText.Warnings(),
              QStringList(QStringLiteral("tessaline: the Asterisk Manager Interface at "
                                         "127.0.0.1:%1 did not greet within 1000 ms")
                              .arg(peer.port())));
}

TEST(AmiOpen, AClosedPortIsSaidWithItsAddress)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    AmiSetting options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    AmiService service(options, "s3cret");
    WarningCatcher stderrText;
    EXPECT_FALSE(service.open());
    EXPECT_EQ(stderrText.Warnings(),
              QStringList(QStringLiteral("tessaline: cannot reach the Asterisk Manager Interface "
                                         "at 127.0.0.1:%1: Connection refused")
                              .arg(port)));
}

TEST_F(AmiControlTest, UnansweredLoginFailsInBoundedTime)
{
    ASSERT_TRUE(control.OpenService(1));
    peer.silent = true;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(control.Login());
    EXPECT_LT(clock.elapsed(), timeouts.loginMs + 1000);
}

} // namespace
