/*
 * Drives the real main window through its own widgets, with typed texts and mouse clicks, and
 * checks it from three sides: what the widgets show, which message boxes come up, and what the
 * simulated service writes to its trace file. The fixture makes a fresh window for each test; a
 * test that needs another service first drops that window, then sets the parameters and builds a
 * new window with a new catcher. Much of the work runs on timers, so the tests wait for a status
 * or a trace line under a time limit. The last tests check how refused environment settings are
 * reported.
 */
#include "message_catcher.h"
#include "support/warning_catcher.h"
#include "ui/environment_settings.h"
#include "ui/main_window.h"
#include "ui/signal_closer.h"
#include "ui/status_label.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <ostream>

using testing::ElementsAre;

namespace {

// The real window on the simulated service, which traces what it is asked into a file.
class MainWindowTest : public testing::Test
{
protected:
    // Only stores the setting; it takes effect at the next MakeWindow(). The trace file always
    // comes first, so "open=fail" gives "sim:trace=<path>,open=fail".
    void UseService(const QString &parameters)
    {
        QString setting = QStringLiteral("sim:trace=") + dir_.filePath(QStringLiteral("trace"));
        if (!parameters.isEmpty())
            setting += QLatin1Char(',') + parameters;
        setting_ = setting;
    }

    std::unique_ptr<MainWindow> MakeWindow()
    {
        QString error;
        auto service = ServiceProvider::factoryFor(setting_, &error);
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function with a
        // result cannot do.
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return std::make_unique<MainWindow>(std::move(service));
    }

    void SetUp() override
    {
        // The offscreen platform paints button face, window and field background alike: here
        // each has its own colour, so a field in the wrong one shows.
        QPalette distinct = QApplication::palette();
        // Set before the window is made. Locked() and Editable() tell the fields apart by these
        // colours and would mean little if two of them were equal.
        distinct.setColor(QPalette::Button, QColor(0xc0, 0xc0, 0xc0));
        distinct.setColor(QPalette::Window, QColor(0xd4, 0xd0, 0xc8));
        distinct.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
        QApplication::setPalette(distinct);
        UseService(QStringLiteral("ring=10,answer=10,release=10"));
        window = MakeWindow();
        // Bound to this one window, so a test that replaces the window has to replace the catcher
        // as well.
        catcher = std::make_unique<MessageCatcher>(window.get());
    }

    void TearDown() override
    {
        window.reset();
        // The palette belongs to the application, not to the window, and would otherwise carry
        // over into later tests.
        QApplication::setPalette(original_);
    }

    // Loads, shows and waits until the service is connected.
    void Open()
    {
        // A failing ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(window->Load(false));
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Trace().contains("login"); }, 5000));
    }

    // Reads the file anew on each call. A file that is not there gives empty text, so an empty
    // trace also stands for a service that was never opened.
    QByteArray Trace() const
    {
        QFile file(dir_.filePath(QStringLiteral("trace")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Searches the whole tree of children by object name and gives null when the name is missing
    // or the widget is of another type.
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
        // Restarts the timer with no delay. The wait below ends once the timer is no longer
        // active, which shows that it has fired.
        fallback->start(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !fallback->isActive(); }, 5000));
    }

    // Clears the field first, since it opens with a default text and key clicks would add to that.
    void Type(int n, const QString &text)
    {
        Field(n)->clear();
        QTest::keyClicks(Field(n), text);
    }
    void Click(const char *button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    // Locked means both disabled and painted in the button colour; a field that has only one of
    // the two fails the check. Editable() asks for the opposite pair, so neither is simply the
    // negation of the other.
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

    // Taken while the fixture is constructed, before SetUp() changes the palette.
    const QPalette original_ = QApplication::palette();
    // Declared before the window, so the folder is removed after the window is gone. Each test
    // gets a folder and with it a trace of its own.
    QTemporaryDir dir_;
    QString setting_;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> catcher;
};

// One expected widget: its object name, its exact class, its place in pixels as x, y, width and
// height, and its text.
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
    // Compares the class name itself, so a subclass of the expected widget fails here although
    // Find() accepts it.
    EXPECT_STREQ(w->metaObject()->className(), e.className);
    EXPECT_EQ(w->geometry(), e.pixels);
    // Stays empty for a widget that is none of the three types below, such as the status bar,
    // whose expected text is empty too.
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
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(window->minimumSize(), QSize(312, 195));
    EXPECT_EQ(window->maximumSize(), QSize(312, 195));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    // An alignment also carries vertical bits; the mask leaves the horizontal part for the
    // comparison.
    EXPECT_EQ(Field(2)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(Field(3)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(Field(1)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_EQ(Field(1)->accessibleName(), QStringLiteral("Dial number"));
    EXPECT_EQ(Field(2)->accessibleName(), QStringLiteral("Call dulation"));
    EXPECT_EQ(Field(3)->accessibleName(), QStringLiteral("Standby"));
    EXPECT_NE(window->findChild<CtiControl *>(QStringLiteral("ACTFrontCtl1")), nullptr);
    EXPECT_NE(window->findChild<QObject *>(QStringLiteral("Timer1")), nullptr);
    // Nothing is loaded or started yet, so the cycle's timer must be at rest.
    EXPECT_FALSE(Timer()->isActive());
}

TEST_F(MainWindowTest, OpensWithFocusOnStartAndTabsThroughTheFields)
{
    Open();
    // Without an active window there is no focus widget, and the loop below would call through a
    // null pointer.
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        // Notes the focus before each Tab, so the first entry is where the window opened and the
        // other four are where Tab led.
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
    // With a call duration of 0 this Start is refused, which brings up a message box and dials
    // nothing.
    Click("Command1");
    window->hide();
    window->show();
    FireConnectFallback(); // as if no paint had reached the screen
    window->close();
    // The second close must add nothing: the exact trace below has room for one logout and one
    // close.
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
    // Checked straight after the click, with no wait: the dial belongs to Start itself and not to
    // a later tick of the timer.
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

// Runs accepted and refused texts through the same steps. An accepted pair has to lock the fields
// and start the cycle; a refused one shows a single warning and leaves status, timer, fields and
// line as they were.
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

// Both fields are tried at and just below the limit: 0.1 passes, 0.09 does not. Empty text and
// letters are refused like a number that is too small, while "1,5" with its comma is accepted.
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

TEST_F(MainWindowTest, EmptyNumberIsDialledAsIs)
{
    Open();
    Field(1)->clear();
    Click("Command1");
    // The space comes from the trace format; after it stands the empty number.
    EXPECT_TRUE(Trace().endsWith("dial \n"));
}

TEST_F(MainWindowTest, RunsTheWholeCycleOnTheLine)
{
    Open();
    Type(2, QStringLiteral("0.3"));
    Type(3, QStringLiteral("0.2"));
    Click("Command1");
    // Each wait begins where the one before it ended, so the statuses must appear in this order.
    // The last one repeats the first and shows that a second round has begun.
    for (const char *status : {"Waiting for starting call",
                               "Calling",
                               "Waiting for disconnection",
                               "Standby",
                               "Waiting for starting call"}) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String(status); }, 3000))
            << "never showed " << status;
    }
    // Compared in full: one hangup between two dials, and no second login for the second call.
    EXPECT_EQ(Trace(), QByteArray("open\nlogin\ndial 10\nhangup\ndial 10\n"));
}

TEST_F(MainWindowTest, StopInMidCallHangsUpAndUnlocksTheFields)
{
    Open();
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QLatin1String("Calling"); }, 3000));
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_FALSE(Timer()->isActive());
    // Stop itself has to ask for the hangup, as the trace is read with no wait after the click.
    EXPECT_TRUE(Trace().endsWith("dial 10\nhangup\n"));
    EXPECT_TRUE(Editable(1) && Editable(2) && Editable(3));
}

TEST_F(MainWindowTest, StopWhileIdleUnlocksTheFields)
{
    Open();
    Click("Command2");
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_TRUE(Editable(1) && Editable(2) && Editable(3));
    // With no call up there is nothing to end, so Stop must not send a hangup.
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
    // In Qt a main window shows a status tip in its status bar, and an empty tip clears the bar
    // again. The status text has to outlast both.
    QStatusTipEvent tip(QStringLiteral("a tip"));
    QApplication::sendEvent(window.get(), &tip);
    // Braces, because with round brackets this line would declare a function.
    QStatusTipEvent cleared{QString()};
    QApplication::sendEvent(window.get(), &cleared);
    EXPECT_EQ(Status(), QStringLiteral("Waiting for starting call"));
}

TEST_F(MainWindowTest, AnotherCopyRunningShowsItsMessageAndClosesUnseen)
{
    // The argument says that another copy is running; the false result tells the caller not to go
    // on.
    EXPECT_FALSE(window->Load(true));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "The application is already running.");
    EXPECT_EQ(catcher->seen[0].icon, QMessageBox::Critical);
    EXPECT_FALSE(window->isVisible());
    // The fallback timer would connect even a window that was never painted, so it is fired here
    // to show that a refused load stays unconnected.
    FireConnectFallback();
    EXPECT_TRUE(Trace().isEmpty()); // never connected
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
}

// The load's box runs before the main event loop, where a quit is lost: the signal takes the
// box away instead, the load ends as after OK, and main is told not to go on.
TEST_F(MainWindowTest, SignalWhileTheLoadMessageIsOpenEndsTheLoad)
{
    catcher.reset(); // the box stays until the signal comes
    SignalCloser closer(*window);
    // Load() blocks while its box is open, but the box runs an event loop of its own in which this
    // timer still fires. It looks every 5 ms until the box is up.
    QTimer signalOnceOpen;
    signalOnceOpen.setInterval(5);
    QObject::connect(&signalOnceOpen, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget()) {
            // Stopped first, so that the signal is raised once only.
            signalOnceOpen.stop();
            std::raise(SIGTERM);
        }
    });
    signalOnceOpen.start();
    // Should the signal not take the box away, the test fails instead of hanging.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->reject();
    });
    deadline.start(30000);
    EXPECT_FALSE(window->Load(true));
    EXPECT_TRUE(closer.quitRequested());
    // The timer stops only in the branch that found an open box, so this proves that the box was
    // there when the signal came.
    EXPECT_FALSE(signalOnceOpen.isActive());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Trace().isEmpty());
}

// One way for the service to fail: the simulator's parameters, the message to be shown and the
// complete trace expected by the time the window has closed.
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
    // The window from SetUp() was never loaded or shown, so it left nothing in the trace that is
    // compared below.
    window.reset();
    UseService(QLatin1String(GetParam().parameters));
    window = MakeWindow();
    catcher = std::make_unique<MessageCatcher>(window.get());
    // Open() would not do here: it waits for a login, which never comes when opening fails.
    ASSERT_TRUE(window->Load(false));
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher->seen.empty(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(catcher->seen[0].text, GetParam().message);
    EXPECT_EQ(catcher->seen[0].icon, QMessageBox::Critical);
    // Counted after the window has closed, so a second box on the way out would show.
    EXPECT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(Status(), QStringLiteral("Idle"));
    EXPECT_EQ(Trace(), QByteArray(GetParam().trace));
}

// The trace shows how far each failure got. Without a login there is no logout, but a close
// follows even a failed open; a service that stops later gets both.
INSTANTIATE_TEST_SUITE_P(
    Service,
    ServiceFailure,
    testing::Values(
        Failure{"open=fail", "Failed to open CTI service.", "open\nclose\n"},
        Failure{"login=fail", "Failed to login to CTI service.", "open\nlogin\nclose\n"},
        Failure{"stop=50", "CTI service stopped", "open\nlogin\nstopped\nlogout\nclose\n"}));

TEST_F(MainWindowTest, ServiceStopDuringARunStopsTheCycle)
{
    window.reset();
    // Calls are answered without delay, so the stop arrives while the cycle started below is
    // running.
    UseService(QStringLiteral("ring=0,answer=0,stop=150"));
    window = MakeWindow();
    catcher = std::make_unique<MessageCatcher>(window.get());
    Open();
    Type(2, QStringLiteral("0.1"));
    Type(3, QStringLiteral("0.1"));
    Click("Command1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    ASSERT_EQ(catcher->seen.size(), 1u);
    EXPECT_EQ(catcher->seen[0].text, "CTI service stopped");
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_TRUE(Trace().endsWith("stopped\nlogout\nclose\n"));
    // The window is hidden by now, but the cycle behind it must have come to rest as well.
    EXPECT_EQ(window->cycle().state(), StateIdle);
}

TEST_F(MainWindowTest, TallyOfTheCallsSinceStartIsInTheStatusLineTooltip)
{
    window.reset();
    // The far end hangs up long before the 5 seconds typed below are over, so each counted call
    // ends from that side.
    UseService(QStringLiteral("ring=0,answer=0,release=0,hangup=5"));
    window = MakeWindow();
    catcher = std::make_unique<MessageCatcher>(window.get());
    Open();
    auto *status = Find<StatusLabel>("StatusText");
    Type(2, QStringLiteral("5"));
    Type(3, QStringLiteral("0.1"));
    Click("Command1");
    EXPECT_EQ(status->toolTip(), QStringLiteral("0 calls"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->tally().calls() >= 2; }, 5000));
    // Read before Stop, which may end a call in progress as stopped.
    const QString tally = status->toolTip();
    // No events run between this line and the reading of the tooltip, so the number and the text
    // describe the same moment.
    const int calls = window->tally().calls();
    Click("Command2");
    // Both places take the same number, as each call was answered: two calls give "2 calls: 2
    // answered", followed by the median.
    EXPECT_TRUE(tally.startsWith(
        QStringLiteral("%1 calls: %1 answered \u00b7 answer time median ").arg(calls)))
        << tally.toStdString();
    EXPECT_TRUE(tally.endsWith(QStringLiteral("last: Connection reset by peer")))
        << tally.toStdString();
    EXPECT_EQ(status->accessibleDescription(), tally);
    EXPECT_EQ(Status(), QStringLiteral("Idle")); // the status text itself is untouched

    Click("Command1");
    // A new Start begins the tally again from nothing.
    EXPECT_EQ(status->toolTip(), QStringLiteral("0 calls"));
    Click("Command2");
}

TEST(EnvironmentSettings, RefusedValuesSayWhyOnce)
{
    // The handler is a plain function pointer and can capture nothing, so it needs a list that it
    // can reach without a capture.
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
    // An unset variable is no error: this gives null and must add no third warning, which is why
    // the handler is still installed.
    const auto noLog = callLogFromEnvironment();
    // Put back before the checks, since a failing ASSERT would leave the test at once.
    qInstallMessageHandler(previous);

    EXPECT_EQ(service(), nullptr); // opening then fails with the usual message
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(noLog, nullptr);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[0],
              QStringLiteral("tessaline: TESSALINE_CTI refused: unknown simulator key 'rnig'"));
    EXPECT_TRUE(warnings[1].startsWith(
        QStringLiteral("tessaline: cannot write the call log /nonexistent-folder/calls.csv")))
        << warnings[1].toStdString();
}

// A refusal is one line on stderr, whatever the refused value holds.
TEST(EnvironmentSettings, RefusalsStayOnOneLine)
{
    WarningCatcher stderrText;
    // The line feed would split the message and the escape sequence would act on a terminal, so
    // both must come out as visible text.
    qputenv("TESSALINE_CTI", "ami:tl@127.0.0.1:5038;context=from\ninternal\x1b[2J");
    const auto service = serviceFromEnvironment();
    qputenv("TESSALINE_CALL_LOG", "/nonexistent-folder/calls\r\n.csv");
    const auto log = callLogFromEnvironment();
    qunsetenv("TESSALINE_CTI");
    qunsetenv("TESSALINE_CALL_LOG");

    EXPECT_EQ(service(), nullptr);
    const QStringList said = stderrText.Warnings();
    // An ASSERT, because the checks below index into the list.
    ASSERT_EQ(said.size(), 2);
    EXPECT_EQ(said[0],
              QStringLiteral("tessaline: TESSALINE_CTI refused: ami context "
                             "'from\\ninternal\\x1b[2J' is not a plain dialplan context name"));
    EXPECT_TRUE(said[1].startsWith(
        QStringLiteral("tessaline: cannot write the call log /nonexistent-folder/calls\\r\\n.csv")))
        << said[1].toStdString();
}

} // namespace
