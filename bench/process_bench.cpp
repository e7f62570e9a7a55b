// Whole processes, each beside the minimal Qt Widgets window: start-up time to "ready" (for
// Tessaline: window shown and service connected, seen as "login" on the simulated service's
// trace, a FIFO; for the minimal window: "shown" on its output), resident size once ready,
// and context switches over 10 idle seconds. Offscreen, so no display is needed. Then the
// headless run (`tessaline --headless`, no display at all) beside the window: its start-up to
// "login" the same way, and ("cycle" mode) its cycle time over its intervals, each dial timed
// as its line reaches the trace.
#include "stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both are set by main before a program is started; in cycle mode the minimal path stays empty and
// is not used.
QString tessalinePath;
QString minimalPath;

// Sums one numeric field over the status file of a process, or over those of its threads. "VmRSS:
// 51234 kB" gives 51234: the label is cut off, the blanks trimmed and the unit dropped. A process
// that has gone, or a field that isn't there, adds 0.
long statusField(qint64 pid, const char *field, bool allThreads = false)
{
    long total = 0;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const QStringList files
        = allThreads
              ? QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
              : QStringList{QString()};
    for (const QString &task : files) {
        QFile status(allThreads ? base + "/task/" + task + "/status" : base + "/status");
        // A thread can end between the listing and this open; it is passed over and the others
        // still count.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field))
                total += line.mid(static_cast<qsizetype>(strlen(field)))
                             .trimmed()
                             .split(' ')
                             .first()
                             .toLong();
        }
    }
    return total;
}

long contextSwitches(qint64 pid)
{
    // The kernel keeps these counters per thread, so the threads are summed. The match is on the
    // start of a line, so the first name doesn't also pick up the "nonvoluntary" line.
    return statusField(pid, "voluntary_ctxt_switches:", true)
           + statusField(pid, "nonvoluntary_ctxt_switches:", true);
}

struct Run
{
    // Wall time from just before the process is started until its ready line is seen. The other
    // two fields stay 0 unless the run was measured at rest.
    double startupMs = 0;
    long rssKb = 0;
    long idleSwitches = 0;
};

enum class Program { Window, Headless, Minimal };

// Reads the trace FIFO until it has said `lines` lines, or a deadline; the time each line came.
std::vector<qint64>
traceLines(int fd, const QByteArray &line, int lines, const QElapsedTimer &clock, qint64 deadlineMs)
{
    // Counted from the start of the caller's clock, so they can be subtracted from one another.
    // Several lines arriving in one read share a time, and can make the result longer than asked
    // for.
    std::vector<qint64> at; // ns
    QByteArray said;
    while (static_cast<int>(at.size()) < lines && clock.elapsed() < deadlineMs) {
        pollfd p{fd, POLLIN, 0};
        // The wait is cut into 100 ms slices so that the deadline is looked at even when nothing
        // is written.
        poll(&p, 1, 100);
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // 0 means that no writer has the FIFO open and -1 that there is nothing to read yet;
        // either way the loop goes on waiting.
        if (got <= 0)
            continue;
        // Taken before the bytes are split into lines, so the parsing isn't part of the measured
        // time.
        const qint64 now = clock.nsecsElapsed();
        said.append(buffer, got);
        qsizetype end = 0;
        while ((end = said.indexOf('\n')) >= 0) {
            // The newline is kept in the comparison: "login\n" matches just that whole line, while
            // "dial " matches a dial to any number.
            if (said.left(end + 1).startsWith(line))
                at.push_back(now);
            // What is left after the last newline stays in the buffer until the rest of that line
            // is read.
            said.remove(0, end + 1);
        }
    }
    return at;
}

// Starts a program, waits until it says it is ready, optionally measures it at rest, ends it.
Run measure(Program program, bool atRest)
{
    const bool tessaline = program != Program::Minimal;
    // A fresh directory for each run holds the FIFO and serves as the runtime directory, so runs
    // share nothing there. It is deleted on return.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    int fd = -1;
    if (tessaline) {
        mkfifo(fifo.toLocal8Bit().constData(), 0600);
        // The reading end is opened before the program starts, so the program finds a reader when
        // it opens the trace. Without O_NONBLOCK this open would itself wait for a writer.
        fd = open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        env.insert(QStringLiteral("TESSALINE_CTI"), QStringLiteral("sim:trace=") + fifo);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    // Started ahead of process.start(), so creating and loading the process count as start-up.
    clock.start();
    if (program == Program::Headless) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        // QProcess took a copy of the environment earlier, so the changed one has to be handed
        // over again.
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    process.start(tessaline ? tessalinePath : minimalPath,
                  program == Program::Headless ? QStringList{QStringLiteral("--headless")}
                                               : QStringList{});
    if (tessaline) {
        traceLines(fd, "login\n", 1, clock, 20000);
    } else {
        // The output is gathered across reads because the word may arrive in pieces.
        QByteArray said;
        while (!said.contains("shown\n") && clock.elapsed() < 20000) {
            if (process.waitForReadyRead(100))
                said += process.readAllStandardOutput();
        }
    }
    Run run;
    run.startupMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (atRest) {
        // A second to settle keeps the tail of start-up out of the resting figures.
        QThread::msleep(1000);
        run.rssKb = statusField(process.processId(), "VmRSS:");
        // The counters run from the start of each thread, so the idle figure is the difference
        // between two readings 10 s apart.
        const long before = contextSwitches(process.processId());
        QThread::msleep(10000);
        run.idleSwitches = contextSwitches(process.processId()) - before;
    }
    // A polite request first, then a kill after 5 s; the last wait collects the process if it had
    // to be killed.
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
    // Closed after the program has ended: with no reader left, its writes to the trace would fail.
    // The minimal window has no FIFO and leaves fd at -1.
    if (fd >= 0)
        close(fd);
    return run;
}

// The headless run at 0.1 s / 0.1 s on a simulated line that answers and releases at once:
// 200 ms of intervals a cycle, as the window's cycle row runs.
int headlessCycle(int cycles)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace"));
    mkfifo(fifo.toLocal8Bit().constData(), 0600);
    const int fd = open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("TESSALINE_CTI"),
               QStringLiteral("sim:ring=0,answer=0,release=0,trace=") + fifo);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    // The time between two dials is one cycle, so 100 cycles take 101 calls.
    process.start(tessalinePath,
                  {QStringLiteral("--headless"),
                   QStringLiteral("--calls"),
                   QString::number(cycles + 1),
                   QStringLiteral("--call-duration=0.1"),
                   QStringLiteral("--standby=0.1")});
    // The deadline grows with the work: 100 cycles are given 60 s + 100 s = 160 s, far above the
    // 20 s or so their intervals take.
    const auto dials = traceLines(fd, "dial ", cycles + 1, clock, 60000 + cycles * 1000LL);
    // The program ends by itself after its last call, so it is waited for, not terminated, and the
    // FIFO stays open meanwhile.
    process.waitForFinished(60000);
    close(fd);
    if (static_cast<int>(dials.size()) != cycles + 1) {
        std::fprintf(stderr, "process_bench: the headless run dialled %zu times\n", dials.size());
        return 1;
    }
    std::vector<double> over;
    // Two dials 200.3 ms apart give 0.3 ms over the intervals; a negative value would be a cycle
    // that came early.
    for (std::size_t i = 0; i + 1 < dials.size(); ++i)
        over.push_back(static_cast<double>(dials[i + 1] - dials[i]) / 1e6 - 200);
    double overMs = 0;
    for (const double ms : over)
        overMs += ms / static_cast<double>(over.size());
    row("Headless run: cycle time over " + std::to_string(cycles)
            + " cycles (the binary, each dial timed on the trace)",
        format("%.3f ms a cycle, %.3f ms over its intervals (p99 %.3f)",
               200 + overMs,
               overMs,
               percentile(over, 99)),
        "200.000 ms of intervals a cycle (the window's row above)",
        ratio(200 + overMs, 200),
        "<= 0.5 ms a cycle over its intervals");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Looked at before the general argument count, since this mode has its own arguments and needs
    // no minimal window.
    if (argc >= 4 && std::strcmp(argv[1], "cycle") == 0) {
        tessalinePath = QString::fromLocal8Bit(argv[2]);
        return headlessCycle(std::atoi(argv[3]));
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: process_bench TESSALINE MINIMAL_WINDOW [runs]\n"
                     "       process_bench cycle TESSALINE CYCLES\n");
        return 2;
    }
    tessalinePath = QString::fromLocal8Bit(argv[1]);
    minimalPath = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 20;

    std::vector<double> ours;
    std::vector<double> headless;
    std::vector<double> minimal;
    for (int i = 0; i < runs; ++i) { // interleaved, so drift on the machine hits all alike
        ours.push_back(measure(Program::Window, false).startupMs);
        headless.push_back(measure(Program::Headless, false).startupMs);
        minimal.push_back(measure(Program::Minimal, false).startupMs);
    }
    const double oursMedian = percentile(ours, 50);
    const double minimalMedian = percentile(minimal, 50);
    row("Start-up to window shown and service connected, median of " + std::to_string(runs),
        format("%.1f ms", oursMedian),
        format("%.1f ms (minimal window)", minimalMedian),
        ratio(oursMedian, minimalMedian),
        "<= 1.2x");
    // Set against the window's own median, not the minimal window's, to show what doing without a
    // display saves.
    const double headlessMedian = percentile(headless, 50);
    row("Start-up of a headless run to service connected, no display, median of "
            + std::to_string(runs),
        format("%.1f ms", headlessMedian),
        format("%.1f ms (the window, above)", oursMedian),
        ratio(headlessMedian, oursMedian),
        "<= 1x (no display to open)");

    // One run each, as a run at rest takes 11 s on top of its start-up.
    const Run oursAtRest = measure(Program::Window, true);
    const Run minimalAtRest = measure(Program::Minimal, true);
    row("Resident size after start",
        format("%.0f kB", static_cast<double>(oursAtRest.rssKb)),
        format("%.0f kB (minimal window)", static_cast<double>(minimalAtRest.rssKb)),
        ratio(static_cast<double>(oursAtRest.rssKb), static_cast<double>(minimalAtRest.rssKb)),
        "<= 1.2x");
    // The reference is raised to at least 1, because ratio() gives 0 for a zero divisor: 12
    // switches against none show as 12.00, not as a perfect 0.00.
    row("Context switches while idle, 10 s",
        format("%.0f", static_cast<double>(oursAtRest.idleSwitches)),
        format("%.0f (minimal window)", static_cast<double>(minimalAtRest.idleSwitches)),
        ratio(static_cast<double>(oursAtRest.idleSwitches),
              static_cast<double>(std::max(minimalAtRest.idleSwitches, 1L))),
        "<= minimal window");
    return 0;
}
