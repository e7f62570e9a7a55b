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

QString tessalinePath;
QString minimalPath;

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
    return statusField(pid, "voluntary_ctxt_switches:", true)
           + statusField(pid, "nonvoluntary_ctxt_switches:", true);
}

struct Run
{
    double startupMs = 0;
    long rssKb = 0;
    long idleSwitches = 0;
};

// Starts a program, waits until it says it is ready, optionally measures it at rest, ends it.
Run measure(bool tessaline, bool atRest)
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
    process.start(tessaline ? tessalinePath : minimalPath, {});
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
        run.rssKb = statusField(process.processId(), "VmRSS:");
        const long before = contextSwitches(process.processId());
        QThread::msleep(10000);
        run.idleSwitches = contextSwitches(process.processId()) - before;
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
    tessalinePath = QString::fromLocal8Bit(argv[1]);
    minimalPath = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 20;

    std::vector<double> ours;
    std::vector<double> minimal;
    for (int i = 0; i < runs; ++i) { // interleaved, so drift on the machine hits both alike
        ours.push_back(measure(true, false).startupMs);
        minimal.push_back(measure(false, false).startupMs);
    }
    const double oursMedian = percentile(ours, 50);
    const double minimalMedian = percentile(minimal, 50);
    row("Start-up to window shown and service connected, median of " + std::to_string(runs),
        format("%.1f ms", oursMedian),
        format("%.1f ms (minimal window)", minimalMedian),
        ratio(oursMedian, minimalMedian),
        "<= 1.3x");

    const Run oursAtRest = measure(true, true);
    const Run minimalAtRest = measure(false, true);
    row("Resident size after start",
        format("%.0f kB", static_cast<double>(oursAtRest.rssKb)),
        format("%.0f kB (minimal window)", static_cast<double>(minimalAtRest.rssKb)),
        ratio(static_cast<double>(oursAtRest.rssKb), static_cast<double>(minimalAtRest.rssKb)),
        "<= 1.2x");
    row("Context switches while idle, 10 s",
        format("%.0f", static_cast<double>(oursAtRest.idleSwitches)),
        format("%.0f (minimal window)", static_cast<double>(minimalAtRest.idleSwitches)),
        ratio(static_cast<double>(oursAtRest.idleSwitches),
              static_cast<double>(std::max(minimalAtRest.idleSwitches, 1L))),
        "<= minimal window");
    return 0;
}
