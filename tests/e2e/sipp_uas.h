#pragma once

#include "baresip_instance.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <csignal>

// A far end that answers every call with SDP and sends no RTP: SIPp's built-in uas scenario,
// on 127.0.0.1, with its SIP and media ports chosen now, run in a folder of its own (it may
// write its error log there) with its screen output in a file. Stopped by PID.
class SippUas
{
public:
    explicit SippUas(quint16 port = FreeLoopbackPort())
        : port_(port)
        , mediaPort_(FreeLoopbackPort(4))
    {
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
                        QString::number(mediaPort_),
                        QStringLiteral("-nostdin")});
    }
    ~SippUas()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        for (int signal : {SIGTERM, SIGKILL}) {
            ::kill(static_cast<pid_t>(process_.processId()), signal);
            if (process_.waitForFinished(2000))
                return;
        }
    }
    SippUas(const SippUas &) = delete;
    SippUas &operator=(const SippUas &) = delete;

    quint16 port() const { return port_; }

    // Ready once its SIP port is taken; false if it ended first.
    bool WaitUntilReady()
    {
        return WaitUntil([&] {
                   if (process_.state() == QProcess::NotRunning)
                       return true;
                   QUdpSocket probe;
                   return !probe.bind(QHostAddress::LocalHost, port_);
               })
               && process_.state() != QProcess::NotRunning;
    }

    QString Output() const
    {
        QFile file(dir_.filePath(QStringLiteral("output.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_;
    quint16 mediaPort_;
};
