// Runs the built tessaline binary as a user would, on an X display (run under xvfb-run), and
// works its windows with xdotool: message boxes are found by their window type and dismissed
// with Return. The copies of one test share a runtime directory, and so the one-copy lock;
// each copy has a simulated service that traces what it is asked into a file of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

QString Run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Xdotool(const QStringList &arguments)
{
    return Run(QStringLiteral("xdotool"), arguments);
}

class Copy
{
public:
    Copy(const QString &runtimeDir, const QString &trace, const QString &service = QString())
        : trace_(trace)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QString setting = QStringLiteral("sim:trace=") + trace;
        if (!service.isEmpty())
            setting += QLatin1Char(',') + service;
        env.insert(QStringLiteral("TESSALINE_CTI"), setting);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TESSALINE_BINARY), {});
    }

    ~Copy()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    qint64 pid() const { return process_.processId(); }

    // Visible windows of this copy titled Tessaline, split into the main window and dialogs.
    QStringList Windows(bool dialogs)
    {
        QStringList found;
        const QString ids = Xdotool({QStringLiteral("search"),
                                     QStringLiteral("--all"),
                                     QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--pid"),
                                     QString::number(pid()),
                                     QStringLiteral("--name"),
                                     QStringLiteral("^Tessaline$")});
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString type
                = Run(QStringLiteral("xprop"),
                      {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_WINDOW_TYPE")});
            if (type.contains(QLatin1String("_DIALOG")) == dialogs)
                found << id;
        }
        return found;
    }

    bool WaitForWindow(bool dialog)
    {
        return QTest::qWaitFor([&] { return !Windows(dialog).isEmpty(); }, 10000);
    }

    void DismissMessage()
    {
        const QStringList boxes = Windows(true);
        ASSERT_EQ(boxes.size(), 1);
        Xdotool({QStringLiteral("windowfocus"),
                 QStringLiteral("--sync"),
                 boxes.first(),
                 QStringLiteral("key"),
                 QStringLiteral("Return")});
    }

    void ClickStart()
    {
        const QStringList main = Windows(false);
        ASSERT_EQ(main.size(), 1);
        // Start sits at 40,136 with 97 x 25 pixels.
        Xdotool({QStringLiteral("mousemove"),
                 QStringLiteral("--window"),
                 main.first(),
                 QStringLiteral("88"),
                 QStringLiteral("148"),
                 QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    void Signal(int signal) { ::kill(static_cast<pid_t>(pid()), signal); }

    // True when the copy ended by itself, with exit code 0, within the timeout.
    bool Exited(int timeoutMs = 10000)
    {
        return process_.waitForFinished(timeoutMs) && process_.exitStatus() == QProcess::NormalExit
               && process_.exitCode() == 0;
    }

    bool Running() const { return process_.state() == QProcess::Running; }

    QByteArray Trace() const
    {
        QFile file(trace_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool WaitForTrace(const char *entry)
    {
        return QTest::qWaitFor([&] { return Trace().contains(entry); }, 10000);
    }

private:
    QString trace_;
    QProcess process_;
};

class ProgramTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")); }

    QString TracePath(int n) const { return dir_.filePath(QStringLiteral("trace%1").arg(n)); }
    QString RuntimeDir() const { return runtime_.path(); }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

TEST_F(ProgramTest, SecondCopyShowsItsMessageAndEndsWithoutConnecting)
{
    Copy first(RuntimeDir(), TracePath(1));
    ASSERT_TRUE(first.WaitForTrace("login"));

    Copy second(RuntimeDir(), TracePath(2));
    ASSERT_TRUE(second.WaitForWindow(true));
    EXPECT_TRUE(second.Windows(false).isEmpty()); // its main window never shows
    second.DismissMessage();
    EXPECT_TRUE(second.Exited());
    EXPECT_EQ(second.Trace(), QByteArray());

    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_TRUE(first.Exited());
    EXPECT_EQ(first.Trace(), QByteArray("open\nlogin\nlogout\nclose\n"));
}

TEST_F(ProgramTest, FailedOpenEndsAfterItsMessage)
{
    Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("open=fail"));
    ASSERT_TRUE(copy.WaitForWindow(true));
    copy.DismissMessage();
    EXPECT_TRUE(copy.Exited());
    EXPECT_EQ(copy.Trace(), QByteArray("open\nclose\n"));
}

class StopSignal : public ProgramTest, public testing::WithParamInterface<int>
{
};

TEST_P(StopSignal, DuringARunClosesTheWindowTheNormalWay)
{
    Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("ring=0,answer=0"));
    ASSERT_TRUE(copy.WaitForTrace("login"));
    copy.ClickStart();
    ASSERT_TRUE(copy.WaitForTrace("dial 10"));
    copy.Signal(GetParam());
    EXPECT_TRUE(copy.Exited());
    // The call was up: the close drops it, logs out and closes the service.
    EXPECT_TRUE(copy.Trace().endsWith("dial 10\nhangup\nlogout\nclose\n")) << copy.Trace().data();
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignal, testing::Values(SIGTERM, SIGINT));

TEST_F(ProgramTest, LockOfAKilledCopyDoesNotBlockTheNextStart)
{
    {
        Copy killed(RuntimeDir(), TracePath(1));
        ASSERT_TRUE(killed.WaitForTrace("login"));
        killed.Signal(SIGKILL);
        EXPECT_FALSE(killed.Exited());
    }
    Copy next(RuntimeDir(), TracePath(2));
    ASSERT_TRUE(next.WaitForTrace("login"));
    EXPECT_TRUE(next.Windows(true).isEmpty());
    next.Signal(SIGTERM);
    EXPECT_TRUE(next.Exited());
}

TEST_F(ProgramTest, FiveCopiesStartedAtOnceRunExactlyOne)
{
    std::vector<std::unique_ptr<Copy>> copies;
    for (int n = 0; n < 5; ++n)
        copies.push_back(std::make_unique<Copy>(RuntimeDir(), TracePath(n)));

    auto shown = [&] {
        int windows = 0;
        for (auto &c : copies)
            windows += static_cast<int>(c->Windows(true).size() + c->Windows(false).size());
        return windows;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown() == 5; }, 20000)) << shown();

    int running = 0;
    for (auto &c : copies) {
        if (!c->Windows(false).isEmpty()) {
            ++running;
            EXPECT_TRUE(c->WaitForTrace("login"));
            continue;
        }
        c->DismissMessage();
        EXPECT_TRUE(c->Exited());
        EXPECT_EQ(c->Trace(), QByteArray());
    }
    EXPECT_EQ(running, 1);
    for (auto &c : copies) {
        if (c->Running()) {
            c->Signal(SIGTERM);
            EXPECT_TRUE(c->Exited());
        }
    }
}

} // namespace
