#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "telephony/cti/netstring_decoder.h"

#include <chrono>
#include <csignal>

// One baresip process for the end-to-end tests, started from a committed config (copied to a
// temporary folder, since baresip may write beside it), with its output in a file: an unread
// pipe would stall it. Ready once its control port accepts a connection. Stopped by PID:
// SIGTERM, a second SIGTERM, then SIGKILL.
class BaresipInstance
{
public:
    BaresipInstance(const QString &configName, quint16 controlPort)
        : controlPort_(controlPort)
    {
        const QDir source(QStringLiteral(TESSALINE_E2E_CONFIG_DIR "/") + configName);
        for (const QString &file : source.entryList(QDir::Files))
            QFile::copy(source.filePath(file), dir_.filePath(file));
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("output.log")));
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("output.log")),
                                      QIODevice::Append);
        process_.start(QStringLiteral("baresip"), {QStringLiteral("-f"), dir_.path()});
    }

    ~BaresipInstance() { Stop(); }

    // Retries connect until the control port answers (about 20 ms after start).
    bool WaitUntilReady()
    {
        return QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), controlPort_);
                return probe.waitForConnected(200);
            },
            10000);
    }

    void Kill() { Signal(SIGKILL); }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        for (int signal : {SIGTERM, SIGTERM, SIGKILL}) {
            Signal(signal);
            if (process_.waitForFinished(2000))
                return;
        }
    }

    QString Output() const
    {
        QFile file(dir_.filePath(QStringLiteral("output.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    void Signal(int signal)
    {
        if (process_.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(process_.processId()), signal);
    }

    QTemporaryDir dir_;
    QProcess process_;
    quint16 controlPort_;
};

// Listens to a baresip instance's control port and keeps its call events: what the far end saw.
class BaresipEvents : public QObject
{
public:
    explicit BaresipEvents(quint16 port)
    {
        connect(&socket_, &QTcpSocket::readyRead, this, [this] {
            decoder_.Feed(socket_.readAll().toStdString());
            std::string frame;
            while (decoder_.Next(&frame) == NetstringDecoder::Result::Frame) {
                const QJsonObject o
                    = QJsonDocument::fromJson(QByteArray::fromStdString(frame)).object();
                if (o.value(QLatin1String("event")).toBool()) {
                    events.push_back(o);
                    times.push_back(std::chrono::steady_clock::now());
                }
            }
        });
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket_.waitForConnected(2000);
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    int Count(const QString &type) const
    {
        int n = 0;
        for (const QJsonObject &e : events)
            n += e.value(QLatin1String("type")).toString() == type;
        return n;
    }

    // Distinct calls the far end saw, whatever became of them.
    int Calls() const
    {
        QSet<QString> ids;
        for (const QJsonObject &e : events)
            ids.insert(e.value(QLatin1String("id")).toString());
        ids.remove(QString());
        return static_cast<int>(ids.size());
    }

    bool WaitFor(const QString &type, int count = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return Count(type) >= count; }, timeoutMs);
    }

    void Command(const QString &command, const QString &params = QString())
    {
        const QJsonObject message{{QStringLiteral("command"), command},
                                  {QStringLiteral("params"), params},
                                  {QStringLiteral("token"), QStringLiteral("test")}};
        socket_.write(QByteArray::fromStdString(NetstringDecoder::Encode(
            QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString())));
    }

    std::vector<QJsonObject> events;
    std::vector<std::chrono::steady_clock::time_point> times; // when each event came in

private:
    QTcpSocket socket_;
    NetstringDecoder decoder_;
};
