#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "netstring_decoder.h"

#include <chrono>
#include <csignal>

// Runs the event loop until `done` holds, for at most timeoutMs. Unlike QTest::qWaitFor, which
// sleeps 10 ms between its rounds, it handles each event as it comes, so the times the tests
// take of events are the times they arrived.
template<typename Predicate>
bool WaitUntil(Predicate done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The first of `span` consecutive ports on 127.0.0.1 that are free now for both TCP and UDP
// (SIP listens on both, and baresip also takes the port above its SIP port for TLS). Drawn at
// random from 10000-15999: below the range the kernel hands out for outgoing connections, so
// no connection of another process takes it before it is used, and below the tests' RTP
// ranges. No port is handed out twice in one process.
inline quint16 FreeLoopbackPort(int span = 1)
{
    static QSet<int> given;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = QRandomGenerator::global()->bounded(10000, 16000 - span);
        bool free = true;
        for (int port = first; free && port < first + span; ++port) {
            QTcpServer tcp;
            QUdpSocket udp;
            free = !given.contains(port)
                   && tcp.listen(QHostAddress::LocalHost, static_cast<quint16>(port))
                   && udp.bind(QHostAddress::LocalHost, static_cast<quint16>(port));
        }
        if (!free)
            continue;
        for (int port = first; port < first + span; ++port)
            given.insert(port);
        return static_cast<quint16>(first);
    }
    return 0;
}

// One baresip process for the end-to-end tests, started from a committed config (copied to a
// temporary folder, since baresip may write beside it, with its ports chosen now), with its
// output in a file: an unread pipe would stall it. Ready once its control port accepts a
// connection. Stopped by PID: SIGTERM, a second SIGTERM, then SIGKILL.
class BaresipInstance
{
public:
    // `values` fills further @NAME@ placeholders, such as the SIP port of the instance dialled.
    // A relative `configName` is one of the end-to-end tests' configs.
    explicit BaresipInstance(const QString &configName, const QMap<QString, QString> &values = {})
        : sipPort_(FreeLoopbackPort(2))
        , controlPort_(FreeLoopbackPort())
    {
        QMap<QString, QString> all = values;
        all.insert(QStringLiteral("@SIP_PORT@"), QString::number(sipPort_));
        all.insert(QStringLiteral("@CONTROL_PORT@"), QString::number(controlPort_));
        const QDir source(QDir::isAbsolutePath(configName)
                              ? configName
                              : QStringLiteral(TESSALINE_E2E_CONFIG_DIR "/") + configName);
        for (const QString &name : source.entryList(QDir::Files)) {
            QFile in(source.filePath(name));
            QFile out(dir_.filePath(name));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                continue;
            QString text = QString::fromUtf8(in.readAll());
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                text.replace(it.key(), it.value());
            out.write(text.toUtf8());
        }
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("output.log")));
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("output.log")),
                                      QIODevice::Append);
        process_.start(QStringLiteral("baresip"), {QStringLiteral("-f"), dir_.path()});
    }

    ~BaresipInstance() { Stop(); }

    quint16 sipPort() const { return sipPort_; }
    quint16 controlPort() const { return controlPort_; }
    QString Setting() const { return QStringLiteral("baresip:127.0.0.1:%1").arg(controlPort_); }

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
    quint16 sipPort_;
    quint16 controlPort_;
};

// Listens to a baresip instance's control port and keeps its call events: what the far end saw.
class BaresipEvents : public QObject
{
public:
    explicit BaresipEvents(quint16 port)
    {
        connect(&socket_, &QTcpSocket::readyRead, this, [this] {
            decoder_.feed(socket_.readAll().toStdString());
            std::string frame;
            while (decoder_.next(&frame) == NetstringDecoder::Result::Frame) {
                const QJsonObject o
                    = QJsonDocument::fromJson(QByteArray::fromStdString(frame)).object();
                if (o.value(QLatin1String("event")).toBool()) {
                    events.push_back(o);
                    times.push_back(std::chrono::steady_clock::now());
                } else if (o.value(QLatin1String("response")).toBool()) {
                    ++responses;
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
        return WaitUntil([&] { return Count(type) >= count; }, timeoutMs);
    }

    // Waits for the answer to one more command than had been answered before.
    bool WaitForResponse(int timeoutMs = 10000)
    {
        const int before = responses;
        return WaitUntil([&] { return responses > before; }, timeoutMs);
    }

    void Command(const QString &command, const QString &params = QString())
    {
        const QJsonObject message{{QStringLiteral("command"), command},
                                  {QStringLiteral("params"), params},
                                  {QStringLiteral("token"), QStringLiteral("test")}};
        socket_.write(QByteArray::fromStdString(NetstringDecoder::encode(
            QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString())));
    }

    std::vector<QJsonObject> events;
    int responses = 0;
    std::vector<std::chrono::steady_clock::time_point> times; // when each event came in

private:
    QTcpSocket socket_;
    NetstringDecoder decoder_;
};
