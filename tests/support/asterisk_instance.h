#pragma once

#include "ami_decoder.h"
#include "support/baresip_instance.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <vector>

// One Asterisk for the end-to-end tests, started from the committed configs in
// tests/e2e/asterisk with its ports, folders and manager secret filled in at run time, all on
// 127.0.0.1. Its folders are a temporary one; its output goes to a file there. The binary is
// the one scripts/asterisk.sh has built (or an asterisk on the PATH); without one, Binary() is
// empty and the tests skip. Stopped by PID: SIGTERM, then SIGKILL.
class AsteriskInstance
{
public:
    static constexpr const char *kUser = "tessaline";

    // The Asterisk binary to run, or empty when there is none.
    static QString Binary()
    {
        static const QString binary = [] {
            QProcess script;
            script.start(QStringLiteral(TESSALINE_SOURCE_DIR "/scripts/asterisk.sh"),
                         {QStringLiteral("--cached")});
            script.waitForFinished(30000);
            return QString::fromUtf8(script.readAllStandardOutput()).trimmed();
        }();
        return binary;
    }

    // `silentSipPort`: where the endpoint "silent" (number 77) sends its calls, a far end that
    // answers and sends no audio.
    explicit AsteriskInstance(quint16 answererSipPort, quint16 silentSipPort = FreeLoopbackPort())
    {
        amiPort_ = FreeLoopbackPort();
        sipPort_ = FreeLoopbackPort();
        // A random even range: other Asterisks or baresips on this machine pick their own.
        const int rtpStart = 20000 + 2 * QRandomGenerator::global()->bounded(0, 4000);
        secret_ = QString::number(QRandomGenerator::global()->generate64(), 36);
        const QHash<QString, QString> values{
            {QStringLiteral("@DIR@"), dir_.path()},
            {QStringLiteral("@MODULES@"), ModuleDir()},
            {QStringLiteral("@DATA@"), DataDir()},
            {QStringLiteral("@AMI_PORT@"), QString::number(amiPort_)},
            {QStringLiteral("@SIP_PORT@"), QString::number(sipPort_)},
            {QStringLiteral("@ANSWERER_SIP_PORT@"), QString::number(answererSipPort)},
            {QStringLiteral("@SILENT_SIP_PORT@"), QString::number(silentSipPort)},
            {QStringLiteral("@RTP_START@"), QString::number(rtpStart)},
            {QStringLiteral("@RTP_END@"), QString::number(rtpStart + 98)},
            {QStringLiteral("@SECRET@"), secret_}};
        const QDir source(QStringLiteral(TESSALINE_SOURCE_DIR "/tests/e2e/asterisk"));
        for (const QString &name : source.entryList(QDir::Files)) {
            QFile in(source.filePath(name));
            QFile out(dir_.filePath(name));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return;
            QString text = QString::fromUtf8(in.readAll());
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                text.replace(it.key(), it.value());
            out.write(text.toUtf8());
        }
        for (const char *sub : {"lib", "spool", "run", "log"})
            QDir(dir_.path()).mkpath(QLatin1String(sub));
        WriteSecretFile(SecretFile(), secret_);
        process_.setStandardOutputFile(dir_.filePath(QStringLiteral("output.log")));
        process_.setStandardErrorFile(dir_.filePath(QStringLiteral("output.log")),
                                      QIODevice::Append);
        process_.start(Binary(), {QStringLiteral("-f"), QStringLiteral("-C"), Config()});
    }

    ~AsteriskInstance() { Stop(); }

    // Asks Asterisk's own console whether it has fully booted: then every module is loaded
    // and the manager port is open.
    bool WaitUntilReady()
    {
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
            QProcess console;
            console.start(Binary(),
                          {QStringLiteral("-C"),
                           Config(),
                           QStringLiteral("-rx"),
                           QStringLiteral("core waitfullybooted")});
            if (console.waitForFinished(10000) && console.exitCode() == 0
                && console.readAllStandardOutput().contains("fully booted"))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    quint16 AmiPort() const { return amiPort_; }
    quint16 SipPort() const { return sipPort_; }
    // A file holding the manager secret, readable by its owner only.
    QString SecretFile() const { return dir_.filePath(QStringLiteral("ami-secret")); }
    // The secret itself is for the tests' own AMI clients; it is never printed.
    QString Secret() const { return secret_; }
    // A TESSALINE_CTI value for this instance, with extra ";key=value" parameters.
    QString Setting(const QString &parameters = QString()) const
    {
        return QStringLiteral("ami:%1@127.0.0.1:%2;secret=%3%4")
            .arg(QLatin1String(kUser))
            .arg(amiPort_)
            .arg(SecretFile(), parameters);
    }

    void Kill() { Signal(SIGKILL); }
    // A stall: Asterisk stops answering (and its clock stops) until Resume(); what is sent to
    // it meanwhile waits in its sockets.
    void Pause() { Signal(SIGSTOP); }
    void Resume() { Signal(SIGCONT); }

    // Asterisk's own list of its channels ("core show channels concise"): one line each,
    // fields split by '!', the Uniqueid last. Asks its console, so only while it runs.
    QStringList Channels() const
    {
        QProcess console;
        console.start(Binary(),
                      {QStringLiteral("-C"),
                       Config(),
                       QStringLiteral("-rx"),
                       QStringLiteral("core show channels concise")});
        console.waitForFinished(10000);
        return QString::fromUtf8(console.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        Resume(); // a paused Asterisk would not act on SIGTERM
        for (int signal : {SIGTERM, SIGKILL}) {
            Signal(signal);
            if (process_.waitForFinished(5000))
                return;
        }
    }

    // What Asterisk logged: its output and its messages file (which never hold the secret).
    QString Output() const
    {
        QString text;
        for (const char *name : {"output.log", "log/messages.log"}) {
            QFile file(dir_.filePath(QLatin1String(name)));
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    static void WriteSecretFile(const QString &path, const QString &secret)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(secret.toUtf8() + '\n');
        }
    }

private:
    QString Config() const { return dir_.filePath(QStringLiteral("asterisk.conf")); }

    static QString ModuleDir()
    {
        // Beside the binary for a build of ours (PREFIX/sbin, PREFIX/lib/asterisk/modules);
        // a packaged Asterisk keeps them under /usr/lib.
        const QDir prefix = QFileInfo(QFileInfo(Binary()).canonicalFilePath())
                                .dir()
                                .filePath(QStringLiteral(".."));
        for (const QString &dir : {prefix.filePath(QStringLiteral("lib/asterisk/modules")),
                                   QStringLiteral("/usr/lib/x86_64-linux-gnu/asterisk/modules"),
                                   QStringLiteral("/usr/lib/asterisk/modules")}) {
            if (QFile::exists(dir + QStringLiteral("/chan_pjsip.so")))
                return QDir::cleanPath(dir);
        }
        return prefix.filePath(QStringLiteral("lib/asterisk/modules"));
    }

    static QString DataDir()
    {
        // Where the documentation is that Asterisk checks its settings against at start.
        const QDir prefix = QFileInfo(QFileInfo(Binary()).canonicalFilePath())
                                .dir()
                                .filePath(QStringLiteral(".."));
        for (const QString &dir : {prefix.filePath(QStringLiteral("var/lib/asterisk")),
                                   QStringLiteral("/usr/share/asterisk"),
                                   QStringLiteral("/var/lib/asterisk")}) {
            if (QFileInfo::exists(dir + QStringLiteral("/documentation")))
                return QDir::cleanPath(dir);
        }
        return prefix.filePath(QStringLiteral("var/lib/asterisk"));
    }

    void Signal(int signal)
    {
        if (process_.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(process_.processId()), signal);
    }

    QTemporaryDir dir_;
    QProcess process_;
    quint16 amiPort_ = 0;
    quint16 sipPort_ = 0;
    QString secret_;
};

// A Manager Interface client of the tests' own: Asterisk's view of the calls (every call
// event it sends, with the time it came) and a second user of the same system that places
// calls of its own.
class AmiClient : public QObject
{
public:
    AmiClient(quint16 port, const QString &user, const QString &secret)
    {
        connect(&socket_, &QTcpSocket::readyRead, this, [this] {
            decoder_.feed(socket_.readAll().toStdString());
            AmiDecoder::Message message;
            AmiDecoder::Result result;
            while ((result = decoder_.next(&message)) != AmiDecoder::Result::NeedMore
                   && result != AmiDecoder::Result::Error) {
                if (result == AmiDecoder::Result::Message) {
                    messages.push_back(message);
                    times.push_back(std::chrono::steady_clock::now());
                }
            }
        });
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket_.waitForConnected(5000);
        Send({{"Action", "Login"},
              {"Username", user.toStdString()},
              {"Secret", secret.toStdString()},
              {"Events", "call"},
              {"ActionID", "login"}});
    }

    void Send(const std::vector<AmiDecoder::Header> &headers)
    {
        if (const auto bytes = AmiDecoder::encode(headers))
            socket_.write(QByteArray::fromStdString(*bytes));
    }

    bool LoggedIn()
    {
        return WaitFor([](const AmiDecoder::Message &m) {
            return Is(m, "ActionID", "login") && Is(m, "Response", "Success");
        });
    }

    // Messages for which `match` holds.
    template<typename Match>
    std::vector<AmiDecoder::Message> All(Match match) const
    {
        std::vector<AmiDecoder::Message> out;
        for (const AmiDecoder::Message &m : messages) {
            if (match(m))
                out.push_back(m);
        }
        return out;
    }

    template<typename Match>
    bool WaitFor(Match match, std::size_t count = 1, int timeoutMs = 15000)
    {
        return WaitUntil([&] { return All(match).size() >= count; }, timeoutMs);
    }

    static bool Is(const AmiDecoder::Message &m, const char *key, const char *value)
    {
        const std::string *v = m.value(key);
        return v && *v == value;
    }

    static std::string Value(const AmiDecoder::Message &m, const char *key)
    {
        const std::string *v = m.value(key);
        return v ? *v : std::string();
    }

    std::vector<AmiDecoder::Message> messages;
    std::vector<std::chrono::steady_clock::time_point> times; // when each message came in

private:
    QTcpSocket socket_;
    AmiDecoder decoder_;
};
