#include "telephony/cti/baresip_service.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <utility>

namespace {

const QString kDialPrefix = QStringLiteral("dial-");

} // namespace

BaresipService::BaresipService(const QString &host, quint16 port)
    : host_(host)
    , port_(port)
{
    connect(&socket_, &QTcpSocket::readyRead, this, &BaresipService::OnReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        Lose(QStringLiteral("Connection closed"));
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this] { Lose(socket_.errorString()); });
}

BaresipService::~BaresipService()
{
    closing_ = true;
}

std::optional<std::pair<QString, quint16>> BaresipService::ParseAddress(const QString &text)
{
    // Anchored with \A and \z: '$' would also match before a final line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):([0-9]{1,5}))")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const uint port = m.captured(2).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    QString host = m.captured(1);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return std::make_pair(host, static_cast<quint16>(port));
}

bool BaresipService::IsSafeDialString(const QString &number)
{
    // Anchored with \A and \z: '$' would also match before a final line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        R"([0-9+*#]+|sip:[A-Za-z0-9._+*#-]+@(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?)")));
    return pattern.match(number).hasMatch();
}

bool BaresipService::CanDialFrom(const QString &reginfo)
{
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    static const QRegularExpression count(QStringLiteral(R"(User Agents \((\d+)\))"));
    QString text = reginfo;
    text.remove(colour);
    const QRegularExpressionMatch m = count.match(text);
    if (!m.hasMatch() || m.captured(1).toInt() < 1)
        return false;
    // The agent that dials is the current one, marked '>'; with only one, it is that one.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString agent;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1Char('>')))
            agent = line;
    }
    if (agent.isEmpty())
        return false;
    const bool registers = agent.contains(QLatin1String(" ERR"))
                           || agent.contains(QLatin1String(" zzz"))
                           || agent.contains(QLatin1String(" OK"));
    return !registers || agent.contains(QLatin1String(" OK"));
}

bool BaresipService::Open()
{
    socket_.connectToHost(host_, port_);
    opened_ = socket_.waitForConnected(kConnectTimeoutMs);
    // Commands are small and each one matters at once: no waiting to fill a segment.
    if (opened_)
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return opened_;
}

bool BaresipService::Login()
{
    // A registering account may still be on its way: ask again until it is OK or time is up.
    const QDeadlineTimer deadline(kLoginTimeoutMs);
    while (socket_.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        const QString token = Send(QStringLiteral("reginfo"));
        const auto response = WaitForResponse(token, static_cast<int>(deadline.remainingTime()));
        if (!response)
            return false;
        const QString reginfo = response->value(QLatin1String("data")).toString();
        if (response->value(QLatin1String("ok")).toBool() && CanDialFrom(reginfo))
            return true;
        // Only a registration on its way is worth waiting for; no agent at all will not change.
        if (!reginfo.contains(QLatin1String("zzz")) && !reginfo.contains(QLatin1String("ERR")))
            return false;
        QDeadlineTimer pause(200);
        while (!pause.hasExpired() && !deadline.hasExpired())
            socket_.waitForReadyRead(static_cast<int>(pause.remainingTime()));
    }
    return false;
}

void BaresipService::Dial(CallId id, const QString &number)
{
    if (!IsSafeDialString(number)) {
        emit CallFinished(id, QStringLiteral("Invalid number"));
        return;
    }
    // A dial whose call never showed an id must not be remembered for ever.
    if (awaitingId_.size() >= kMaxAwaiting)
        awaitingId_.pop_front();
    awaitingId_.emplace_back(Send(QStringLiteral("dial"), number), id);
    emit CallStateChanged(id, 1);
}

void BaresipService::Hangup(CallId id)
{
    // baresip ends its newest call; the control releases a call before it dials the next, so
    // that is the call meant.
    Q_UNUSED(id);
    Send(QStringLiteral("hangup"));
}

void BaresipService::Logout()
{
    // Let a last hang-up reach baresip before the connection goes.
    if (socket_.state() == QAbstractSocket::ConnectedState && socket_.bytesToWrite() > 0)
        socket_.waitForBytesWritten(1000);
}

void BaresipService::Close()
{
    closing_ = true;
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        return;
    socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.waitForDisconnected(1000);
    socket_.abort();
}

QString BaresipService::Send(const QString &command, const QString &params)
{
    const QString token = (command == QLatin1String("dial") ? kDialPrefix : QStringLiteral("t"))
                          + QString::number(++nextToken_);
    QJsonObject message{{QStringLiteral("command"), command}, {QStringLiteral("token"), token}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    socket_.write(QByteArray::fromStdString(NetstringDecoder::Encode(json.toStdString())));
    return token;
}

std::optional<QJsonObject> BaresipService::WaitForResponse(const QString &token, int timeoutMs)
{
    awaitedToken_ = token;
    awaitedResponse_.reset();
    const QDeadlineTimer deadline(timeoutMs);
    while (!awaitedResponse_ && !deadline.hasExpired()
           && socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
    awaitedToken_.clear();
    return std::exchange(awaitedResponse_, std::nullopt);
}

void BaresipService::OnReadyRead()
{
    decoder_.Feed(socket_.readAll().toStdString());
    std::string frame;
    for (;;) {
        switch (decoder_.Next(&frame)) {
        case NetstringDecoder::Result::NeedMore:
            return;
        case NetstringDecoder::Result::Error:
            Lose(QStringLiteral("Malformed data from baresip"));
            socket_.abort();
            return;
        case NetstringDecoder::Result::Frame: {
            const QJsonDocument document
                = QJsonDocument::fromJson(QByteArray::fromStdString(frame));
            if (document.isObject()) // anything else is not ours to understand
                Handle(document.object());
            break;
        }
        }
    }
}

void BaresipService::Handle(const QJsonObject &message)
{
    if (message.value(QLatin1String("response")).toBool()) {
        HandleResponse(message);
        return;
    }
    if (!message.value(QLatin1String("event")).toBool())
        return;
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("SHUTDOWN") || type == QLatin1String("EXIT"))
        Lose(QStringLiteral("baresip is shutting down"));
    else if (type.startsWith(QLatin1String("CALL_")))
        HandleCallEvent(message);
}

void BaresipService::HandleResponse(const QJsonObject &response)
{
    const QString token = response.value(QLatin1String("token")).toString();
    if (!awaitedToken_.isEmpty() && token == awaitedToken_) {
        awaitedResponse_ = response;
        return;
    }
    if (!token.startsWith(kDialPrefix) || response.value(QLatin1String("ok")).toBool())
        return;
    // A refused dial never shows a call id: it fails here.
    for (auto it = awaitingId_.begin(); it != awaitingId_.end(); ++it) {
        if (it->first == token) {
            const CallId id = it->second;
            awaitingId_.erase(it);
            emit CallFinished(id, response.value(QLatin1String("data")).toString().trimmed());
            return;
        }
    }
}

void BaresipService::HandleCallEvent(const QJsonObject &event)
{
    const QString callId = event.value(QLatin1String("id")).toString();
    if (callId.isEmpty())
        return;
    auto known = calls_.constFind(callId);
    if (known == calls_.constEnd()) {
        if (event.value(QLatin1String("direction")).toString() != QLatin1String("outgoing")
            || awaitingId_.empty())
            return; // an incoming call, or one that is not ours
        known = calls_.insert(callId, awaitingId_.front().second);
        awaitingId_.pop_front();
    }
    const CallId id = known.value();
    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("CALL_RINGING") || type == QLatin1String("CALL_PROGRESS")) {
        emit CallStateChanged(id, 2);
    } else if (type == QLatin1String("CALL_ESTABLISHED")) {
        emit CallStateChanged(id, 3);
    } else if (type == QLatin1String("CALL_CLOSED")) {
        calls_.remove(callId);
        emit CallFinished(id, event.value(QLatin1String("param")).toString());
    }
}

void BaresipService::Lose(const QString &reason)
{
    if (!opened_ || closing_ || lost_)
        return;
    lost_ = true;
    emit ServiceLost(reason);
}
