// The real window's cycle offscreen on the simulated service answering at once, measured
// through the cycle timer: "timing" times every expiry against its interval beside a bare
// timerfd loop and a default coarse QTimer; "growth" runs 10 000 cycles as fast as the timer
// allows and reports the resident size before and after.
#include "stats.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs the event loop until the condition holds; a benchmark that cannot get there stops.
template<typename F>
void WaitFor(F condition, int timeoutMs, const char *what)
{
    if (!QTest::qWaitFor(condition, timeoutMs)) {
        std::fprintf(stderr, "cycle_bench: timed out waiting for %s\n", what);
        std::exit(1);
    }
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Times each expiry of a timer against the interval it was armed with, at the moment the
// event loop delivers it: a timer event of a QTimer, an activation of the cycle timer.
class ExpiryWatch : public QObject
{
public:
    ExpiryWatch(QObject &timer, QEvent::Type expiry)
        : expiry_(expiry)
    {
        timer.installEventFilter(this);
    }
    void Armed(int ms)
    {
        armedAt = Clock::now();
        intervalMs = ms;
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == expiry_) {
            const auto now = Clock::now();
            errorsMs.push_back(MsBetween(armedAt, now) - intervalMs);
            nominalMs += intervalMs;
        }
        return false;
    }

    Clock::time_point armedAt;
    int intervalMs = 0;
    double nominalMs = 0; // sum of the intervals that ran out
    std::vector<double> errorsMs;

private:
    QEvent::Type expiry_;
};

struct Program
{
    Program()
    {
        window.Load(false);
        window.show();
        WaitFor([&] { return window.control().loggedIn(); }, 10000, "the service");
        window.cycleTimer().setArmObserver([this](std::int32_t ms) {
            watch.Armed(ms);
            if (window.cycle().state() == StateWaitingForStart) {
                ++dials;
                dialTimes.push_back(Clock::now());
                if (dials >= target)
                    loop.quit();
            }
        });
    }
    void Field(const char *name, const char *text)
    {
        window.findChild<QLineEdit *>(QLatin1String(name))->setText(QLatin1String(text));
    }
    void Start() { window.findChild<QPushButton *>(QStringLiteral("Command1"))->click(); }
    // A plain event loop: QTest::qWaitFor sleeps between its rounds, which would delay the
    // very expiries being measured.
    void RunUntilDials(int n)
    {
        target = n;
        if (dials < target)
            loop.exec();
    }

    QString error;
    MainWindow window{
        ServiceProvider::factoryFor(QStringLiteral("sim:ring=0,answer=0,release=0"), &error)};
    ExpiryWatch watch{*window.findChild<QObject *>(QStringLiteral("Timer1")), QEvent::SockAct};
    int dials = 0;
    int target = 0;
    QEventLoop loop;
    std::vector<Clock::time_point> dialTimes;
};

std::vector<double> TimerfdErrors(int count, int intervalMs)
{
    std::vector<double> errors;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        itimerspec spec = {};
        spec.it_value.tv_nsec = static_cast<long>(intervalMs) * 1000000L;
        const auto armed = Clock::now();
        timerfd_settime(fd, 0, &spec, nullptr);
        std::uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) != sizeof expirations)
            break;
        errors.push_back(MsBetween(armed, Clock::now()) - intervalMs);
    }
    close(fd);
    return errors;
}

std::vector<double> CoarseQTimerErrors(int count, int intervalMs)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::CoarseTimer);
    ExpiryWatch watch(timer, QEvent::Timer);
    int done = 0;
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++done >= count) {
            loop.quit();
            return;
        }
        watch.Armed(intervalMs);
        timer.start(intervalMs);
    });
    watch.Armed(intervalMs);
    timer.start(intervalMs);
    loop.exec();
    return watch.errorsMs;
}

std::string Describe(const Summary &s)
{
    return Format("p50 %.3f, p99 %.3f, max %.3f ms; %.0f early", s.p50, s.p99, s.max, s.early)
           + " (" + std::to_string(s.count) + ")";
}

int Timing(int cycles)
{
    Program program;
    program.Field("Text2", "0.1");
    program.Field("Text3", "0.1");
    // The machine's floor runs beside the program, on its own thread, so that both meet the
    // same moments of load on a shared machine.
    std::vector<double> floorErrors;
    std::thread floor([&] { floorErrors = TimerfdErrors(cycles, 100); });
    program.Start();
    program.RunUntilDials(cycles + 1);
    floor.join();
    const Summary ours = Summarise(program.watch.errorsMs);
    const double elapsed = MsBetween(program.dialTimes.front(), program.dialTimes.back());
    const double nominal = program.watch.nominalMs;
    const double overheadMs = (elapsed - nominal) / cycles;
    program.window.close();

    // In the same event loop it would disturb the program's timer, so it runs afterwards.
    const Summary coarse = Summarise(CoarseQTimerErrors(1000, 100));
    const Summary bare = Summarise(floorErrors);

    Row("Timer error, cycle timer vs bare timerfd (run alongside)",
        Describe(ours),
        Describe(bare),
        Ratio(ours.p99, bare.p99),
        "p99 <= 1 ms, none early, p99 <= 2x floor");
    Row("Timer error, cycle timer vs default coarse QTimer (run after)",
        Describe(ours),
        Describe(coarse),
        Ratio(ours.p99, coarse.p99),
        "(the coarse timer may fire early)");
    Row("Cycle time over " + std::to_string(cycles) + " cycles",
        Format("%.3f ms a cycle, %.3f ms over its intervals", elapsed / cycles, overheadMs),
        Format("%.3f ms of intervals a cycle", nominal / cycles),
        Ratio(elapsed, nominal),
        "<= 0.5 ms a cycle over its intervals");
    return 0;
}

int Growth(int cycles)
{
    Program program;
    program.Start();
    // Faster than the Start check allows, so that many cycles fit in a short run: the fields
    // are read at every use.
    program.Field("Text2", "0.001");
    program.Field("Text3", "0.001");
    program.RunUntilDials(100);
    const long before = ResidentKb();
    program.RunUntilDials(100 + cycles);
    const long after = ResidentKb();
    program.window.close();
    Row("Resident size growth over " + std::to_string(cycles) + " cycles",
        Format("%.0f kB (%.0f to %.0f kB)",
               static_cast<double>(after - before),
               static_cast<double>(before),
               static_cast<double>(after)),
        "1024 kB",
        Ratio(static_cast<double>(after - before), 1024),
        "< 1 MB");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "timing")
        return Timing(cycles > 0 ? cycles : 1000);
    if (mode == "growth")
        return Growth(cycles > 0 ? cycles : 10000);
    std::fprintf(stderr, "usage: cycle_bench timing|growth [cycles]\n");
    return 2;
}
