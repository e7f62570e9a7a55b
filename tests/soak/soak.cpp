// Soak: the real window cycles on the simulated service, whose far end hangs up at random,
// until the given number of cycles has run (10 000 by default, at 0.1 s). Fails if the state
// ever leaves 0 to 5, or if no status change comes for 5 s while cycling. Built under ASan,
// whose LeakSanitizer reports any leak when the program ends. Run by scripts/soak.sh.
#include "main_window.h"
#include "provider_registry.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;

    int failures = 0;
    int dials = 0, farEndHangUps = 0;
    double longestQuiet = 0;
    const auto start = Clock::now();
    auto lastChange = Clock::now();
    QEventLoop loop;
    {
        QString error;
        MainWindow window(ProviderRegistry::factoryFor(
            QStringLiteral("sim:ring=0,answer=5,hangup=0-150,release=5"), &error));
        window.Load(false);
        window.show();
        if (!QTest::qWaitFor([&] { return window.control().loggedIn(); }, 10000)) {
            std::fprintf(stderr, "soak: the service never connected\n");
            return 1;
        }
        CycleState previous = StateIdle;
        window.cycleTimer().setArmObserver([&](std::int32_t) {
            longestQuiet = std::max(longestQuiet, SecondsSince(lastChange));
            lastChange = Clock::now();
            // Straight from "Calling" to "Standby": the far end hung up before our drop.
            const CycleState now = window.cycle().state();
            farEndHangUps += previous == StateCalling && now == StateStandby;
            previous = now;
            if (window.cycle().state() == StateWaitingForStart && ++dials > cycles)
                loop.quit();
        });
        QTimer watchdog;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const CycleState state = window.cycle().state();
            if (state < StateIdle || state > StateServiceStopped) {
                std::fprintf(stderr, "soak: state %d out of range\n", state);
                ++failures;
                loop.quit();
            }
            if (SecondsSince(lastChange) > 5) {
                std::fprintf(stderr, "soak: stalled in state %d after %d cycles\n", state, dials);
                ++failures;
                loop.quit();
            }
        });
        watchdog.start(500);

        window.findChild<QLineEdit *>(QStringLiteral("Text2"))->setText(QStringLiteral("0.1"));
        window.findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(QStringLiteral("0.1"));
        window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        loop.exec();
        window.findChild<QPushButton *>(QStringLiteral("Command2"))->click();
        window.close();
    }
    std::printf("soak: %d cycles in %.0f s, %d ended by the far end, longest quiet %.3f s, %s\n",
                dials - 1,
                SecondsSince(start),
                farEndHangUps,
                longestQuiet,
                failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
