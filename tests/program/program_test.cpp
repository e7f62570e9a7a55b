// Runs the built tessaline binary as a user would, on an X display of its own (an Xvfb that
// this binary starts and ends), and works its windows with xdotool: message boxes are found by
// their window type and dismissed with Return. The copies of one test share a runtime
// directory, and so the one-copy lock; each copy has a simulated service that traces what it is
// asked into a file of its own.
#include "support/headless_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Deadlines, not delays: a test waits only as long as its event takes, and these hold on a
// loaded two-core machine running the sanitizer build.
constexpr int kEventMs = 60000;

// Polls a condition that the test cannot be told about (a window of another process, a file
// it writes) until it holds or the deadline passes. Each round runs processes (xdotool,
// xprop), so the rounds are spaced out to leave the machine to the copies under test.
template<typename Condition>
bool WaitFor(Condition condition, int timeoutMs = kEventMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

QString Run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(kEventMs);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString Xdotool(const QStringList &arguments)
{
    return Run(QStringLiteral("xdotool"), arguments);
}

// One Xvfb for the whole test binary, on a display number of its own. A number just given up
// is not safe to take again: a server that is still shutting down removes the socket file of
// its number after its lock, and so takes the socket away from a new server that took the
// number in between ("could not connect to display"). So the number is drawn at random from a
// range that xvfb-run -a and desktops do not use, the server says when it accepts clients
// (-displayfd), and a client proves it before any test runs. Local connections need no cookie.
// A server resets when its last client leaves, and refuses whoever connects meanwhile: the
// probe, or a copy that just ended, is often that last client, so the server never resets
// (-noreset). The server ends with this process, even one that crashes.
class VirtualDisplay : public testing::Environment
{
public:
    void SetUp() override
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = QRandomGenerator::global()->bounded(1000, 10000);
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            if (Start(number))
                return;
        }
        FAIL() << "no virtual display could be started";
    }

    void TearDown() override { Stop(); }

private:
    bool Start(int number)
    {
        const QString display = QStringLiteral(":%1").arg(number);
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server_.start(QStringLiteral("Xvfb"),
                      {display,
                       QStringLiteral("-displayfd"),
                       QStringLiteral("1"),
                       QStringLiteral("-screen"),
                       QStringLiteral("0"),
                       QStringLiteral("1024x768x24"),
                       QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"),
                       QStringLiteral("-noreset")});
        if (!server_.waitForStarted(kEventMs))
            return false;
        // The number comes back once the server accepts clients; a server that cannot have it
        // ends instead.
        while (!server_.canReadLine()) {
            if (server_.state() != QProcess::Running || !server_.waitForReadyRead(kEventMs)) {
                Stop();
                return false;
            }
        }
        qputenv("DISPLAY", display.toUtf8());
        qunsetenv("XAUTHORITY");
        QProcess probe;
        probe.start(QStringLiteral("xdpyinfo"), {});
        if (!probe.waitForFinished(kEventMs) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0) {
            Stop();
            return false;
        }
        return true;
    }

    void Stop()
    {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.terminate();
        server_.waitForFinished(kEventMs);
    }

    QProcess server_;
};

[[maybe_unused]] testing::Environment *const display
    = testing::AddGlobalTestEnvironment(new VirtualDisplay);

class Copy
{
public:
    Copy(const QString &runtimeDir,
         const QString &trace,
         const QString &service = QString(),
         const QString &callLog = QString(),
         const std::function<void()> &inChild = {},
         const QStringList &arguments = {})
        : trace_(trace)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        if (!callLog.isEmpty())
            env.insert(QStringLiteral("TESSALINE_CALL_LOG"), callLog);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QString setting = QStringLiteral("sim:trace=") + trace;
        if (!service.isEmpty())
            setting += QLatin1Char(',') + service;
        env.insert(QStringLiteral("TESSALINE_CTI"), setting);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (inChild)
            process_.setChildProcessModifier(inChild);
        process_.start(QStringLiteral(TESSALINE_BINARY), arguments);
    }

    ~Copy()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kEventMs);
        }
    }

    qint64 pid() const { return process_.processId(); }

    // Visible windows of this copy titled Tessaline: its main window and its message boxes.
    struct Seen
    {
        QStringList main;
        QStringList dialogs;
    };
    Seen Windows()
    {
        Seen seen;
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
            (type.contains(QLatin1String("_DIALOG")) ? seen.dialogs : seen.main) << id;
        }
        return seen;
    }

    bool WaitForMessage()
    {
        return WaitFor([&] { return !Windows().dialogs.isEmpty(); });
    }

    void DismissMessage()
    {
        const QStringList boxes = Windows().dialogs;
        ASSERT_EQ(boxes.size(), 1);
        Xdotool({QStringLiteral("windowfocus"),
                 QStringLiteral("--sync"),
                 boxes.first(),
                 QStringLiteral("key"),
                 QStringLiteral("Return")});
    }

    void ClickStart() { ClickAt(TESSALINE_START_BUTTON_X, TESSALINE_START_BUTTON_Y); }

    // Visible windows of this copy titled Calls.
    QStringList CallsWindows()
    {
        return Xdotool({QStringLiteral("search"),
                        QStringLiteral("--all"),
                        QStringLiteral("--onlyvisible"),
                        QStringLiteral("--pid"),
                        QString::number(pid()),
                        QStringLiteral("--name"),
                        QStringLiteral("^Calls$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void ClickAt(int x, int y)
    {
        const QStringList main = Windows().main;
        ASSERT_EQ(main.size(), 1);
        Xdotool({QStringLiteral("mousemove"),
                 QStringLiteral("--window"),
                 main.first(),
                 QString::number(x),
                 QString::number(y),
                 QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    void PressOnMain(const QString &keys)
    {
        const QStringList main = Windows().main;
        ASSERT_EQ(main.size(), 1);
        Xdotool({QStringLiteral("windowfocus"),
                 QStringLiteral("--sync"),
                 main.first(),
                 QStringLiteral("key"),
                 keys});
    }

    void Signal(int signal) { ::kill(static_cast<pid_t>(pid()), signal); }

    // True when the copy ended by itself, with exit code 0, before the deadline.
    bool Exited()
    {
        return process_.waitForFinished(kEventMs) && process_.exitStatus() == QProcess::NormalExit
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
        return WaitFor([&] { return Trace().contains(entry); });
    }

private:
    QString trace_;
    QProcess process_;
};

class ProgramTest : public testing::Test
{
protected:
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
    ASSERT_TRUE(second.WaitForMessage());
    EXPECT_TRUE(second.Windows().main.isEmpty()); // its main window never shows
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
    ASSERT_TRUE(copy.WaitForMessage());
    copy.DismissMessage();
    EXPECT_TRUE(copy.Exited());
    EXPECT_EQ(copy.Trace(), QByteArray("open\nclose\n"));
}

class StopSignal : public ProgramTest, public testing::WithParamInterface<int>
{
};

TEST_P(StopSignal, DuringARunClosesTheWindowTheNormalWay)
{
    const QString log = dir_.filePath(QStringLiteral("calls.csv"));
    Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("ring=0,answer=0"), log);
    ASSERT_TRUE(copy.WaitForTrace("login"));
    copy.ClickStart();
    ASSERT_TRUE(copy.WaitForTrace("dial 10"));
    copy.Signal(GetParam());
    EXPECT_TRUE(copy.Exited());
    // The call was up: the close drops it, logs out and closes the service.
    EXPECT_TRUE(copy.Trace().endsWith("dial 10\nhangup\nlogout\nclose\n")) << copy.Trace().data();
    // And logs it as cut short by the close, however far it had got; a call before it (on a
    // slow machine) ran its full duration.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n').mid(1, -1);
    ASSERT_GE(rows.size(), 2); // a row, and the empty text after its line end
    EXPECT_TRUE(rows.last().isEmpty());
    const QByteArray &last = rows[rows.size() - 2];
    EXPECT_TRUE(last.contains(",10,stopped,Closed,")) << last.data();
    for (qsizetype i = 0; i + 2 < rows.size(); ++i)
        EXPECT_TRUE(rows[i].contains(",10,answered,")) << rows[i].data();
}

INSTANTIATE_TEST_SUITE_P(TermIntAndHup, StopSignal, testing::Values(SIGTERM, SIGINT, SIGHUP));
// While a cycle runs, the Calls window opens from the keyboard and from a click on the status
// line; the cycle goes on dialling, and the close is the usual one.
class CallsWindowOpens : public ProgramTest, public testing::WithParamInterface<bool>
{
};

TEST_P(CallsWindowOpens, WhileACycleRuns)
{
    Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("ring=0,answer=0"));
    ASSERT_TRUE(copy.WaitForTrace("login"));
    copy.ClickStart();
    ASSERT_TRUE(copy.WaitForTrace("dial 10"));
    EXPECT_TRUE(copy.CallsWindows().isEmpty());
    if (GetParam())
        copy.PressOnMain(QStringLiteral("ctrl+l"));
    else
        copy.ClickAt(TESSALINE_STATUS_LINE_X, TESSALINE_STATUS_LINE_Y);
    ASSERT_TRUE(WaitFor([&] { return copy.CallsWindows().size() == 1; }));
    const qsizetype dials = copy.Trace().count("dial 10");
    ASSERT_TRUE(WaitFor([&] { return copy.Trace().count("dial 10") > dials; }));
    copy.Signal(SIGTERM);
    EXPECT_TRUE(copy.Exited());
    EXPECT_TRUE(copy.Trace().endsWith("logout\nclose\n")) << copy.Trace().data();
}

INSTANTIATE_TEST_SUITE_P(ShortcutAndClick,
                         CallsWindowOpens,
                         testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "ByItsShortcut" : "ByAClickOnTheStatus");
                         });

TEST_F(ProgramTest, CallLogRowsSurviveAKill)
{
    const QString log = dir_.filePath(QStringLiteral("calls.csv"));
    auto read = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("ring=0,answer=0,hangup=5"), log);
        ASSERT_TRUE(copy.WaitForTrace("login"));
        copy.ClickStart();
        // The far end hangs up each call at once; the cycle rests half a second between them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return read().count("\r\n") >= 3; }, kEventMs));
        copy.Signal(SIGKILL);
        EXPECT_FALSE(copy.Exited());
    }
    const QByteArray text = read();
    EXPECT_TRUE(text.startsWith("dialled,number,outcome,reason,ring_ms,answer_ms,talk_ms,"
                                "hangup_ms,audio,first_audio_ms,rx_packets,loss_pct,jitter_ms,"
                                "rtt_ms,mos,voice,voice_ms,echo,echo_ms\r\n"));
    EXPECT_TRUE(text.endsWith("\r\n")) << "a row was cut short"; // whole rows, or none
    const QList<QByteArray> rows = text.trimmed().split('\n').mid(1);
    ASSERT_GE(rows.size(), 2);
    for (const QByteArray &row : rows)
        EXPECT_TRUE(row.contains(",10,ended by far end,Connection reset by peer,")) << row.data();
}

// Opening a FIFO for writing waits for a reader that may never come: it is refused at once,
// and the program starts without a log.
TEST_F(ProgramTest, FifoAsTheCallLogDoesNotHoldUpTheStart)
{
    const QString fifo = dir_.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    Copy copy(RuntimeDir(), TracePath(1), QString(), fifo);
    ASSERT_TRUE(copy.WaitForTrace("login"));
    copy.Signal(SIGTERM);
    EXPECT_TRUE(copy.Exited());
}

// A file that may grow no further (a file size limit, as `ulimit -f` sets) makes the kernel
// send SIGXFSZ at the write that passes it. The call log's row then waits as on a full disk;
// the copy goes on dialling and closes the normal way.
TEST_F(ProgramTest, CallLogPastTheFileSizeLimitDoesNotEndTheCopy)
{
    constexpr rlim_t kLimit = 4096; // the log is past it, the service's trace stays under it
    const QString log = dir_.filePath(QStringLiteral("calls.csv"));
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("dialled,number,outcome,reason,ring_ms,answer_ms,talk_ms,hangup_ms,audio,"
                   "first_audio_ms,rx_packets,loss_pct,jitter_ms,rtt_ms,mos,voice,voice_ms,echo,"
                   "echo_ms\r\n");
        while (file.size() <= static_cast<qint64>(kLimit))
            file.write("2026-12-17T10:00:00.000+00:00,10,answered,,1,2,1000,3,yes,0.1,50,0.00,"
                       "1.0,,4.40,,,,\r\n");
    }
    const qint64 before = QFileInfo(log).size();
    Copy copy(RuntimeDir(), TracePath(1), QStringLiteral("ring=0,answer=0"), log, [] {
        const rlimit limit{kLimit, kLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_TRUE(copy.WaitForTrace("login"));
    copy.ClickStart();
    // The first call's row was tried as it ended, before the second dial.
    ASSERT_TRUE(WaitFor([&] { return copy.Trace().count("dial 10") >= 2; }));
    EXPECT_TRUE(copy.Running());
    copy.Signal(SIGTERM);
    EXPECT_TRUE(copy.Exited());
    EXPECT_EQ(QFileInfo(log).size(), before); // no part of a row
}

// A copy whose message box is open, and what its service was asked by the time it ended.
struct OpenMessage
{
    const char *name;
    bool secondCopy; // the box is the load's "already running"; else one of the connection
    const char *service;
    const char *trace;
};

struct SignalAtMessage
{
    OpenMessage message;
    int signal;
};

void PrintTo(const SignalAtMessage &p, std::ostream *os)
{
    *os << p.message.name << (p.signal == SIGTERM ? " SIGTERM" : " SIGINT");
}

class SignalWhileAMessageIsOpen : public ProgramTest,
                                  public testing::WithParamInterface<SignalAtMessage>
{
};

// The box holds its own event loop, before the main one has started (the load) or inside it
// (the connection). The signal still ends the copy at once, and the close sequence runs once.
TEST_P(SignalWhileAMessageIsOpen, EndsTheCopyAndClosesOnce)
{
    const OpenMessage &m = GetParam().message;
    std::unique_ptr<Copy> first;
    if (m.secondCopy) {
        first = std::make_unique<Copy>(RuntimeDir(), TracePath(1));
        ASSERT_TRUE(first->WaitForTrace("login"));
    }
    Copy copy(RuntimeDir(), TracePath(2), QLatin1String(m.service));
    ASSERT_TRUE(copy.WaitForMessage());
    copy.Signal(GetParam().signal);
    EXPECT_TRUE(copy.Exited());
    EXPECT_EQ(copy.Trace(), QByteArray(m.trace));
    if (first) {
        EXPECT_TRUE(first->Running());
        first->Signal(SIGTERM);
        EXPECT_TRUE(first->Exited());
    }
}

constexpr OpenMessage kAlreadyRunning{"AlreadyRunning", true, "", ""};
constexpr OpenMessage kFailedOpen{"FailedOpen", false, "open=fail", "open\nclose\n"};
constexpr OpenMessage kFailedLogin{"FailedLogin", false, "login=fail", "open\nlogin\nclose\n"};
constexpr OpenMessage kServiceStopped{
    "ServiceStopped", false, "stop=50", "open\nlogin\nstopped\nlogout\nclose\n"};

INSTANTIATE_TEST_SUITE_P(Messages,
                         SignalWhileAMessageIsOpen,
                         testing::Values(SignalAtMessage{kAlreadyRunning, SIGTERM},
                                         SignalAtMessage{kAlreadyRunning, SIGINT},
                                         SignalAtMessage{kFailedOpen, SIGTERM},
                                         SignalAtMessage{kFailedOpen, SIGINT},
                                         SignalAtMessage{kFailedLogin, SIGTERM},
                                         SignalAtMessage{kServiceStopped, SIGINT}),
                         [](const testing::TestParamInfo<SignalAtMessage> &param) {
                             return std::string(param.param.message.name)
                                    + (param.param.signal == SIGTERM ? "Term" : "Int");
                         });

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
    EXPECT_TRUE(next.Windows().dialogs.isEmpty());
    next.Signal(SIGTERM);
    EXPECT_TRUE(next.Exited());
}

TEST_F(ProgramTest, FiveCopiesStartedAtOnceRunExactlyOne)
{
    std::vector<std::unique_ptr<Copy>> copies;
    copies.reserve(5);
    for (int n = 0; n < 5; ++n)
        copies.push_back(std::make_unique<Copy>(RuntimeDir(), TracePath(n)));

    // Each copy shows one window: its main window, or the message of a refused copy.
    std::vector<Copy::Seen> seen;
    auto look = [&] {
        seen.clear();
        int windows = 0;
        for (auto &c : copies) {
            seen.push_back(c->Windows());
            windows += static_cast<int>(seen.back().main.size() + seen.back().dialogs.size());
        }
        return windows == 5;
    };
    ASSERT_TRUE(WaitFor(look));

    int running = 0;
    for (std::size_t n = 0; n < copies.size(); ++n) {
        Copy &c = *copies[n];
        if (!seen[n].main.isEmpty()) {
            ++running;
            EXPECT_TRUE(c.WaitForTrace("login"));
            continue;
        }
        c.DismissMessage();
        EXPECT_TRUE(c.Exited());
        EXPECT_EQ(c.Trace(), QByteArray());
    }
    EXPECT_EQ(running, 1);
    for (auto &c : copies) {
        if (c->Running()) {
            c->Signal(SIGTERM);
            EXPECT_TRUE(c->Exited());
        }
    }
}

// One copy at a time, whichever front end each is: a headless run finds the window's lock and
// the window finds a headless run's.
TEST_F(ProgramTest, OneCopyRuleHoldsBetweenTheWindowAndAHeadlessRun)
{
    auto headless = [&](int n) {
        return std::make_unique<HeadlessProcess>(QStringLiteral(TESSALINE_BINARY),
                                                 RuntimeDir(),
                                                 QStringLiteral("sim:trace=") + TracePath(n),
                                                 QStringList());
    };
    {
        Copy window(RuntimeDir(), TracePath(1));
        ASSERT_TRUE(window.WaitForTrace("login"));
        auto second = headless(2);
        EXPECT_EQ(second->Finish(), 3);
        EXPECT_EQ(second->Err(), QByteArray("tessaline: The application is already running.\n"));
        EXPECT_FALSE(QFile::exists(TracePath(2)));
        EXPECT_TRUE(window.Running());
        window.Signal(SIGTERM);
        EXPECT_TRUE(window.Exited());
    }
    auto first = headless(3);
    ASSERT_TRUE(WaitFor([&] { return FileText(TracePath(3)).contains("login"); }));
    Copy window(RuntimeDir(), TracePath(4));
    ASSERT_TRUE(window.WaitForMessage());
    window.DismissMessage();
    EXPECT_TRUE(window.Exited());
    EXPECT_EQ(window.Trace(), QByteArray());
    EXPECT_TRUE(first->Running());
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Finish(), 0);
    // It ran its calls meanwhile, as many as the window took to come and go.
    const QByteArray trace = FileText(TracePath(3));
    EXPECT_TRUE(trace.startsWith("open\nlogin\ndial 10\n")) << trace.data();
    EXPECT_TRUE(trace.endsWith("logout\nclose\n")) << trace.data();
}

// The window keeps its calls for Prometheus (--metrics, its one option of its own), and a named
// headless run goes beside it under a lock of its own.
TEST_F(ProgramTest, WindowWritesItsMetricsBesideANamedHeadlessRun)
{
    const QString metrics = dir_.filePath(QStringLiteral("window.prom"));
    Copy window(RuntimeDir(),
                TracePath(1),
                QStringLiteral("ring=0,answer=0"),
                QString(),
                {},
                {QStringLiteral("--metrics"), metrics});
    ASSERT_TRUE(window.WaitForTrace("login"));
    EXPECT_TRUE(WaitFor([&] { return FileText(metrics).contains("\ntessaline_service_up 1\n"); }));
    window.ClickStart();
    const QRegularExpression answered(
        QStringLiteral("\ntessaline_calls_total\\{outcome=\"answered\"\\} [1-9]"));
    EXPECT_TRUE(
        WaitFor([&] { return answered.match(QString::fromUtf8(FileText(metrics))).hasMatch(); }));

    HeadlessProcess named(QStringLiteral(TESSALINE_BINARY),
                          RuntimeDir(),
                          QStringLiteral("sim:ring=0,answer=0"),
                          {QStringLiteral("--instance"),
                           QStringLiteral("line-1"),
                           QStringLiteral("--calls"),
                           QStringLiteral("1"),
                           QStringLiteral("--call-duration"),
                           QStringLiteral("0.1")});
    EXPECT_EQ(named.Finish(), 0) << named.Err().data();
    EXPECT_TRUE(window.Running());
    window.Signal(SIGTERM);
    EXPECT_TRUE(window.Exited());
    EXPECT_TRUE(FileText(metrics).contains("\ntessaline_service_up 0\n"));
}

} // namespace
