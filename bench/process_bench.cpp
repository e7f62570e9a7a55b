// Whole processes, each beside the minimal Qt Widgets window: start-up time to "ready" (for
// Tessaline: window shown and service connected, seen as "login" on the simulated service's
// trace, a FIFO; for the minimal window: "shown" on its output), resident size once ready,
// and context switches over 10 idle seconds. Offscreen, so no display is needed.
#include "stats.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Tessaline;
QString Minimal;

long StatusField(qint64 pid, const char *field, bool allThreads = false)
{
    long total = 0;
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    const QStringList files
        = allThreads
              ? QDir(base + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
              : QStringList{QString()};
    for (const QString &task : files) {
        QFile status(allThreads ? base + "/task/" + task + "/status" : base + "/status");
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

long ContextSwitches(qint64 pid)
{
    return StatusField(pid, "voluntary_ctxt_switches:", true)
           + StatusField(pid, "nonvoluntary_ctxt_switches:", true);
}

struct Run
{
    double startupMs = 0;
    long rssKb = 0;
    long idleSwitches = 0;
};

// Starts a program, waits until it says it is ready, optionally measures it at rest, ends it.
Run Measure(bool tessaline, bool atRest)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("trace"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    int fd = -1;
    if (tessaline) {
        mkfifo(fifo.toLocal8Bit().constData(), 0600);
        fd = open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
        env.insert(QStringLiteral("TESSALINE_CTI"), QStringLiteral("sim:trace=") + fifo);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start(tessaline ? Tessaline : Minimal, {});
    QByteArray said;
    const QByteArray ready = tessaline ? "login\n" : "shown\n";
    while (!said.contains(ready) && clock.elapsed() < 20000) {
        if (tessaline) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 100);
            char buffer[64];
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0)
                said.append(buffer, got);
        } else if (process.waitForReadyRead(100)) {
            said += process.readAllStandardOutput();
        }
    }
    Run run;
    run.startupMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (atRest) {
        QThread::msleep(1000);
        run.rssKb = StatusField(process.processId(), "VmRSS:");
        const long before = ContextSwitches(process.processId());
        QThread::msleep(10000);
        run.idleSwitches = ContextSwitches(process.processId()) - before;
    }
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
    if (fd >= 0)
        close(fd);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: process_bench TESSALINE MINIMAL_WINDOW [runs]\n");
        return 2;
    }
    Tessaline = QString::fromLocal8Bit(argv[1]);
    Minimal = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 20;

    std::vector<double> ours, minimal;
    for (int i = 0; i < runs; ++i) { // interleaved, so drift on the machine hits both alike
        ours.push_back(Measure(true, false).startupMs);
        minimal.push_back(Measure(false, false).startupMs);
    }
    const double oursMedian = Percentile(ours, 50), minimalMedian = Percentile(minimal, 50);
    Row("Start-up to window shown and service connected, median of " + std::to_string(runs),
        Format("%.1f ms", oursMedian),
        Format("%.1f ms (minimal window)", minimalMedian),
        Ratio(oursMedian, minimalMedian),
        "<= 1.3x");

    const Run oursAtRest = Measure(true, true);
    const Run minimalAtRest = Measure(false, true);
    Row("Resident size after start",
        Format("%.0f kB", static_cast<double>(oursAtRest.rssKb)),
        Format("%.0f kB (minimal window)", static_cast<double>(minimalAtRest.rssKb)),
        Ratio(static_cast<double>(oursAtRest.rssKb), static_cast<double>(minimalAtRest.rssKb)),
        "<= 1.2x");
    Row("Context switches while idle, 10 s",
        Format("%.0f", static_cast<double>(oursAtRest.idleSwitches)),
        Format("%.0f (minimal window)", static_cast<double>(minimalAtRest.idleSwitches)),
        Ratio(static_cast<double>(oursAtRest.idleSwitches),
              static_cast<double>(std::max(minimalAtRest.idleSwitches, 1L))),
        "<= minimal window");
    return 0;
}
