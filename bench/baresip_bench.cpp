// Real SIP calls between two baresip instances on 127.0.0.1 (the end-to-end tests' configs):
// how long the real window takes from its dial to "Calling", beside a bare control client
// dialling the same way, and how long each call lasts on the wire, seen by the answering
// instance, beside the call duration.
#include "baresip_instance.h"
#include "stats.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Waits on the event loop itself: QTest::qWaitFor sleeps between its rounds, which would
// delay the events being timed.
template<typename F>
bool WaitFor(F condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return condition();
}

double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void fail(const char *what)
{
    std::fprintf(stderr, "baresip_bench: %s\n", what);
    std::exit(1);
}

// Start-to-end times of each call the far end saw, from CALL_ESTABLISHED to CALL_CLOSED.
std::vector<double> CallLengths(const BaresipEvents &farEnd)
{
    std::vector<double> lengths;
    QHash<QString, Clock::time_point> established;
    for (std::size_t i = 0; i < farEnd.events.size(); ++i) {
        const QString type = farEnd.events[i].value(QLatin1String("type")).toString();
        const QString id = farEnd.events[i].value(QLatin1String("id")).toString();
        if (type == QLatin1String("CALL_ESTABLISHED"))
            established.insert(id, farEnd.times[i]);
        else if (type == QLatin1String("CALL_CLOSED") && established.contains(id))
            lengths.push_back(MsBetween(established.value(id), farEnd.times[i]));
    }
    return lengths;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20;

    BaresipInstance answerer(QStringLiteral("answerer"));
    BaresipInstance controlled(
        QStringLiteral("controlled"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(answerer.sipPort())}});
    if (!answerer.WaitUntilReady() || !controlled.WaitUntilReady())
        fail("baresip did not start");
    BaresipEvents farEnd(answerer.controlPort());

    // The program: dial, "Calling", hang up after 1 s, rest 0.5 s, over and over.
    std::vector<double> dialToCalling;
    {
        QString error;
        MainWindow window(ServiceProvider::factoryFor(controlled.Setting(), &error));
        window.Load(false);
        window.show();
        if (!QTest::qWaitFor([&] { return window.control().loggedIn(); }, 10000))
            fail("could not connect");
        Clock::time_point dialled;
        QEventLoop loop;
        int done = 0;
        window.cycleTimer().setArmObserver([&](std::int32_t) {
            const CycleState state = window.cycle().state();
            if (state == StateWaitingForStart) {
                dialled = Clock::now();
            } else if (state == StateStandby && done >= calls) {
                loop.quit(); // stop between calls, so that no call is cut short
            } else if (state == StateCalling) {
                dialToCalling.push_back(MsBetween(dialled, Clock::now()));
                ++done;
            }
        });
        window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        loop.exec();
        window.findChild<QPushButton *>(QStringLiteral("Command2"))->click();
        window.close();
    }
    QTest::qWait(500);
    const std::vector<double> lengths = CallLengths(farEnd);

    // The reference: a bare control client dialling the same number, timed to the same event.
    std::vector<double> bareDialToEstablished;
    {
        BaresipEvents client(controlled.controlPort());
        for (int i = 0; i < calls; ++i) {
            const std::size_t seen = client.events.size();
            const auto dialled = Clock::now();
            client.Command(QStringLiteral("dial"), QStringLiteral("10"));
            auto established = [&] {
                for (std::size_t j = seen; j < client.events.size(); ++j) {
                    if (client.events[j].value(QLatin1String("type")).toString()
                        == QLatin1String("CALL_ESTABLISHED"))
                        return j;
                }
                return std::size_t{0};
            };
            if (!WaitFor([&] { return established() != 0; }, 10000))
                fail("bare dial never came up");
            bareDialToEstablished.push_back(MsBetween(dialled, client.times[established()]));
            const std::size_t before = client.events.size();
            client.Command(QStringLiteral("hangup"));
            if (!WaitFor([&] { return client.events.size() > before; }, 10000))
                fail("bare hang-up never ended");
            QTest::qWait(500); // the standby delay of the program's cycle
        }
    }

    const double ours = Percentile(dialToCalling, 50), bare = Percentile(bareDialToEstablished, 50);
    Row("Dial to \"Calling\" on baresip, median (p95) of " + std::to_string(dialToCalling.size()),
        Format("%.2f ms (%.2f)", ours, Percentile(dialToCalling, 95)),
        Format("%.2f ms (%.2f), bare control client", bare, Percentile(bareDialToEstablished, 95)),
        Ratio(ours, bare),
        "");
    const double length = Percentile(lengths, 50);
    Row("Call length on the wire, median (min, max) of " + std::to_string(lengths.size()),
        Format("%.1f ms (%.1f, %.1f)",
               length,
               lengths.empty() ? 0 : *std::min_element(lengths.begin(), lengths.end()),
               lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end())),
        "1000 ms call duration",
        Ratio(length, 1000),
        "");
    return 0;
}
