#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

// The built program run as `tessaline --headless ...` the way a script runs it: no display at
// all (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM taken away), the runtime folder (so the
// one-copy lock) and the TESSALINE_* settings chosen by the test, stdout and stderr kept
// apart. It dies with the test.
class HeadlessProcess
{
public:
    static constexpr int kEventMs = 60000;

    HeadlessProcess(const QString &binary,
                    const QString &runtimeDir,
                    const QString &service,
                    const QStringList &options,
                    const QString &callLog = QString(),
                    const std::function<void(QProcess &)> &prepare = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TERM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        env.insert(QStringLiteral("TESSALINE_CTI"), service);
        if (callLog.isEmpty())
            env.remove(QStringLiteral("TESSALINE_CALL_LOG"));
        else
            env.insert(QStringLiteral("TESSALINE_CALL_LOG"), callLog);
        process_.setProcessEnvironment(env);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Where the test wants the program's streams to go, say.
        if (prepare)
            prepare(process_);
        process_.start(binary, QStringList{QStringLiteral("--headless")} + options);
    }

    ~HeadlessProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(kEventMs);
        }
    }

    HeadlessProcess(const HeadlessProcess &) = delete;
    HeadlessProcess &operator=(const HeadlessProcess &) = delete;

    // The exit status once the program ended by itself; -1 when it did not by the deadline, or
    // was killed.
    int Finish(int timeoutMs = kEventMs)
    {
        // A process whose end the event loop has already seen is not waited for: that wait
        // would answer false.
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs))
            return -1;
        if (process_.exitStatus() != QProcess::NormalExit)
            return -1;
        Read();
        return process_.exitCode();
    }

    bool Running() const { return process_.state() == QProcess::Running; }

    // Only to the program while it runs: a pid of 0 would signal the test's own process group.
    void Signal(int signal)
    {
        if (process_.state() == QProcess::Running && process_.processId() > 0)
            ::kill(static_cast<pid_t>(process_.processId()), signal);
    }

    // Runs the event loop until stdout holds `text`, or the deadline passes.
    bool WaitForOutput(const QByteArray &text, int timeoutMs = kEventMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!(Read(), out_.contains(text))) {
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
        }
        return true;
    }

    // The lines of stdout so far, each without its line end.
    QList<QByteArray> Lines()
    {
        Read();
        QList<QByteArray> lines = out_.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    QByteArray Out()
    {
        Read();
        return out_;
    }
    QByteArray Err()
    {
        Read();
        return err_;
    }

private:
    void Read()
    {
        out_ += process_.readAllStandardOutput();
        err_ += process_.readAllStandardError();
    }

    QProcess process_;
    QByteArray out_;
    QByteArray err_;
};

// The text of a file; empty when it is not there.
inline QByteArray FileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
