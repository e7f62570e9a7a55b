// How long the real window goes without painting while its CTI control waits on a peer that
// never answers: a baresip control port that accepts and never answers (the login runs out its
// bound), an Asterisk manager port that accepts and sends nothing (the open runs out its
// bound), and the close while an Asterisk that took the login and a dial has gone silent. A
// timer asks for a repaint every 10 ms throughout, and every paint of the window is stamped;
// the figure is the longest time between two paints, or between either end of the wait and
// the paint nearest to it. The reference is the same measure over the same time with the
// window idle. The providers keep their own bounds, as users get them.
#include "main_window.h"
#include "provider_registry.h"
#include "service_provider.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepaintMs = 10;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A control port on a thread of its own: it accepts one client, sends it `greeting`, and
// answers what it reads with `answer` (nothing, when that gives nothing). It never closes.
class SilentPeer : public QObject
{
public:
    using Answer = std::function<QByteArray(const QByteArray &received)>;

    explicit SilentPeer(QByteArray greeting = {}, Answer answer = {})
        : greeting_(std::move(greeting))
        , answer_(std::move(answer))
    {
        moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            this,
            [this] {
                server_ = new QTcpServer(this);
                server_->listen(QHostAddress::LocalHost, 0);
                port_ = server_->serverPort();
                connect(server_, &QTcpServer::newConnection, this, [this] {
                    QTcpSocket *client = server_->nextPendingConnection();
                    client->write(greeting_);
                    connect(client, &QTcpSocket::readyRead, this, [this, client] {
                        received_ += client->readAll();
                        if (answer_)
                            client->write(answer_(received_));
                    });
                });
            },
            Qt::BlockingQueuedConnection);
    }

    ~SilentPeer() override
    {
        QMetaObject::invokeMethod(
            this, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    quint16 port() const { return port_; }

private:
    QByteArray greeting_;
    Answer answer_;
    QByteArray received_;
    QThread thread_;
    QTcpServer *server_ = nullptr;
    quint16 port_ = 0;
};

// Stamps every paint of the window, and asks for one every kRepaintMs.
class PaintClock : public QObject
{
public:
    explicit PaintClock(QWidget &window)
        : window_(window)
    {
        window.installEventFilter(this);
        repaint_.setTimerType(Qt::PreciseTimer);
        repaint_.setInterval(kRepaintMs);
        connect(&repaint_, &QTimer::timeout, &window, qOverload<>(&QWidget::update));
        repaint_.start();
    }

    // The longest time without a paint between `from` and `to`.
    double longestGapMs(Clock::time_point from, Clock::time_point to) const
    {
        double longest = 0;
        Clock::time_point last = from;
        for (Clock::time_point paint : paints_) {
            if (paint < from || paint > to)
                continue;
            longest = std::max(longest, msBetween(last, paint));
            last = paint;
        }
        return std::max(longest, msBetween(last, to));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &window_ && event->type() == QEvent::Paint)
            paints_.push_back(Clock::now());
        return false;
    }

private:
    QWidget &window_;
    QTimer repaint_;
    std::vector<Clock::time_point> paints_;
};

// Runs the event loop until the condition holds; a benchmark that cannot get there stops.
template<typename F>
void waitFor(F condition, const char *what)
{
    if (!QTest::qWaitFor(condition, 60000)) {
        std::fprintf(stderr, "freeze_bench: timed out waiting for %s\n", what);
        std::exit(1);
    }
}

// Watches for the window's message box: the moment it opened is the end of the connection
// attempt. Dismisses it.
class BoxWatch
{
public:
    BoxWatch()
    {
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (!opened_)
                opened_ = Clock::now();
            text_ = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }

    std::optional<Clock::time_point> opened() const { return opened_; }
    QString text() const { return text_; }

private:
    QTimer poll_;
    std::optional<Clock::time_point> opened_;
    QString text_;
};

std::unique_ptr<MainWindow> makeWindow(const QString &setting)
{
    QString error;
    auto factory = ProviderRegistry::factoryFor(setting, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "freeze_bench: %s\n", qPrintable(error));
        std::exit(1);
    }
    return std::make_unique<MainWindow>(std::move(factory));
}

struct Gap
{
    double measured = 0;
    double idle = 0; // the same measure over the same time, the window idle
    double waitMs = 0;
    QString message;
};

// From the first paint (the window connects right after it) until the failure's box opens.
Gap connectAttempt(const QString &setting)
{
    auto window = makeWindow(setting);
    BoxWatch box;
    PaintClock paints(*window);
    window->Load(false);
    const Clock::time_point shown = Clock::now();
    window->show();
    waitFor([&] { return box.opened().has_value(); }, "the connection's message box");
    Gap gap;
    gap.waitMs = msBetween(shown, *box.opened());
    gap.measured = paints.longestGapMs(shown, *box.opened());
    gap.message = box.text();
    waitFor([&] { return !window->isVisible(); }, "the window to close");
    return gap;
}

// An Asterisk that takes the login and a dial, then goes silent: the close.
Gap closeOnSilentAsterisk(const QString &secretFile)
{
    SilentPeer peer("Asterisk Call Manager/13.0.0\r\n", [](const QByteArray &received) {
        static const QByteArray key = "ActionID: ";
        const qsizetype at = received.indexOf("Action: Login");
        if (at < 0 || received.contains("Action: Originate"))
            return QByteArray();
        const qsizetype id = received.indexOf(key, at) + key.size();
        const QByteArray actionId = received.mid(id, received.indexOf("\r\n", id) - id);
        return "Response: Success\r\nActionID: " + actionId
               + "\r\nMessage: Authentication accepted\r\n\r\n";
    });
    auto window = makeWindow(
        QStringLiteral("ami:bench@127.0.0.1:%1;secret=%2").arg(peer.port()).arg(secretFile));
    BoxWatch box;
    window->Load(false);
    window->show();
    waitFor([&] { return window->control().loggedIn(); }, "the login");
    window->findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    waitFor([&] { return window->control().CallState() != TelephonyLink::NoCall; }, "the dial");
    PaintClock paints(*window);
    QTest::qWait(100);
    const Clock::time_point asked = Clock::now();
    window->close();
    waitFor([&] { return !window->isVisible(); }, "the window to close");
    const Clock::time_point closed = Clock::now();
    Gap gap;
    gap.waitMs = msBetween(asked, closed);
    gap.measured = paints.longestGapMs(asked, closed);
    return gap;
}

// The same measure over the same time, the window connected to the simulated line and idle.
double idleGap(double ms)
{
    auto window = makeWindow(QStringLiteral("sim"));
    window->Load(false);
    window->show();
    waitFor([&] { return window->control().loggedIn(); }, "the simulated login");
    PaintClock paints(*window);
    const Clock::time_point from = Clock::now();
    QTest::qWait(static_cast<int>(ms));
    return paints.longestGapMs(from, Clock::now());
}

void row(const char *what, const std::vector<Gap> &runs)
{
    double worst = 0;
    double idle = 0;
    double waited = 0;
    for (const Gap &g : runs) {
        worst = std::max(worst, g.measured);
        idle = std::max(idle, g.idle);
        waited = std::max(waited, g.waitMs);
    }
    std::printf("| Longest time without a paint, %s, a repaint asked every %d ms, worst of %zu "
                "| %.1f ms (of a %.0f ms wait) | %.1f ms, the window idle as long | %.2f | "
                "<= 100 ms |\n",
                what,
                kRepaintMs,
                runs.size(),
                worst,
                waited,
                idle,
                idle > 0 ? worst / idle : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const QString secretFile = dir.filePath(QStringLiteral("secret"));
    QFile secret(secretFile);
    if (!secret.open(QIODevice::WriteOnly) || secret.write("bench\n") < 0
        || !secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        std::fprintf(stderr, "freeze_bench: cannot write %s\n", qPrintable(secretFile));
        return 1;
    }
    secret.close();

    std::vector<Gap> baresip;
    std::vector<Gap> ami;
    std::vector<Gap> close;
    for (int n = 0; n < runs; ++n) {
        {
            SilentPeer peer;
            baresip.push_back(
                connectAttempt(QStringLiteral("baresip:127.0.0.1:%1").arg(peer.port())));
            baresip.back().idle = idleGap(baresip.back().waitMs);
        }
        {
            SilentPeer peer;
            ami.push_back(connectAttempt(QStringLiteral("ami:bench@127.0.0.1:%1;secret=%2")
                                             .arg(peer.port())
                                             .arg(secretFile)));
            ami.back().idle = idleGap(ami.back().waitMs);
        }
        close.push_back(closeOnSilentAsterisk(secretFile));
        close.back().idle = idleGap(close.back().waitMs);
    }
    row("login on a baresip control port that accepts and never answers", baresip);
    row("open on an Asterisk manager port that accepts and sends nothing", ami);
    row("close after a dial, Asterisk silent since its login", close);
    return 0;
}
