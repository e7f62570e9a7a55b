#include "baresip_service.h"
#include "cti_logging.h"
#include "decode_received.h"
#include "media_counts.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

const QString kDialPrefix = QStringLiteral("dial-");
const QString kFindPrefix = QStringLiteral("find-");

// User and host (without port) of a sip: address; empty when it is none.
std::pair<QString, QString> userAndHost(const QString &uri)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^<?sips?:([^@;?>]+)@(\[[0-9A-Fa-f:.]+\]|[^:;?>]+))"));
    const QRegularExpressionMatch m = pattern.match(uri);
    if (!m.hasMatch())
        return {};
    return {m.captured(1), m.captured(2).toLower()};
}

} // namespace

BaresipService::BaresipService(const QString &host, quint16 port)
    : BaresipService(host, port, Timeouts())
{
}

BaresipService::BaresipService(const QString &host, quint16 port, const Timeouts &timeouts)
    : BaresipService(BaresipSetting{host, port, QString(), false}, timeouts)
{
}

BaresipService::BaresipService(const BaresipSetting &setting, const Timeouts &timeouts)
    : host_(setting.host)
    , port_(setting.port)
    , timeouts_(timeouts)
    , probe_(setting.probe)
{
    if (!setting.dumps.isEmpty())
        dumps_.emplace(setting.dumps);
    clock_.start();
    connect(&socket_, &ControlSocket::received, this, &BaresipService::onReceived);
    connect(&socket_, &ControlSocket::lost, this, &BaresipService::onLost);
}

BaresipService::~BaresipService()
{
    socket_.beginClose();
}

std::unique_ptr<ServiceProvider> BaresipService::make(const BaresipSetting &setting, QString *error)
{
    if (const auto refusal = setting.dumpsRefusal()) {
        *error = *refusal;
        return nullptr;
    }
    return std::make_unique<BaresipService>(setting, Timeouts());
}

int BaresipService::ownAudioSeconds(qint64 callDurationMs)
{
    return int(std::clamp<qint64>(callDurationMs / 1000 + 10, 30, 600));
}

bool BaresipService::isSafeDialString(const QString &number)
{
    return SettingGrammar::matchesWhole(
        R"([0-9+*#]+|sip:[A-Za-z0-9._+*#-]+@(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(?::[0-9]{1,5})?)",
        number);
}

bool BaresipService::canDialFrom(const QString &reginfo)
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

bool BaresipService::isPeerOf(const QString &dialled, const QString &peerUri)
{
    const auto [peerUser, peerHost] = userAndHost(peerUri);
    if (peerUser.isEmpty())
        return false;
    if (!dialled.startsWith(QLatin1String("sip:")))
        return peerUser == dialled; // a bare number takes the account's domain
    const auto [user, host] = userAndHost(dialled);
    return peerUser == user && peerHost == host;
}

bool BaresipService::isRingTimeout(const QString &reason)
{
    // What a far end or a phone system answers when nobody picks up in time: "408 Request
    // Timeout", "480 Temporarily Unavailable" (Asterisk's no-answer). baresip itself never
    // gives up on a ringing call it placed.
    static const QRegularExpression pattern(QStringLiteral(R"(^(408|480)(\s|$))"));
    return pattern.match(reason).hasMatch();
}

std::optional<MediaStats> BaresipService::audioStats(const QJsonObject &event)
{
    if (event.value(QLatin1String("param")).toString() != QLatin1String("audio"))
        return std::nullopt;
    const QJsonObject stats = event.value(QLatin1String("rtcp_stats")).toObject();
    const QJsonObject rx = stats.value(QLatin1String("rx")).toObject();
    const QJsonObject tx = stats.value(QLatin1String("tx")).toObject();
    MediaCounts counts;
    counts.received = rx.value(QLatin1String("sent")).toDouble();
    counts.lost = rx.value(QLatin1String("lost")).toDouble();
    counts.jitter = rx.value(QLatin1String("jit")).toDouble();
    counts.rtt = stats.value(QLatin1String("rtt")).toDouble();
    counts.unit = MediaCounts::Unit::Microseconds;
    if (counts.received <= 0 && counts.lost == 0 && counts.rtt <= 0
        && tx.value(QLatin1String("sent")).toDouble() <= 0)
        return std::nullopt;
    return counts.stats();
}

bool BaresipService::open()
{
    if (socket_.connectTo(host_, port_, timeouts_.connectMs))
        return true;
    qWarning("tessaline: cannot reach baresip's control port at %s: %s",
             qPrintable(SettingGrammar::hostPortText(host_, port_)),
             qPrintable(oneLine(socket_.errorString())));
    return false;
}

bool BaresipService::login()
{
    // A registering account may still be on its way: ask again until it is OK or time is up.
    const QDeadlineTimer deadline(timeouts_.loginMs);
    while (socket_.isConnected() && !deadline.hasExpired()) {
        const QString token = send(QStringLiteral("reginfo"));
        const auto response = waitForResponse(token, static_cast<int>(deadline.remainingTime()));
        if (!response)
            return false;
        const QString reginfo = response->value(QLatin1String("data")).toString();
        if (response->value(QLatin1String("ok")).toBool() && canDialFrom(reginfo)) {
            writeOwnAudio();
            return true;
        }
        // Only a registration on its way is worth waiting for; no agent at all will not change.
        if (!reginfo.contains(QLatin1String("zzz")) && !reginfo.contains(QLatin1String("ERR")))
            return false;
        socket_.waitUntil(
            [] { return false; },
            static_cast<int>(std::min<qint64>(timeouts_.loginPollMs, deadline.remainingTime())));
    }
    return false;
}

void BaresipService::dial(CallId id, const QString &number)
{
    if (!isSafeDialString(number)) {
        emit callFinished(id, QStringLiteral("Invalid number"));
        return;
    }
    // A dial whose call never showed an id must not be remembered for ever.
    if (awaitingId_.size() >= kMaxAwaiting)
        awaitingId_.pop_front();
    Dial placing;
    placing.call = id;
    placing.number = number;
    if (dumps_) {
        // Two calls of ours at once may start their dumps within the same second, under one
        // name: neither call's dump can then be told apart.
        placing.dumpsBefore = dumps_->names();
        placing.crowded = !calls_.isEmpty() || !awaitingId_.empty();
        for (Placed &placed : calls_)
            placed.crowded = true;
        for (Dial &waiting : awaitingId_)
            waiting.crowded = true;
    }
    placing.token = send(QStringLiteral("dial"), number);
    awaitingId_.push_back(placing);
    emit callStateChanged(id, CallPhase::Dialling);
}

void BaresipService::hangup(CallId id)
{
    for (auto it = calls_.cbegin(); it != calls_.cend(); ++it) {
        if (it->call == id) {
            endCall(it.key());
            return;
        }
    }
    // Not placed yet, as far as we can tell: end it when its id shows. Its end is reported
    // when baresip reports it (or refuses the dial), as for any other call.
    for (Dial &waiting : awaitingId_) {
        if (waiting.call == id) {
            waiting.dropWanted = true;
            return;
        }
    }
}

void BaresipService::logout()
{
    // Hang-ups still on their way (a check of the current call, a drop waiting for its id)
    // finish before the connection goes, within a bound.
    socket_.waitUntil(
        [this] {
            return hangupChecks_.isEmpty()
                   && std::none_of(awaitingId_.cbegin(), awaitingId_.cend(), [](const Dial &d) {
                          return d.dropWanted;
                      });
        },
        timeouts_.settleMs);
    socket_.flush(timeouts_.settleMs);
}

void BaresipService::close()
{
    socket_.close();
}

void BaresipService::expectCallDuration(qint64 ms)
{
    callDurationMs_ = ms;
    if (ownAudioSeconds_ > 0 && ownAudioSeconds(ms) > ownAudioSeconds_)
        writeOwnAudio();
}

// The probe and the quiet, written at login and again when a longer call duration needs longer
// ones; a folder we cannot write to leaves the probe off.
void BaresipService::writeOwnAudio()
{
    if (!dumps_ || !probe_)
        return;
    const int seconds = ownAudioSeconds(callDurationMs_);
    QString error;
    if (dumps_->writeOwnAudio(seconds, &error)) {
        ownAudioSeconds_ = seconds;
        return;
    }
    qWarning("tessaline: %s; the voice probe stays off", qPrintable(error));
    probe_ = false;
}

double BaresipService::now() const
{
    return double(clock_.nsecsElapsed()) / 1e6;
}

QByteArray BaresipService::frame(const QString &command, const QString &params, QString *token)
{
    const QString prefix = command == QLatin1String("dial")       ? kDialPrefix
                           : command == QLatin1String("callfind") ? kFindPrefix
                                                                  : QStringLiteral("t");
    *token = prefix + QString::number(++nextToken_);
    QJsonObject message{{QStringLiteral("command"), command}, {QStringLiteral("token"), *token}};
    if (!params.isEmpty())
        message.insert(QStringLiteral("params"), params);
    const QByteArray json = QJsonDocument(message).toJson(QJsonDocument::Compact);
    qCDebug(lcCti).noquote() << "baresip <" << QString::fromUtf8(json);
    return QByteArray::fromStdString(NetstringDecoder::encode(json.toStdString()));
}

QString BaresipService::send(const QString &command, const QString &params)
{
    QString token;
    socket_.write(frame(command, params, &token));
    return token;
}

// baresip's hangup takes no call id and ends the current call. So first ask whether our call
// is still there (callfind makes it current); only then, make it current again and hang up in
// one write, which baresip runs without anything in between.
void BaresipService::endCall(const QString &callId)
{
    hangupChecks_.insert(send(QStringLiteral("callfind"), callId), callId);
}

std::optional<QJsonObject> BaresipService::waitForResponse(const QString &token, int timeoutMs)
{
    awaitedToken_ = token;
    awaitedResponse_.reset();
    socket_.waitUntil([this] { return awaitedResponse_.has_value(); }, timeoutMs);
    awaitedToken_.clear();
    return std::exchange(awaitedResponse_, std::nullopt);
}

void BaresipService::onReceived(const QByteArray &bytes)
{
    decodeReceived<std::string>(
        socket_,
        decoder_,
        bytes,
        QStringLiteral("Malformed data from baresip"),
        [this](NetstringDecoder::Result, const std::string &payload) {
            qCDebug(lcCti).noquote() << "baresip >" << QString::fromStdString(payload);
            const QJsonDocument document
                = QJsonDocument::fromJson(QByteArray::fromStdString(payload));
            if (document.isObject()) // anything else is not ours to understand
                handle(document.object());
        });
}

void BaresipService::handle(const QJsonObject &message)
{
    if (message.value(QLatin1String("response")).toBool()) {
        handleResponse(message);
        return;
    }
    if (!message.value(QLatin1String("event")).toBool())
        return;
    const QString type = message.value(QLatin1String("type")).toString();
    if (type == QLatin1String("SHUTDOWN") || type == QLatin1String("EXIT"))
        socket_.giveUp(QStringLiteral("baresip is shutting down"));
    else if (type.startsWith(QLatin1String("CALL_")))
        handleCallEvent(message);
}

void BaresipService::handleResponse(const QJsonObject &response)
{
    const QString token = response.value(QLatin1String("token")).toString();
    if (!awaitedToken_.isEmpty() && token == awaitedToken_) {
        awaitedResponse_ = response;
        return;
    }
    const bool ok = response.value(QLatin1String("ok")).toBool();
    const QString data = response.value(QLatin1String("data")).toString();
    if (const auto call = probeSwitches_.constFind(token); call != probeSwitches_.cend()) {
        // baresip answers ok even when it could not switch; only its words after the first
        // line, which repeats the path, tell.
        const auto placed = calls_.find(call.value());
        const bool switched = ok && !data.section(QLatin1Char('\n'), 1).contains(u"failed");
        if (switched && placed != calls_.end())
            placed->probeAt = now();
        else if (placed != calls_.end())
            qWarning("tessaline: baresip did not switch its audio source to the probe: %s",
                     qPrintable(oneLine(data)));
        probeSwitches_.erase(call);
        return;
    }
    if (const auto check = hangupChecks_.constFind(token); check != hangupChecks_.cend()) {
        const QString &callId = check.value();
        // ok is true also for "call not found": only the text says the call is there.
        if (ok && data.contains(QLatin1String("setting current call: ") + callId)) {
            QString ignored;
            QByteArray both = frame(QStringLiteral("callfind"), callId, &ignored);
            both += frame(QStringLiteral("hangup"), QString(), &ignored);
            socket_.write(both);
        }
        hangupChecks_.erase(check);
        return;
    }
    if (!token.startsWith(kDialPrefix))
        return;
    const auto it = std::find_if(
        awaitingId_.begin(), awaitingId_.end(), [&](const Dial &d) { return d.token == token; });
    if (it == awaitingId_.end())
        return;
    if (ok) {
        it->accepted = true;
        return;
    }
    // A refused dial never shows a call id: it fails here.
    const CallId id = it->call;
    awaitingId_.erase(it);
    emit callFinished(id, data.trimmed());
}

void BaresipService::handleCallEvent(const QJsonObject &event)
{
    const QString callId = event.value(QLatin1String("id")).toString();
    if (callId.isEmpty())
        return;
    std::optional<CallId> id;
    if (const auto known = calls_.constFind(callId); known != calls_.cend())
        id = known->call;
    else
        id = bind(callId, event);
    if (!id)
        return;
    const QString type = event.value(QLatin1String("type")).toString();
    if (type == QLatin1String("CALL_RINGING") || type == QLatin1String("CALL_PROGRESS")) {
        advance(callId, CallPhase::Ringing);
    } else if (type == QLatin1String("CALL_ESTABLISHED")) {
        onAnswered(callId);
    } else if (type == QLatin1String("CALL_RTPESTAB")) {
        if (event.value(QLatin1String("param")).toString() != QLatin1String("audio"))
            return;
        Placed &placed = calls_[callId];
        if (!placed.packetAt)
            placed.packetAt = now();
        emit audioArrived(*id);
    } else if (type == QLatin1String("CALL_RTCP")) {
        if (const auto stats = audioStats(event))
            emit mediaReported(*id, *stats);
    } else if (type == QLatin1String("CALL_CLOSED")) {
        onClosed(callId, event.value(QLatin1String("param")).toString());
    }
}

// With the probe on, the answered call's audio source becomes the probe. baresip switches the
// current call's source, so ours is made current first, in the same write.
void BaresipService::onAnswered(const QString &callId)
{
    const bool first = calls_.value(callId).phase < CallPhase::Connected;
    advance(callId, CallPhase::Connected);
    // Looked up again: the report above may have led the control to act on its calls.
    const auto placed = calls_.find(callId);
    if (!first || placed == calls_.end())
        return;
    placed->answeredAt = now();
    claimDump(*placed);
    if (!probe_)
        return;
    QString token;
    QByteArray both = frame(QStringLiteral("callfind"), callId, &token);
    both += frame(QStringLiteral("ausrc"), QStringLiteral("aufile,") + dumps_->probePath(), &token);
    probeSwitches_.insert(token, callId);
    placed->probing = true;
    socket_.write(both);
}

// What the call's dumps say is told before its end; the dumps go with it. baresip's source
// stays what it was last switched to, for every call after, so it goes quiet again: the next
// call must not send the probe before its own answer.
void BaresipService::onClosed(const QString &callId, const QString &reason)
{
    Placed placed = calls_.take(callId);
    hangupChecks_.removeIf([&](const auto &check) { return check.value() == callId; });
    probeSwitches_.removeIf([&](const auto &call) { return call.value() == callId; });
    claimDump(placed);
    reportVoice(placed);
    if (!placed.dump.isEmpty())
        dumps_->remove(placed.dump);
    if (placed.probing)
        send(QStringLiteral("ausrc"), QStringLiteral("aufile,") + dumps_->quietPath());
    emit callFinished(
        placed.call, reason, isRingTimeout(reason) ? CallEnd::NotAnswered : CallEnd::Ended);
}

// A call's dumps are the one pair that appeared since its dial, when no other call of ours
// was there meanwhile; otherwise they cannot be told apart, and are left alone.
void BaresipService::claimDump(Placed &placed) const
{
    if (dumps_ && !placed.crowded && placed.dump.isEmpty())
        placed.dump = dumps_->newName(placed.dumpsBefore);
}

// A dump claimed before another call of ours came may hold that call's audio too, should both
// have started within the same second: it is deleted, unread.
void BaresipService::reportVoice(const Placed &placed)
{
    if (placed.dump.isEmpty() || placed.crowded || !placed.answeredAt)
        return;
    const auto received = dumps_->received(placed.dump);
    if (!received)
        return;
    const auto fromAnswer = [&](std::optional<double> at) {
        return at ? std::optional(*at - *placed.answeredAt) : std::nullopt;
    };
    const auto sent = dumps_->sent(placed.dump);
    const BaresipDumps::Times times{fromAnswer(placed.packetAt), fromAnswer(placed.probeAt)};
    qCDebug(lcCti).noquote() << "baresip dump" << placed.dump << "first packet"
                             << times.packetMs.value_or(-1) << "ms after the answer, probe"
                             << times.probeMs.value_or(-1) << "ms, received"
                             << received->samples.size() << "samples, sent"
                             << (sent ? sent->samples.size() : 0);
    emit voiceReported(placed.call, BaresipDumps::check(*received, sent, times));
}

// A call id seen for the first time belongs to a dial only when it is outgoing, to the address
// that dial asked for, and baresip has accepted the dial: then it is the oldest such dial's.
std::optional<ServiceProvider::CallId> BaresipService::bind(const QString &callId,
                                                            const QJsonObject &event)
{
    if (seenIds_.contains(callId))
        return std::nullopt;
    remember(callId);
    if (event.value(QLatin1String("direction")).toString() != QLatin1String("outgoing"))
        return std::nullopt;
    const QString peer = event.value(QLatin1String("peeruri")).toString();
    const auto it = std::find_if(awaitingId_.begin(), awaitingId_.end(), [&](const Dial &d) {
        return d.accepted && isPeerOf(d.number, peer);
    });
    if (it == awaitingId_.end())
        return std::nullopt;
    const Dial dial = *it;
    awaitingId_.erase(it);
    Placed placed;
    placed.call = dial.call;
    placed.dumpsBefore = dial.dumpsBefore;
    placed.crowded = dial.crowded;
    calls_.insert(callId, placed);
    if (dial.dropWanted)
        endCall(callId);
    return dial.call;
}

// baresip may send CALL_PROGRESS and CALL_RINGING both: the phase is told once.
void BaresipService::advance(const QString &callId, CallPhase phase)
{
    if (const auto call = calls_.find(callId); call != calls_.end())
        reportPhase(call->call, call->phase, phase);
}

// The calls went with the connection: nothing more is said of them.
void BaresipService::onLost(const QString &reason)
{
    calls_.clear();
    awaitingId_.clear();
    hangupChecks_.clear();
    probeSwitches_.clear();
    emit serviceLost(reason);
}

void BaresipService::remember(const QString &callId)
{
    seenIds_.insert(callId);
    seenOrder_.push_back(callId);
    if (static_cast<qsizetype>(seenOrder_.size()) > kMaxSeenIds) {
        seenIds_.remove(seenOrder_.front());
        seenOrder_.pop_front();
    }
}
