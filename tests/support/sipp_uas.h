#pragma once

#include "baresip_instance.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <csignal>

// A far end that answers every call with SDP and sends no RTP: SIPp's built-in uas scenario,
// on 127.0.0.1, with its SIP and media ports chosen at run time, run in a folder of its own
// with its screens and its error log in files. Stopped by PID.
class SippUas
{
public:
    SippUas() = default;
    ~SippUas() { Stop(); }
    SippUas(const SippUas &) = delete;
    SippUas &operator=(const SippUas &) = delete;

    quint16 port() const { return port_; }

    // Starts it and waits until its SIP port is taken; false if it could not be started. A
    // port that another process took since it was found free (other tests on this machine
    // draw from the same range) is given up for another.
    bool Start()
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            Stop();
            port_ = FreeLoopbackPort();
            Launch(FreeLoopbackPort(4));
            const bool ready = WaitUntil([&] {
                if (process_.state() == QProcess::NotRunning)
                    return true;
                QUdpSocket probe;
                return !probe.bind(QHostAddress::LocalHost, port_);
            });
            if (ready && process_.state() != QProcess::NotRunning)
                return true;
            if (!Output().contains(QLatin1String("errno = 98")))
                return false;
        }
        return false;
    }

    // Its screens, then its error log.
    QString Output() const
    {
        QString text;
        for (const char *name : {"output.log", "errors.log"}) {
            QFile file(dir_.filePath(QLatin1String(name)));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

private:
    void Launch(quint16 mediaPort)
    {
        QFile::remove(dir_.filePath(QStringLiteral("errors.log")));
        process_.setWorkingDirectory(dir_.path());
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("output.log")));
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("output.log")),
                                      QIODevice::Append);
        process_.start(QStringLiteral("sipp"),
                       {QStringLiteral("-sn"),
                        QStringLiteral("uas"),
                        QStringLiteral("-i"),
                        QStringLiteral("127.0.0.1"),
                        QStringLiteral("-p"),
                        QString::number(port_),
                        QStringLiteral("-mp"),
                        QString::number(mediaPort),
                        QStringLiteral("-nostdin"),
                        QStringLiteral("-trace_err"),
                        QStringLiteral("-error_file"),
                        dir_.filePath(QStringLiteral("errors.log"))});
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        for (int signal : {SIGTERM, SIGKILL}) {
            ::kill(static_cast<pid_t>(process_.processId()), signal);
            if (process_.waitForFinished(2000))
                return;
        }
    }

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};
