// The real window's cycle offscreen on the simulated service answering at once, measured
// through the cycle timer (the timerfd build). "timing" times every expiry against its
// interval, beside a bare timerfd loop and Qt's precise timer as the portable build runs it,
// each on its own thread at the same time, and a default coarse QTimer afterwards; then it runs
// the cycle again with the CSV call log switched on and off in alternate blocks, for what the
// call results cost a cycle ("calllog" runs only that), and with the metrics file likewise
// ("metrics" runs only that). "growth" runs 10 000 cycles as fast as the timer allows and reports
// the resident size before and after. "calls" runs the cycle with the Calls window open as its
// list grows to its 100 000 calls, and times the timeline's repaint.
#include "call_list_model.h"
#include "call_tally.h"
#include "call_timeline.h"
#include "calls_window.h"
#include "csv_call_log.h"
#include "main_window.h"
#include "metrics_file.h"
#include "provider_registry.h"
#include "stats.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Runs the event loop until the condition holds; a benchmark that cannot get there stops.
template<typename F>
void waitFor(F condition, int timeoutMs, const char *what)
{
    if (!QTest::qWaitFor(condition, timeoutMs)) {
        std::fprintf(stderr, "cycle_bench: timed out waiting for %s\n", what);
        std::exit(1);
    }
}

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Times each expiry of the cycle timer against the interval it was armed with, at the moment
// its callback runs.
struct ExpiryWatch
{
    void armed(int ms)
    {
        armedAt = Clock::now();
        intervalMs = ms;
    }
    void fired()
    {
        const auto now = Clock::now();
        firedAt.push_back(now);
        errorsMs.push_back(msBetween(armedAt, now) - intervalMs);
        nominalMs += intervalMs;
    }

    Clock::time_point armedAt;
    int intervalMs = 0;
    double nominalMs = 0; // sum of the intervals that ran out
    std::vector<double> errorsMs;
    std::vector<Clock::time_point> firedAt;
};

// The simulated line answering at once; `media` adds a statistics report to every call.
constexpr const char *kLine = "sim:ring=0,answer=0,release=0";
constexpr const char *kLineWithMedia = "sim:ring=0,answer=0,release=0,loss=0.1,jitter=1,rtt=1";

struct Program
{
    explicit Program(const char *line = kLine)
        : window(ProviderRegistry::factoryFor(QString::fromLatin1(line), &error))
    {
        if (!qobject_cast<QSocketNotifier *>(
                window.findChild<QObject *>(QStringLiteral("Timer1")))) {
            std::fprintf(stderr, "cycle_bench: measures the timerfd build of the cycle timer\n");
            std::exit(2);
        }
        window.Load(false);
        window.show();
        waitFor([&] { return window.control().loggedIn(); }, 10000, "the service");
        window.cycleTimer().setExpiryObserver([this] { watch.fired(); });
        window.cycleTimer().setArmObserver([this](std::int32_t ms) {
            arms.push_back({Clock::now(), window.cycle().state()});
            watch.armed(ms);
            if (window.cycle().state() == StateWaitingForStart) {
                dialTimes.push_back(Clock::now());
                nominalAtDial.push_back(watch.nominalMs);
                if (onDial)
                    onDial(dials);
                ++dials;
                if (dials >= target)
                    loop.quit();
            }
        });
    }
    void field(const char *name, const char *text)
    {
        window.findChild<QLineEdit *>(QLatin1String(name))->setText(QLatin1String(text));
    }
    void start() { window.findChild<QPushButton *>(QStringLiteral("Command1"))->click(); }
    // Counts the dials and keeps nothing else: for a run whose memory is measured, as the
    // records above grow by a hundred bytes or so a cycle.
    void recordNothing()
    {
        window.cycleTimer().setExpiryObserver({});
        window.cycleTimer().setArmObserver([this](std::int32_t) {
            if (window.cycle().state() == StateWaitingForStart && ++dials >= target)
                loop.quit();
        });
    }
    // A plain event loop: QTest::qWaitFor sleeps between its rounds, which would delay the
    // very expiries being measured.
    void runUntilDials(int n)
    {
        target = n;
        if (dials < target)
            loop.exec();
    }
    // How far cycle i (from dial i to dial i + 1) ran over the intervals that ran out in it.
    double overMs(std::size_t i) const
    {
        return msBetween(dialTimes[i], dialTimes[i + 1])
               - (nominalAtDial[i + 1] - nominalAtDial[i]);
    }

    QString error;
    MainWindow window;
    ExpiryWatch watch;
    int dials = 0;
    int target = 0;
    QEventLoop loop;
    std::vector<Clock::time_point> dialTimes;
    // Every arming, with the state it was armed for.
    std::vector<std::pair<Clock::time_point, CycleState>> arms;
    std::vector<double> nominalAtDial;
    // Called at each dial with its index, before the call's interval starts.
    std::function<void(int)> onDial;
};

std::vector<double> timerfdErrors(int count, int intervalMs)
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
        errors.push_back(msBetween(armed, Clock::now()) - intervalMs);
    }
    close(fd);
    return errors;
}

// A single-shot QTimer re-armed from its own expiry, as the cycle timer is. With `carryOn`, as
// the portable build's cycle timer runs it: an expiry before the count is over is waited out
// again, and only the real one counts. Each expiry is timed where its handler starts. Runs its
// own event loop on the calling thread.
std::vector<double> qtTimerErrors(int count, int intervalMs, Qt::TimerType type, bool carryOn)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(type);
    std::vector<double> errors;
    Clock::time_point armedAt;
    QDeadlineTimer deadline;
    QEventLoop loop;
    auto arm = [&] {
        armedAt = Clock::now();
        deadline = QDeadlineTimer(std::chrono::milliseconds(intervalMs), Qt::PreciseTimer);
        timer.start(intervalMs);
    };
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        const qint64 leftNs = deadline.remainingTimeNSecs();
        if (carryOn && leftNs > 0) {
            timer.start(static_cast<int>((leftNs + 999999) / 1000000));
            return;
        }
        errors.push_back(msBetween(armedAt, now) - intervalMs);
        if (static_cast<int>(errors.size()) >= count)
            loop.quit();
        else
            arm();
    });
    arm();
    loop.exec();
    return errors;
}

std::string describe(const Summary &s)
{
    return format("p50 %.3f, p99 %.3f, max %.3f ms; %.0f early", s.p50, s.p99, s.max, s.early)
           + " (" + std::to_string(s.count) + ")";
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// The call results' own work for one call, outside the cycle, over as many calls as a run
// has (the tally keeps every answer time): the tally's count and line, and a row appended and
// flushed to the log.
struct ResultsWork
{
    double tallyMs = 0;
    double logMs = 0;
};

// An answered call with its media, as the simulated line with media reports one.
CallRecord benchRecord()
{
    CallRecord record;
    record.number = "+4930123456";
    record.outcome = CallOutcome::Answered;
    record.ringMs = 0.2;
    record.answerMs = 0.4;
    record.talkMs = 100.1;
    record.hangupMs = 0.1;
    record.audio = true;
    record.firstAudioMs = 0.1;
    record.media = MediaStats{5, 0.1, 1.0, 1.0};
    record.mos = 4.4;
    record.dialled = std::chrono::system_clock::now();
    return record;
}

ResultsWork resultsWork(const QString &logPath, int calls)
{
    const CallRecord record = benchRecord();
    ResultsWork work;
    CallTally tally;
    std::size_t length = 0;
    auto begin = Clock::now();
    for (int i = 0; i < calls; ++i) {
        tally.add(record);
        length += tally.summary().size();
    }
    work.tallyMs = length > 0 ? msBetween(begin, Clock::now()) / calls : 0;
    CsvCallLog log;
    QString error;
    if (!log.open(logPath, &error))
        return work;
    begin = Clock::now();
    for (int i = 0; i < calls; ++i)
        log.append(record);
    work.logMs = msBetween(begin, Clock::now()) / calls;
    return work;
}

// Each cycle's time over its intervals, with some work switched on and off in alternate blocks
// of calls, so that both meet the same moments of load on a shared machine. The first cycle of
// each block, whose dial switches the work, counts in neither.
struct Alternating
{
    std::vector<double> with;
    std::vector<double> without;
};

Alternating alternateBlocks(int cycles, const std::function<void(Program &, bool on)> &turn)
{
    constexpr int block = 10;
    std::vector<int> blockOn; // for each cycle, from its dial: 1 on, 0 off, -1 switching
    Program program(kLineWithMedia);
    program.field("Text2", "0.1");
    program.field("Text3", "0.1");
    program.onDial = [&](int dial) {
        const bool on = (dial / block) % 2 == 1;
        if (dial % block == 0)
            turn(program, on);
        blockOn.push_back(dial % block == 0 ? -1 : on ? 1 : 0);
    };
    program.start();
    program.runUntilDials(cycles + 1);
    program.window.close();
    Alternating result;
    for (std::size_t i = 0; i + 1 < program.dialTimes.size(); ++i) {
        if (blockOn[i] >= 0)
            (blockOn[i] == 1 ? result.with : result.without).push_back(program.overMs(i));
    }
    return result;
}

// The call log switched on and off. The logs are opened beforehand: only what each call costs
// is inside the cycles.
void callLogCost(int cycles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    std::vector<std::unique_ptr<CsvCallLog>> logs;
    for (int i = 0; i < cycles / 20 + 1; ++i) {
        auto log = std::make_unique<CsvCallLog>();
        QString error;
        if (!log->open(path, &error)) {
            std::fprintf(stderr, "cycle_bench: %s\n", qPrintable(error));
            std::exit(1);
        }
        logs.push_back(std::move(log));
    }
    std::size_t next = 0;
    const Alternating cycle = alternateBlocks(cycles, [&](Program &program, bool on) {
        program.window.setCallLog(on ? std::move(logs[next++]) : nullptr);
    });
    const double withMs = mean(cycle.with);
    const double withoutMs = mean(cycle.without);
    const ResultsWork work = resultsWork(dir.filePath(QStringLiteral("alone.csv")), cycles);
    row("Call results cost: cycle time with the CSV call log vs without, media on (audio and "
        "statistics every call), alternate blocks of 10 over "
            + std::to_string(cycles) + " cycles",
        format("%.3f ms a cycle over its intervals, %+.3f ms vs without (medians %+.3f); "
               "alone and back to back, the tally %.3f ms a call",
               withMs,
               withMs - withoutMs,
               percentile(cycle.with, 50) - percentile(cycle.without, 50),
               work.tallyMs)
            + format(" and a log row %.3f ms", work.logMs),
        format("%.3f ms a cycle over its intervals, without the log", withoutMs),
        ratio(withMs, withoutMs),
        "tally and log <= 0.05 ms a cycle");
}

// The metrics' own work for one call, outside the cycle: on the calling thread, the call added
// to the figures and the whole text made and handed over; on the file's thread, the atomic
// rewrite, waited for before the next call.
struct MetricsWork
{
    std::vector<double> callMs;
    std::vector<double> callCpuMs; // the thread's own CPU time: what preemption does not add
    std::vector<double> writeMs;
};

double threadCpuMs()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

MetricsWork metricsWork(const QString &path, int calls)
{
    MetricsFile file(path, MetricsExposition("line-1", "1.0.0", "sim"));
    const CallRecord record = benchRecord();
    MetricsWork work;
    for (int i = 0; i < calls; ++i) {
        const double cpuBegin = threadCpuMs();
        const auto begin = Clock::now();
        file.addCall(record);
        file.publish();
        const auto handedOver = Clock::now();
        work.callCpuMs.push_back(threadCpuMs() - cpuBegin);
        if (!file.flush().isEmpty()) {
            std::fprintf(stderr, "cycle_bench: cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        work.callMs.push_back(msBetween(begin, handedOver));
        work.writeMs.push_back(msBetween(handedOver, Clock::now()));
    }
    return work;
}

// The metrics file switched on and off. Each file (and its thread) is made beforehand.
void metricsCost(int cycles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tessaline.prom"));
    std::vector<std::unique_ptr<MetricsFile>> files;
    for (int i = 0; i < cycles / 20 + 1; ++i)
        files.push_back(
            std::make_unique<MetricsFile>(path, MetricsExposition("line-1", "1.0.0", "sim")));
    std::size_t next = 0;
    const Alternating cycle = alternateBlocks(cycles, [&](Program &program, bool on) {
        program.window.setMetrics(on ? std::move(files[next++]) : nullptr);
    });
    const MetricsWork work = metricsWork(dir.filePath(QStringLiteral("alone.prom")), cycles);
    const double withMs = mean(cycle.with);
    const double withoutMs = mean(cycle.without);
    row("Metrics cost: cycle time with the metrics file vs without, media on, alternate blocks "
        "of 10 over "
            + std::to_string(cycles) + " cycles; and a call's own work, alone",
        format("%.3f ms a cycle over its intervals (p99 %.3f), %+.3f ms vs without; ",
               withMs,
               percentile(cycle.with, 99),
               withMs - withoutMs)
            + format("a call's figures and text on the cycle's thread p50 %.4f ms (p99 %.4f; "
                     "its CPU time p50 %.4f, p99 %.4f), ",
                     percentile(work.callMs, 50),
                     percentile(work.callMs, 99),
                     percentile(work.callCpuMs, 50),
                     percentile(work.callCpuMs, 99))
            + format("the rewrite on the file's thread p50 %.3f ms (p99 %.3f)",
                     percentile(work.writeMs, 50),
                     percentile(work.writeMs, 99)),
        format("%.3f ms a cycle over its intervals (p99 %.3f), without the metrics",
               withoutMs,
               percentile(cycle.without, 99)),
        ratio(withMs, withoutMs),
        "a call's work on the cycle's thread < 0.1 ms; the write off it");
}

// Where a cycle's time over its intervals goes, each part's median over the cycles: from the
// dial to the call duration's start (the simulated answer), from the call duration's expiry to
// the standby's start (the hang-up and its end), from the standby's expiry to the next dial,
// and the two expiries' own lateness.
std::string cycleParts(const Program &program)
{
    std::vector<double> answer;
    std::vector<double> hangup;
    std::vector<double> dial;
    const auto &arms = program.arms;
    const auto &fired = program.watch.firedAt;
    std::size_t f = 0;
    for (std::size_t i = 0; i + 1 < arms.size(); ++i) {
        const auto [at, state] = arms[i];
        const auto [nextAt, nextState] = arms[i + 1];
        if (state == StateWaitingForStart && nextState == StateCalling)
            answer.push_back(msBetween(at, nextAt));
        // The expiry that ended this interval, if one did.
        while (f < fired.size() && fired[f] < at)
            ++f;
        if (f >= fired.size() || fired[f] > nextAt)
            continue;
        if (state == StateCalling && nextState == StateWaitingForDisconnect && i + 2 < arms.size()
            && arms[i + 2].second == StateStandby)
            hangup.push_back(msBetween(fired[f], arms[i + 2].first));
        else if (state == StateStandby && nextState == StateWaitingForStart)
            dial.push_back(msBetween(fired[f], nextAt));
    }
    return format("dial to call duration armed %.3f ms, expiry to standby armed %.3f ms, expiry "
                  "to the next dial armed %.3f ms",
                  percentile(answer, 50),
                  percentile(hangup, 50),
                  percentile(dial, 50));
}

int timing(int cycles)
{
    Program program;
    program.field("Text2", "0.1");
    program.field("Text3", "0.1");
    // The references run beside the program, each on its own thread, so that all meet the
    // same moments of load on a shared machine. Two intervals a cycle: as many as the program.
    const int expiries = 2 * cycles;
    std::vector<double> floorErrors;
    std::thread floor([&] { floorErrors = timerfdErrors(expiries, 100); });
    std::vector<double> preciseErrors;
    std::unique_ptr<QThread> precise(QThread::create(
        [&] { preciseErrors = qtTimerErrors(expiries, 100, Qt::PreciseTimer, true); }));
    precise->start();
    program.start();
    program.runUntilDials(cycles + 1);
    floor.join();
    precise->wait();
    const Summary ours = summarise(program.watch.errorsMs);
    const double elapsed = msBetween(program.dialTimes.front(), program.dialTimes.back());
    const double nominal = program.nominalAtDial.back() - program.nominalAtDial.front();
    const double overheadMs = (elapsed - nominal) / cycles;
    program.window.close();

    // In the same event loop it would disturb the program's timer, so it runs afterwards.
    const Summary coarse = summarise(qtTimerErrors(cycles, 100, Qt::CoarseTimer, false));
    const Summary bare = summarise(floorErrors);
    const Summary preciseQt = summarise(preciseErrors);

    row("Timer error, cycle timer vs bare timerfd (run alongside)",
        describe(ours),
        describe(bare),
        ratio(ours.p99, bare.p99),
        "p99 <= 1 ms, none early, p99 <= 2x floor");
    row("Timer error, cycle timer vs Qt precise QTimer run as the portable build does (run "
        "alongside)",
        describe(ours),
        describe(preciseQt),
        ratio(ours.p99, preciseQt.p99),
        "(the portable build's timer)");
    row("Timer error, cycle timer vs default coarse QTimer (run after)",
        describe(ours),
        describe(coarse),
        ratio(ours.p99, coarse.p99),
        "(the coarse timer may fire early)");
    // The floor: no cycle can take less over its intervals than its timers take to wake it.
    // The simulator answers and ends its calls by posted calls, not timers: the cycle timer's
    // expiries are all there are.
    const double expiriesPerCycle = static_cast<double>(program.watch.errorsMs.size()) / cycles;
    const double floorMs = expiriesPerCycle * bare.p50;
    std::vector<double> perCycle;
    for (std::size_t i = 0; i + 1 < program.dialTimes.size(); ++i)
        perCycle.push_back(program.overMs(i));
    row("Cycle time over " + std::to_string(cycles) + " cycles",
        format("%.3f ms a cycle, %.3f ms over its intervals (median %.3f; ",
               elapsed / cycles,
               overheadMs,
               percentile(perCycle, 50))
            + cycleParts(program) + ")",
        format("%.3f ms of intervals a cycle; floor %.3f ms: %.2f timer expiries a cycle x the "
               "bare timerfd's median %.3f ms",
               nominal / cycles,
               floorMs,
               expiriesPerCycle,
               bare.p50),
        ratio(overheadMs, floorMs),
        "<= 0.5 ms a cycle over its intervals, <= 1.1x its floor");
    callLogCost(cycles);
    metricsCost(cycles);
    return 0;
}

// What the open Calls window costs the cycle as its list fills: the cycle's time over its
// intervals with the window closed, then open with its list at a few sizes up to full (filled
// with calls made up here, outside the measured cycles), and the timeline's repaint at full.
int callsWindowCost(int cycles)
{
    Program program;
    program.field("Text2", "0.1");
    program.field("Text3", "0.1");
    program.start();
    auto measure = [&] {
        const int from = program.dials + 1; // the first whole cycle from here
        program.runUntilDials(from + cycles + 1);
        std::vector<double> over;
        for (int i = from; i < from + cycles; ++i)
            over.push_back(program.overMs(static_cast<std::size_t>(i)));
        return mean(over);
    };
    CallRecord made = benchRecord();
    made.reason = "Connection reset by user";
    FrontEnd &front = program.window;
    auto fillTo = [&](int size) {
        const CallListModel &calls = program.window.calls();
        while (calls.rowCount() < size) {
            made.dial = static_cast<std::uint64_t>(calls.rowCount() + 1);
            made.dialled = std::chrono::system_clock::now();
            front.callKept(made);
        }
        QCoreApplication::processEvents();
    };
    program.runUntilDials(10);
    const double closedMs = measure();
    program.window.openCalls();
    QCoreApplication::processEvents();
    const long openKb = residentKb();
    const double emptyMs = measure();
    std::string sizes;
    double fullMs = 0;
    for (const int size : {CallListModel::kMaxCalls / 2, CallListModel::kMaxCalls}) {
        fillTo(size);
        fullMs = measure();
        sizes += format(", %.0f calls %.3f ms", size, fullMs);
    }
    const long fullKb = residentKb();

    // A call comes in and the timeline repaints at once, with the list full.
    CallTimeline *timeline = program.window.callsWindow()->timeline();
    std::vector<double> paints;
    for (int i = 0; i < 50; ++i) {
        made.dial = 1000000 + static_cast<std::uint64_t>(i);
        made.dialled = std::chrono::system_clock::now();
        const auto begin = Clock::now();
        front.callKept(made);
        timeline->repaint();
        paints.push_back(msBetween(begin, Clock::now()));
    }
    program.window.close();
    const double growth = (fullMs - emptyMs) / CallListModel::kMaxCalls;
    row("Calls window open: cycle time over its intervals as its list fills, "
            + std::to_string(cycles) + " cycles at each size",
        format("closed %.3f ms; open, 0 calls %.3f ms", closedMs, emptyMs) + sizes
            + format("; %+.6f ms a cycle for each call listed", growth),
        format("%.3f ms, the window closed", closedMs),
        ratio(fullMs, closedMs),
        "grows by < 0.05 ms a cycle");
    row("Calls window: a new call and the timeline's repaint with "
            + std::to_string(CallListModel::kMaxCalls) + " calls listed, 50 times",
        format("p50 %.2f ms, max %.2f ms", percentile(paints, 50), percentile(paints, 100)),
        "16 ms (a frame at 60 Hz)",
        ratio(percentile(paints, 50), 16),
        "< 16 ms");
    row("Resident size with the Calls window listing " + std::to_string(CallListModel::kMaxCalls)
            + " calls",
        format("%.0f kB (%+.0f kB over the open window with none)",
               static_cast<double>(fullKb),
               static_cast<double>(fullKb - openKb)),
        format("%.0f kB, the open window with none", static_cast<double>(openKb)),
        ratio(static_cast<double>(fullKb), static_cast<double>(openKb)),
        "");
    return 0;
}

int growth(int cycles)
{
    Program program;
    program.recordNothing();
    program.start();
    // Faster than the Start check allows, so that many cycles fit in a short run: the fields
    // are read at every use.
    program.field("Text2", "0.001");
    program.field("Text3", "0.001");
    program.runUntilDials(100);
    // The Calls list keeps the latest calls by design, up to its bound: filled to it first
    // (with calls made up here), so that what the cycles add beyond that shows, and the list
    // itself only trades its oldest calls for new ones.
    CallRecord made = benchRecord();
    made.number = "10";
    made.reason = "Connection reset by user"; // as the simulated calls end: same sizes
    FrontEnd &front = program.window;
    while (program.window.calls().rowCount() < CallListModel::kMaxCalls) {
        made.dial = static_cast<std::uint64_t>(program.window.calls().rowCount() + 1);
        front.callKept(made);
    }
    program.runUntilDials(program.dials + CallListModel::kDropBatch + 100);
    const long before = residentKb();
    const std::size_t heapBefore = mallinfo2().uordblks;
    program.runUntilDials(program.dials + cycles);
    const long after = residentKb();
    const std::size_t heapAfter = mallinfo2().uordblks;
    program.window.close();
    row("Resident size growth over " + std::to_string(cycles) + " cycles, the Calls list full ("
            + std::to_string(CallListModel::kMaxCalls) + " calls, the oldest going as calls come)",
        format("%.0f kB (%.0f to %.0f kB); the heap in use %+.0f kB",
               static_cast<double>(after - before),
               static_cast<double>(before),
               static_cast<double>(after),
               (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024),
        "1024 kB",
        ratio(static_cast<double>(after - before), 1024),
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
        return timing(cycles > 0 ? cycles : 1000);
    if (mode == "calllog") { // the call log's row alone
        callLogCost(cycles > 0 ? cycles : 1000);
        return 0;
    }
    if (mode == "metrics") { // the metrics' row alone
        metricsCost(cycles > 0 ? cycles : 1000);
        return 0;
    }
    if (mode == "growth")
        return growth(cycles > 0 ? cycles : 10000);
    if (mode == "calls")
        return callsWindowCost(cycles > 0 ? cycles : 100);
    std::fprintf(stderr, "usage: cycle_bench timing|calllog|metrics|growth|calls [cycles]\n");
    return 2;
}
