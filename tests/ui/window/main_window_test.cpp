#include "main_window.h"
#include "provider_registry.h"
#include "signal_closer.h"
#include "simulated_service.h"
#include "status_label.h"
#include "support/message_catcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <ostream>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include "support/file_size_limit.h"
#endif

using testing::ElementsAre;

namespace {

// The real window on the simulated service, which traces what it is asked into a file.
class MainWindowTest : public testing::Test
{
protected:
    void UseService(const QString &parameters)
    {
        QString setting = QStringLiteral("sim:trace=") + dir_.filePath(QStringLiteral("trace"));
        if (!parameters.isEmpty())
            setting += QLatin1Char(',') + parameters;
        setting_ = setting;
    }

    // The window on a simulated line that the test holds, to make the line do what it would
    // not do by itself.
    void MakeWindowOnLine(const QString &parameters)
    {
        window.reset();
        QString error;
        const auto p = SimulatedService::parseParameters(
            QStringLiteral("trace=") + dir_.filePath(QStringLiteral("trace")) + QLatin1Char(',')
                + parameters,
            &error);
        ASSERT_TRUE(p) << error.toStdString();
        window = std::make_unique<MainWindow>([this, p] {
            auto made = std::make_unique<SimulatedService>(*p);
            line = made.get();
            return made;
        });
        catcher = std::make_unique<MessageCatcher>(window.get());
    }

    // A call log in the test's folder.
    QString UseCallLog()
    {
        QString path = dir_.filePath(QStringLiteral("calls.csv"));
        auto log = std::make_unique<CsvCallLog>();
        QString error;
        EXPECT_TRUE(log->open(path, &error)) << error.toStdString();
        window->setCallLog(std::move(log));
        return path;
    }

    // The rows of the call log so far, each split into its cells.
    std::vector<QStringList> LogRows() const
    {
        QFile file(dir_.filePath(QStringLiteral("calls.csv")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines.takeFirst(), QString::fromLatin1(CsvCallLog::kHeader).trimmed());
        EXPECT_EQ(lines.takeLast(), QString()); // whole rows only
        std::vector<QStringList> rows;
        for (const QString &text : lines)
            rows.push_back(text.split(QLatin1Char(',')));
        return rows;
    }

    QString Tooltip() { return Find<StatusLabel>("StatusText")->toolTip(); }

    std::unique_ptr<MainWindow> MakeWindow()
    {
        QString error;
        auto service = ProviderRegistry::factoryFor(setting_, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return std::make_unique<MainWindow>(std::move(service));
    }

    void SetUp() override
    {
        // The offscreen platform paints button face, window and field background alike: here
        // each has its own colour, so a field in the wrong one shows.
        QPalette distinct = QApplication::palette();
        distinct.setColor(QPalette::Button, QColor(0xc0, 0xc0, 0xc0));
        distinct.setColor(QPalette::Window, QColor(0xd4, 0xd0, 0xc8));
        distinct.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
        QApplication::setPalette(distinct);
        UseService(QStringLiteral("ring=10,answer=10,release=10"));
        window = MakeWindow();
        catcher = std::make_unique<MessageCatcher>(window.get());
    }

    void TearDown() override
    {
        window.reset();
        QApplication::setPalette(original_);
    }

    // A new window on a simulated line with `parameters`, in place of the fixture's own.
    void RemakeOn(const QString &parameters)
    {
        window.reset();
        UseService(parameters);
        window = MakeWindow();
        catcher = std::make_unique<MessageCatcher>(window.get());
    }

    // Loads, shows and waits until the service is connected.
    void Open()
    {
        ASSERT_TRUE(window->Load(false));
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Trace().contains("login"); }, 5000));
    }

    QByteArray Trace() const
    {
        QFile file(dir_.filePath(QStringLiteral("trace")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    template<typename W>
    W *Find(const char *name)
    {
        return window->findChild<W *>(QLatin1String(name));
    }
    QLineEdit *Field(int n) { return Find<QLineEdit>(("Text" + std::to_string(n)).c_str()); }
    QString Status() { return Find<StatusLabel>("StatusText")->text(); }
    QtCycleTimer *Timer() { return &window->cycleTimer(); }

    // Runs the window's connect fallback now instead of waiting out its half second.
    void FireConnectFallback()
    {
        auto *fallback = window->findChild<QTimer *>(QStringLiteral("ConnectFallback"));
        ASSERT_NE(fallback, nullptr);
        fallback->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fallback->isActive(); }, 5000));
    }

    void Type(int n, const QString &text)
    {
        Field(n)->clear();
        QTest::keyClicks(Field(n), text);
    }
    void Click(const char *button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    bool Locked(int n)
    {
        QLineEdit *f = Field(n);
        return !f->isEnabled()
               && f->palette().color(QPalette::Base) == window->palette().color(QPalette::Button);
    }
    bool Editable(int n)
    {
        QLineEdit *f = Field(n);
        return f->isEnabled()
               && f->palette().color(QPalette::Base) == window->palette().color(QPalette::Base);
    }

    const QPalette original_ = QApplication::palette();
    QTemporaryDir dir_;
    QString setting_;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> catcher;
    SimulatedService *line = nullptr; // with MakeWindowOnLine, once the service is open
};

// The columns of a call log row.
enum Column { Dialled, Number, Outcome, Reason, RingMs, AnswerMs, TalkMs, HangupMs };

struct Element
{
    const char *name;
    const char *className;
    QRect pixels;
    const char *text;
};

void PrintTo(const Element &e, std::ostream *os)
{
    *os << e.name;
}

class FormLayout : public MainWindowTest, public testing::WithParamInterface<Element>
{
};

TEST_P(FormLayout, PlacesEachElementAtItsTwipPosition)
{
    const Element &e = GetParam();
    QWidget *w = Find<QWidget>(e.name);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), e.className);
    EXPECT_EQ(w->geometry(), e.pixels);
    QString text;
    if (auto *label = qobject_cast<QLabel *>(w))
        text = label->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        text = edit->text();
    else if (auto *button = qobject_cast<QPushButton *>(w))
        text = button->text();
    EXPECT_EQ(text, QLatin1String(e.text));
}

// Twips divided by 15.
INSTANTIATE_TEST_SUITE_P(
    Form1,
    FormLayout,
    testing::Values(Element{"Label1", "QLabel", {8, 16, 81, 25}, "Dial number"},
                    Element{"Text1", "QLineEdit", {96, 16, 201, 25}, "10"},
                    Element{"Label2", "QLabel", {8, 56, 81, 25}, "Call dulation"},
                    Element{"Text2", "QLineEdit", {96, 56, 57, 25}, "1"},
                    Element{"Label4", "QLabel", {160, 64, 97, 17}, "(0.1 sec. - )"},
                    Element{"Label3", "QLabel", {8, 96, 81, 25}, "Standby"},
                    Element{"Text3", "QLineEdit", {96, 96, 57, 25}, "0.5"},
                    Element{"Label5", "QLabel", {160, 104, 97, 17}, "(0.1 sec. - )"},
                    Element{"Command1", "QPushButton", {40, 136, 97, 25}, "Start"},
                    Element{"Command2", "QPushButton", {176, 136, 97, 25}, "Stop"},
                    Element{"StatusBar1", "QStatusBar", {0, 170, 312, 25}, ""}));

TEST_F(MainWindowTest, IsAFixedSizeWindowWithoutMaximise)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessaline"));
    EXPECT_EQ(window->minimumSize(), QSize(312, 195));
    EXPECT_EQ(window->maximumSize(), QSize(312, 195));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(Field(2)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(Field(3)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(Field(1)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(Field(1)->accessibleName(), QStringLiteral("Dial number"));
    EXPECT_EQ(Field(2)->accessibleName(), QStringLiteral("Call dulation"));
    EXPECT_EQ(Field(3)->accessibleName(), QStringLiteral("Standby"));
    EXPECT_NE(window->findChild<CtiControl *>(QStringLiteral("ACTFrontCtl1")), nullptr);
    EXPECT_NE(window->findChild<QObject *>(QStringLiteral("Timer1")), nullptr);
    EXPECT_FALSE(Timer()->isActive());
}

TEST_F(MainWindowTest, OpensWithFocusOnStartAndTabsThroughTheFields)
{
    Open();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_THAT(order, ElementsAre("Command1", "Command2", "Text1", "Text2", "Text3"));
}

TEST_F(MainWindowTest, ConnectsOnceWhenShownAndTearsDownOnceWhenClosed)
{
    Open();
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    // Message boxes and activation changes do not connect again.
    Type(2, QStringLiteral("0"));
    Click("Command1");
    window->hide();
    window->show();
    FireConnectFallback(); // as if no paint had reached the screen
    window->close();
    window->close();
    EXPECT_EQ(Trace(), QByteArray("open\nlogin\nlogout\nclose\n"));
}

TEST_F(MainWindowTest, StartLocksTheFieldsAndDialsAtOnce)
{
    Open();
    Type(2, QStringLiteral("0.1"));
    Type(3, QStringLiteral("0.1"));
    Click("Command1");
    EXPECT_TRUE(catcher->seen.empty());
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
    EXPECT_TRUE(Trace().endsWith("dial 10\n"));
    EXPECT_TRUE(Timer()->isActive());
    EXPECT_EQ(Timer()->interval(), 100);
    EXPECT_TRUE(Locked(1) && Locked(2) && Locked(3));
}

struct Durations
{
    const char *call;
    const char *standby;
    bool accepted;
};

void PrintTo(const Durations &d, std::ostream *os)
{
    *os << "call '" << d.call << "', standby '" << d.standby << "'";
}

class StartCheck : public MainWindowTest, public testing::WithParamInterface<Durations>
{
};

TEST_P(StartCheck, RefusesADurationBelowATenthOfASecond)
{
    Open();
    Type(2, QLatin1String(GetParam().call));
    Type(3, QLatin1String(GetParam().standby));
    Click("Command1");
    if (GetParam().accepted) {
        EXPECT_TRUE(catcher->seen.empty());
        EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
        EXPECT_TRUE(Locked(1) && Locked(2) && Locked(3));
        return;
    }
    ASSERT_EQ(catcher->seen.size(), 1u);
    const MessageCatcher::Seen &box = catcher->seen[0];
    EXPECT_EQ(box.text, "Invalid parameters.");
    EXPECT_EQ(box.title, "Tessaline");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_TRUE(box.parentedToWindow);
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_TRUE(Editable(1) && Editable(2) && Editable(3));
    EXPECT_FALSE(Trace().contains("dial"));
}

INSTANTIATE_TEST_SUITE_P(Texts,
                         StartCheck,
                         testing::Values(Durations{"0.1", "0.1", true},
                                         Durations{"1,5", "0.5", true},
                                         Durations{"0.09", "1", false},
                                         Durations{"1", "0.09", false},
                                         Durations{"abc", "1", false},
                                         Durations{"1", "abc", false},
                                         Durations{"", "1", false},
                                         Durations{"1", "", false},
                                         Durations{"-5", "1", false}));

// The window dials what is typed, even nothing: the line refuses it, and says so.
TEST_F(MainWindowTest, EmptyNumberIsDialledAsIs)
{
    Open();
    Field(1)->clear();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() == 1; }, 5000));
    EXPECT_TRUE(Tooltip().endsWith(QStringLiteral("last: Invalid number")))
        << Tooltip().toStdString();
    EXPECT_FALSE(Trace().contains("dial"));
}

TEST_F(MainWindowTest, RunsTheWholeCycleOnTheLine)
{
    Open();
    UseCallLog();
    Type(2, QStringLiteral("0.3"));
    Type(3, QStringLiteral("0.2"));
    Click("Command1");
    for (const char *status : {"Waiting for starting call",
                               "Calling",
                               "Waiting for disconnection",
                               "Standby",
                               "Waiting for starting call"}) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String(status); }, 3000))
            << "never showed " << status;
    }
    EXPECT_EQ(Trace(), QByteArray("open\nlogin\ndial 10\nhangup\ndial 10\n"));
    // Hung up because the call duration ran out: the one way a call is "answered".
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][Outcome], QStringLiteral("answered"));
    EXPECT_EQ(rows[0][Reason], QStringLiteral("Connection reset by user"));
    EXPECT_GE(rows[0][TalkMs].toDouble(), 300.0);
    EXPECT_FALSE(rows[0][HangupMs].isEmpty());
}

TEST_F(MainWindowTest, StopInMidCallHangsUpAndUnlocksTheFields)
{
    Open();
    UseCallLog();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_TRUE(Trace().endsWith("dial 10\nhangup\n"));
    EXPECT_TRUE(Editable(1) && Editable(2) && Editable(3));
    // Cut short, not answered: the line confirms our hang-up, and the call is tallied and
    // logged as stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() == 1; }, 5000));
    EXPECT_TRUE(Tooltip().startsWith(QStringLiteral("1 call: 1 stopped \u00b7")))
        << Tooltip().toStdString();
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][Outcome], QStringLiteral("stopped"));
    EXPECT_EQ(rows[0][Reason], QStringLiteral("Connection reset by user"));
    EXPECT_FALSE(rows[0][TalkMs].isEmpty());
    EXPECT_FALSE(rows[0][HangupMs].isEmpty());
}

// The close halts the cycle, which hangs up: a call cut short like by Stop. The line is gone
// before it confirms the end, so how long the call talked is not known, and left empty.
TEST_F(MainWindowTest, CloseInMidCallLogsTheCallAsStoppedBeforeTheWindowIsGone)
{
    Open();
    UseCallLog();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
    window->close();
    EXPECT_TRUE(Trace().endsWith("dial 10\nhangup\nlogout\nclose\n"));
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][Outcome], QStringLiteral("stopped"));
    EXPECT_EQ(rows[0][Reason], QStringLiteral("Closed"));
    EXPECT_FALSE(rows[0][AnswerMs].isEmpty());
    EXPECT_EQ(rows[0][TalkMs], QString());
    EXPECT_EQ(rows[0][HangupMs], QString());
    EXPECT_TRUE(Tooltip().startsWith(QStringLiteral("1 call: 1 stopped \u00b7")))
        << Tooltip().toStdString();
}

TEST_F(MainWindowTest, CallUpWhenTheServiceIsLostIsLoggedAndTallied)
{
    MakeWindowOnLine(QStringLiteral("ring=0,answer=0"));
    Open();
    UseCallLog();
    Type(2, QStringLiteral("60"));
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
    emit line->serviceLost(QStringLiteral("Simulated service stopped"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "CTI service stopped");
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][Outcome], QStringLiteral("stopped"));
    EXPECT_EQ(rows[0][Reason], QStringLiteral("Simulated service stopped"));
    EXPECT_EQ(rows[0][TalkMs], QString());
    EXPECT_EQ(window->tally().calls(), 1);
    EXPECT_TRUE(Tooltip().endsWith(QStringLiteral("last: Simulated service stopped")))
        << Tooltip().toStdString();
}

TEST_F(MainWindowTest, StopWhileIdleUnlocksTheFields)
{
    Open();
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_TRUE(Editable(1) && Editable(2) && Editable(3));
    EXPECT_FALSE(Trace().contains("hangup"));
}

TEST_F(MainWindowTest, StartWhileRunningRestartsWithAnImmediateDial)
{
    Open();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
    Click("Command1");
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
    // The control releases the call that was up before it dials again.
    EXPECT_TRUE(Trace().endsWith("dial 10\nhangup\ndial 10\n"));
}

TEST_F(MainWindowTest, StatusLineKeepsItsTextThroughAStatusTip)
{
    Open();
    Click("Command1");
    QStatusTipEvent tip(QStringLiteral("a tip"));
    QApplication::sendEvent(window.get(), &tip);
    QStatusTipEvent cleared{QString()};
    QApplication::sendEvent(window.get(), &cleared);
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
}

TEST_F(MainWindowTest, AnotherCopyRunningShowsItsMessageAndClosesUnseen)
{
    EXPECT_FALSE(window->Load(true));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "The application is already running.");
    EXPECT_EQ(catcher->seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(window->isVisible());
    FireConnectFallback();
    EXPECT_TRUE(Trace().isEmpty()); // never connected
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
}

// What asks the program to end from outside: a signal, or on Windows a console's Ctrl+C or
// Ctrl+Break and the end of the session.
struct EndRequest
{
    const char *name;
    void (*ask)();
    // Why this system cannot make the request, when it cannot; nullptr when it can.
    const char *(*unavailable)() = nullptr;
};

void PrintTo(const EndRequest &r, std::ostream *os)
{
    *os << r.name;
}

#ifdef Q_OS_WIN
// As Qt's window procedure hands a message to the native event filters.
void deliver(UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg = {};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    qintptr result = 0;
    QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg, &result);
}

void endSession()
{
    deliver(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    deliver(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
}

// Every program on the test's console gets the event; the closer's handler, installed last,
// answers it first and keeps it from the default one, which would end the test program.
// A test program run without a console is given one first. (Under Wine, a console takes these
// events only when the program's input is a terminal: ctest runs this program so.)
std::atomic<int> consoleEventsSeen{0};

BOOL WINAPI countConsoleEvent(DWORD)
{
    ++consoleEventsSeen;
    return FALSE; // on to the closer's handler
}

// The event comes on a thread of its own, when Windows gets to it: the request is over once it
// has come, or it could come after the test, find no closer, and end the test program.
void raiseConsoleEvent(DWORD event)
{
    AllocConsole();
    const int seen = consoleEventsSeen;
    // Installed last, so asked first.
    ASSERT_TRUE(SetConsoleCtrlHandler(countConsoleEvent, TRUE));
    EXPECT_TRUE(GenerateConsoleCtrlEvent(event, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return consoleEventsSeen > seen; }, 5000));
    SetConsoleCtrlHandler(countConsoleEvent, FALSE);
}

void consoleCtrlC()
{
    raiseConsoleEvent(CTRL_C_EVENT);
}

void consoleCtrlBreak()
{
    raiseConsoleEvent(CTRL_BREAK_EVENT);
}

// Wine's console raises Ctrl+C alone; a real Windows raises both.
const char *noCtrlBreakUnderWine()
{
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return wine ? "Wine's console cannot raise Ctrl+Break (Ctrl+C takes the same way)" : nullptr;
}

const EndRequest kEndRequests[] = {
    {"Ctrl+C", consoleCtrlC},
    {"Ctrl+Break", consoleCtrlBreak, noCtrlBreakUnderWine},
    {"end of session", endSession},
};
#else
const EndRequest kEndRequests[] = {
    {"SIGTERM",
     [] {
         std::raise(SIGTERM);
     }},
    {"SIGINT",
     [] {
         std::raise(SIGINT);
     }},
};
#endif

class EndRequested : public MainWindowTest, public testing::WithParamInterface<EndRequest>
{
protected:
    void SetUp() override
    {
        if (const char *why = GetParam().unavailable ? GetParam().unavailable() : nullptr)
            GTEST_SKIP() << why;
        MainWindowTest::SetUp();
    }
};

// The load's box runs before the main event loop, where a quit is lost: the request takes the
// box away instead, the load ends as after OK, and main is told not to go on.
TEST_P(EndRequested, WhileTheLoadMessageIsOpenEndsTheLoad)
{
    catcher.reset(); // the box stays until the request comes
    SignalCloser closer(*window);
    QTimer askOnceOpen;
    askOnceOpen.setInterval(5);
    QObject::connect(&askOnceOpen, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            askOnceOpen.stop();
            GetParam().ask();
        }
    });
    askOnceOpen.start();
    // Should the request not take the box away, the test fails instead of hanging.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->reject();
    });
    deadline.start(30000);
    EXPECT_FALSE(window->Load(true));
    EXPECT_TRUE(closer.quitRequested());
    EXPECT_FALSE(askOnceOpen.isActive());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Trace().isEmpty());
}

// On a connected window the close sequence runs once, however often the end is asked for.
TEST_P(EndRequested, ClosesAConnectedWindowOnce)
{
    Open();
    SignalCloser closer(*window);
    GetParam().ask();
    GetParam().ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    window->close();
    EXPECT_TRUE(closer.quitRequested());
    EXPECT_EQ(Trace(), QByteArray("open\nlogin\nlogout\nclose\n"));
}

INSTANTIATE_TEST_SUITE_P(Requests, EndRequested, testing::ValuesIn(kEndRequests));

#ifdef Q_OS_WIN
// A logoff or shutdown that another program cancels leaves Tessaline running; only the end
// itself closes it. (The filter runs at once: there is nothing to wait for.)
TEST_F(MainWindowTest, SessionEndThatIsCancelledLeavesTheWindowOpen)
{
    Open();
    SignalCloser closer(*window);
    deliver(WM_QUERYENDSESSION, 0, 0);
    deliver(WM_ENDSESSION, FALSE, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(closer.quitRequested());
    EXPECT_EQ(Trace(), QByteArray("open\nlogin\n"));
}
#endif

struct Failure
{
    const char *parameters;
    const char *message;
    const char *trace;
};

void PrintTo(const Failure &f, std::ostream *os)
{
    *os << f.parameters;
}

class ServiceFailure : public MainWindowTest, public testing::WithParamInterface<Failure>
{
};

TEST_P(ServiceFailure, ShowsItsMessageThenClosesTheWindow)
{
    RemakeOn(QLatin1String(GetParam().parameters));
    ASSERT_TRUE(window->Load(false));
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher->seen.empty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(catcher->seen[0].text, GetParam().message);
    EXPECT_EQ(catcher->seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_EQ(Trace(), QByteArray(GetParam().trace));
}

INSTANTIATE_TEST_SUITE_P(
    Service,
    ServiceFailure,
    testing::Values(
        Failure{"open=fail", "Failed to open CTI service.", "open\nclose\n"},
        Failure{"login=fail", "Failed to login to CTI service.", "open\nlogin\nclose\n"},
        Failure{"stop=50", "CTI service stopped", "open\nlogin\nstopped\nlogout\nclose\n"}));

TEST_F(MainWindowTest, ServiceStopDuringARunStopsTheCycle)
{
    RemakeOn(QStringLiteral("ring=0,answer=0,stop=150"));
    Open();
    Type(2, QStringLiteral("0.1"));
    Type(3, QStringLiteral("0.1"));
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "CTI service stopped");
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_TRUE(Trace().endsWith("stopped\nlogout\nclose\n"));
    EXPECT_EQ(window->cycle().state(), StateIdle);
}

// A screen reader learns each status: the status line's accessible name follows its text.
TEST_F(MainWindowTest, StatusLineNamesItsStatusToAccessibility)
{
    RemakeOn(QStringLiteral("ring=0,answer=60000"));
    Open();
    auto *status = Find<StatusLabel>("StatusText");
    EXPECT_EQ(status->accessibleName(), QStringLiteral("Idle"));
    Type(2, QStringLiteral("30"));
    Click("Command1");
    ASSERT_EQ(Status(), QStringLiteral("Waiting for starting call"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->accessibleName() == Status(); }, 5000))
        << status->accessibleName().toStdString();
}

TEST_F(MainWindowTest, TallyOfTheCallsSinceStartIsInTheStatusLineTooltip)
{
    RemakeOn(QStringLiteral("ring=0,answer=0,release=0"));
    Open();
    UseCallLog();
    auto *status = Find<StatusLabel>("StatusText");
    Type(2, QStringLiteral("0.3"));
    Type(3, QStringLiteral("0.1"));
    Click("Command1");
    EXPECT_EQ(Tooltip(), QStringLiteral("0 calls"));
    // Stopped in mid-call after two or more calls, the last of them is in the tally too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->tally().calls() >= 2 && Status() == QLatin1String("Calling"); },
        10000));
    const int answered = window->tally().calls();
    Click("Command2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() == answered + 1; }, 5000));

    const QString tally = Tooltip();
    static const QRegularExpression expected(
        QStringLiteral("^(\\d+) calls: (\\d+) answered, 1 stopped \u00b7 answer time median "
                       "(\\d+\\.\\d) ms \u00b7 last: Connection reset by user$"));
    const QRegularExpressionMatch match = expected.match(tally);
    ASSERT_TRUE(match.hasMatch()) << tally.toStdString();
    EXPECT_EQ(match.captured(1).toInt(), answered + 1);
    EXPECT_EQ(match.captured(2).toInt(), answered);
    // The median of the answer times the log has, to its one decimal.
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(answered + 1));
    std::vector<double> answers;
    answers.reserve(rows.size());
    for (const QStringList &row : rows)
        answers.push_back(row[AnswerMs].toDouble());
    std::sort(answers.begin(), answers.end());
    const std::size_t mid = answers.size() / 2;
    const double median = answers.size() % 2 ? answers[mid] : (answers[mid - 1] + answers[mid]) / 2;
    EXPECT_NEAR(match.captured(3).toDouble(), median, 0.1) << tally.toStdString();
    EXPECT_EQ(status->accessibleDescription(), tally);
    EXPECT_EQ(Status(), QStringLiteral("Idle")); // the status text itself is untouched

    Click("Command1");
    EXPECT_EQ(Tooltip(), QStringLiteral("0 calls"));
    Click("Command2");
}

#ifdef Q_OS_UNIX
TEST_F(MainWindowTest, RowsTheLogCannotTakeAreSaidInTheTooltipUntilWritten)
{
    Open();
    const QString path = UseCallLog();
    {
        // The disk is full: not one byte more.
        FileSizeLimit full(static_cast<rlim_t>(QFileInfo(path).size()));
        Click("Command1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
        Click("Command2");
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() == 1; }, 5000));
        EXPECT_TRUE(Tooltip().endsWith(QStringLiteral("\nCall log: cannot write ") + path
                                       + QStringLiteral(" (File too large); 1 row waiting")))
            << Tooltip().toStdString();
        EXPECT_TRUE(LogRows().empty());
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Tooltip().contains(QLatin1String("Call log")); }, 10000));
    EXPECT_EQ(LogRows().size(), 1u);
}
#endif

} // namespace
