/*
 * Sets the TESSALINE_CTI and TESSALINE_CALL_LOG variables to values that must be refused, and
 * checks both the null result and the warning that gives the reason. The variables and the Qt
 * message handler belong to the whole process, so each test unsets what it set, and a test that
 * installs a handler puts the old one back before its first check on the results.
 */
#include "environment_settings.h"
#include "support/warning_catcher.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace {

TEST(EnvironmentSettings, RefusedValuesSayWhyOnce)
{
    // Static because a lambda has to be free of captures to serve as a plain function pointer, and
    // such a lambda can still reach a static. The list outlives the test, hence the clear() for a
    // repeated run.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings << message; });
    qputenv("TESSALINE_CTI", "sim:rnig=100");
    const auto service = serviceFromEnvironment();
    qputenv("TESSALINE_CALL_LOG", "/nonexistent-folder/calls.csv");
    const auto log = callLogFromEnvironment();
    qunsetenv("TESSALINE_CTI");
    qunsetenv("TESSALINE_CALL_LOG");
    // Read with the variable unset and the handler still in place: having no log configured gives
    // null too, but a warning about it would break the count of two below.
    const auto noLog = callLogFromEnvironment();
    qInstallMessageHandler(previous);

    // The refused setting still yields something callable; it is the call that returns null.
    EXPECT_EQ(service(), nullptr); // opening then fails with the usual message
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(noLog, nullptr);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[0],
              QStringLiteral("tessaline: TESSALINE_CTI refused: unknown simulator key 'rnig'"));
    // Only the start is compared, which leaves open the reason that follows the path.
    EXPECT_TRUE(warnings[1].startsWith(
        QStringLiteral("tessaline: cannot append to the call log /nonexistent-folder/calls.csv")))
        << warnings[1].toStdString();
}

// A refusal is one line on stderr, whatever the refused value holds.
TEST(EnvironmentSettings, RefusalsStayOnOneLine)
{
    WarningCatcher stderrText;
    // Holds a real line feed and a real escape character. The warning has to show them as the
    // visible texts \n and \x1b.
    qputenv("TESSALINE_CTI", "ami:tl@127.0.0.1:5038;context=from\ninternal\x1b[2J");
    const auto service = serviceFromEnvironment();
    qputenv("TESSALINE_CALL_LOG", "/nonexistent-folder/calls\r\n.csv");
    const auto log = callLogFromEnvironment();
    qunsetenv("TESSALINE_CTI");
    qunsetenv("TESSALINE_CALL_LOG");

    EXPECT_EQ(service(), nullptr);
    const QStringList said = stderrText.Warnings();
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0],
              QStringLiteral("tessaline: TESSALINE_CTI refused: ami context "
                             "'from\\ninternal\\x1b[2J' is not a plain dialplan context name"));
    EXPECT_TRUE(said[1].startsWith(QStringLiteral(
        "tessaline: cannot append to the call log /nonexistent-folder/calls\\r\\n.csv")))
        << said[1].toStdString();
}

// What is not a call log of ours is never written to: the program runs on without a log, and
// says why.
TEST(EnvironmentSettings, CallLogThatIsNoLogOfOursIsRefusedWithItsReason)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { warnings << message; });
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a,b,c\r\n1,2,3\r\n");
    // Closed before the log is tried, so that the content is on disk when it is read there.
    file.close();
    qputenv("TESSALINE_CALL_LOG", other.toUtf8());
    const auto log = callLogFromEnvironment();
    qunsetenv("TESSALINE_CALL_LOG");
    qInstallMessageHandler(previous);

    EXPECT_EQ(log, nullptr);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0],
              QStringLiteral("tessaline: cannot append to the call log ") + other
                  + QStringLiteral(" (its first line is not the header dialled,number,outcome,"
                                   "reason,ring_ms,answer_ms,talk_ms,hangup_ms,audio,"
                                   "first_audio_ms,rx_packets,loss_pct,jitter_ms,rtt_ms,mos,"
                                   "voice,voice_ms,echo,echo_ms); "
                                   "running without it"));
    // The refusal must leave the file byte for byte as it was, with no header or row added.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a,b,c\r\n1,2,3\r\n"));
}

} // namespace
