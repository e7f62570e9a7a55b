#include "ami_service.h"
#include "cti_logging.h"
#include "decode_received.h"
#include "media_counts.h"
#include "setting_grammar.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

// Our Hangup's ActionID is the call's ChannelId with this after it.
constexpr std::string_view kHangupSuffix = "-hangup";
// And our read of its media statistics, this.
constexpr std::string_view kMediaSuffix = "-media";
// Our watch on the far end's sound (TALK_DETECT), the probe's detector (TONE_DETECT) and our
// read of how often it heard the probe come back.
constexpr std::string_view kSoundSuffix = "-sound";
constexpr std::string_view kProbeSuffix = "-probe";
constexpr std::string_view kEchoSuffix = "-echo";

std::string toStd(const QString &text)
{
    return text.toUtf8().toStdString();
}

// One message on one line for the trace; the secret is never written out.
QString traceText(const std::vector<AmiDecoder::Header> &headers)
{
    QStringList parts;
    for (const auto &[key, value] : headers) {
        const bool secret
            = QString::fromStdString(key).compare(QLatin1String("Secret"), Qt::CaseInsensitive)
              == 0;
        parts << QString::fromStdString(key) + QStringLiteral(": ")
                     + (secret ? QStringLiteral("(not shown)") : QString::fromStdString(value));
    }
    return parts.join(QStringLiteral(" | "));
}

QString reasonText(const std::string *reason)
{
    // Originate's own reasons: the control frame that ended the attempt.
    const QString code = reason ? QString::fromStdString(*reason) : QString();
    if (code == QLatin1String("0"))
        return QStringLiteral("Failed");
    if (code == QLatin1String("1"))
        return QStringLiteral("Hung up");
    if (code == QLatin1String("3"))
        return QStringLiteral("No answer");
    if (code == QLatin1String("5"))
        return QStringLiteral("Busy");
    if (code == QLatin1String("8"))
        return QStringLiteral("Congestion");
    return QStringLiteral("Originate failed (reason %1)").arg(code);
}

} // namespace

bool AmiService::isSafeNumber(const QString &number)
{
    return SettingGrammar::matchesWhole(R"(\+?[0-9*#]+)", number);
}

qint64 AmiService::holdSecondsFor(qint64 callDurationMs)
{
    if (callDurationMs <= 0)
        return kUnknownHoldSeconds;
    // Twice the call duration, in whole seconds rounded up.
    return std::max<qint64>(kMinHoldSeconds, (2 * callDurationMs + 999) / 1000);
}

std::optional<MediaStats> AmiService::rtcpStats(const QString &value)
{
    QHash<QString, double> fields;
    for (const QString &pair : value.split(QLatin1Char(';'))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        bool ok = false;
        const double figure = pair.mid(equals + 1).toDouble(&ok);
        if (equals > 0 && ok && std::isfinite(figure))
            fields.insert(pair.left(equals), figure);
    }
    const auto received = fields.constFind(QStringLiteral("rxcount"));
    if (received == fields.cend() || received.value() < 0)
        return std::nullopt;
    MediaCounts counts;
    counts.received = received.value();
    counts.lost = fields.value(QStringLiteral("lp"), 0);
    // Asterisk prints a negative loss (duplicates) as an unsigned number.
    if (counts.lost >= 2147483648.0)
        counts.lost = 0;
    if (const auto jitter = fields.constFind(QStringLiteral("rxjitter")); jitter != fields.cend())
        counts.jitter = jitter.value();
    counts.rtt = fields.value(QStringLiteral("rtt"), 0);
    counts.unit = MediaCounts::Unit::Seconds;
    return counts.stats();
}

std::unique_ptr<ServiceProvider> AmiService::make(const AmiSetting &setting, QString *error)
{
    const auto secret = AmiSetting::readSecret(setting.secretFile, error);
    if (!secret)
        return nullptr;
    return std::make_unique<AmiService>(setting, *secret);
}

AmiService::AmiService(const AmiSetting &options, const QByteArray &secret)
    : AmiService(options, secret, Timeouts())
{
}

AmiService::AmiService(const AmiSetting &options,
                       const QByteArray &secret,
                       const Timeouts &timeouts)
    : options_(options)
    , secret_(secret)
    , timeouts_(timeouts)
{
    connect(&socket_, &ControlSocket::received, this, &AmiService::onReceived);
    connect(&socket_, &ControlSocket::lost, this, &AmiService::onLost);
    clock_.start();
}

AmiService::~AmiService()
{
    socket_.beginClose();
}

bool AmiService::open()
{
    // Our ids share the system with every other manager client's and every phone's.
    prefix_ = "tessaline-"
              + QStringLiteral("%1")
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                    .toStdString();
    const QString address = SettingGrammar::hostPortText(options_.host, options_.port);
    const QDeadlineTimer deadline(timeouts_.connectMs);
    if (!socket_.connectTo(
            options_.host, options_.port, static_cast<int>(deadline.remainingTime()))) {
        qWarning("tessaline: cannot reach the Asterisk Manager Interface at %s: %s",
                 qPrintable(address),
                 qPrintable(oneLine(socket_.errorString())));
        return false;
    }
    const bool greeted = socket_.waitUntil([this] { return bannerSeen_; },
                                           static_cast<int>(deadline.remainingTime()));
    if (greeted && decoder_.banner().starts_with("Asterisk Call Manager/"))
        return true;
    if (greeted)
        qWarning("tessaline: %s is no Asterisk Manager Interface: it did not greet as one",
                 qPrintable(address));
    else
        qWarning("tessaline: the Asterisk Manager Interface at %s did not greet within %d ms",
                 qPrintable(address),
                 timeouts_.connectMs);
    socket_.close();
    return false;
}

bool AmiService::login()
{
    if (!socket_.isConnected())
        return false;
    loginAnswered_ = false;
    loginAccepted_ = false;
    send({{"Action", "Login"},
          {"ActionID", prefix_ + "-login"},
          {"Username", toStd(options_.user)},
          {"Secret", secret_.toStdString()},
          {"Events", "call"}});
    socket_.waitUntil([this] { return loginAnswered_; }, timeouts_.loginMs);
    loggedIn_ = loginAccepted_;
    // Asterisk closes the connection after a refusal; closing it first here means nothing
    // about it can come later and pass for a lost service.
    if (!loggedIn_)
        socket_.close();
    return loggedIn_;
}

void AmiService::dial(CallId id, const QString &number)
{
    if (!isSafeNumber(number)) {
        emit callFinished(id, QStringLiteral("Invalid number"));
        return;
    }
    Call call;
    call.id = id;
    // All of one length: Asterisk takes an id that begins another channel's Uniqueid for
    // that channel when it checks a new id, and would refuse "...-3" while "...-30" is up.
    call.channelId
        = prefix_ + "-"
          + QStringLiteral("%1").arg(++nextAction_, 10, 10, QLatin1Char('0')).toStdString();
    QString channel = options_.channel;
    channel.replace(AmiSetting::kNumber, number);
    std::vector<AmiDecoder::Header> originate{
        {"Action", "Originate"},
        {"ActionID", call.channelId},
        {"ChannelId", call.channelId},
        {"Channel", toStd(channel)},
        {"Timeout", std::to_string(options_.ringSeconds * 1000)},
        {"Async", "true"},
    };
    const qint64 holdSeconds
        = options_.holdSeconds > 0 ? options_.holdSeconds : holdSecondsFor(callDurationMs_);
    if (options_.probe) {
        // Milliwatt plays until the call ends: the channel's absolute timeout, counted from
        // its making, bounds it as Wait would, by the ring and then the hold.
        originate.emplace_back("Application", "Milliwatt");
        originate.emplace_back(
            "Variable", "TIMEOUT(absolute)=" + std::to_string(options_.ringSeconds + holdSeconds));
    } else if (options_.holdContext.isEmpty()) {
        originate.emplace_back("Application", "Wait");
        originate.emplace_back("Data", std::to_string(holdSeconds));
    } else {
        originate.emplace_back("Context", toStd(options_.holdContext));
        originate.emplace_back("Exten", toStd(options_.holdExten));
        originate.emplace_back("Priority", "1");
    }
    if (!send(originate)) {
        emit callFinished(id, QStringLiteral("Invalid number"));
        return;
    }
    calls_.push_back(call);
    emit callStateChanged(id, CallPhase::Dialling);
}

void AmiService::hangup(CallId id)
{
    const auto call
        = std::find_if(calls_.begin(), calls_.end(), [id](const Call &c) { return c.id == id; });
    if (call == calls_.end() || call->dropWanted)
        return;
    call->dropWanted = true;
    // Until the channel exists there is nothing to hang up: its first event carries it out.
    if (call->channelSeen)
        sendHangup(*call);
}

void AmiService::logout()
{
    if (!loggedIn_)
        return;
    // Every call that may exist is hung up before the connection goes, even one whose channel
    // has not shown yet: Asterisk may be stalled with our Originate still unread. Then the
    // logout waits, within its bound, for Asterisk to confirm each end.
    for (Call &call : calls_) {
        call.dropWanted = true;
        if (call.hangup == HangupAction::NotSent || call.hangup == HangupAction::Refused)
            sendHangup(call);
    }
    socket_.waitUntil([this] { return calls_.empty(); }, timeouts_.drainMs);
    reportCallsLeft("at logout");
    // Asterisk answers the logoff by closing the connection: that is no lost service.
    socket_.beginClose();
    loggedIn_ = false;
    send({{"Action", "Logoff"}, {"ActionID", prefix_ + "-logoff"}});
    socket_.flush(1000);
}

void AmiService::close()
{
    socket_.close();
}

void AmiService::expectCallDuration(qint64 ms)
{
    callDurationMs_ = ms;
}

bool AmiService::send(const std::vector<AmiDecoder::Header> &headers)
{
    const std::optional<std::string> bytes = AmiDecoder::encode(headers);
    if (!bytes)
        return false;
    // After a lost or closed connection there is no one to tell.
    if (!socket_.isConnected())
        return true;
    if (lcCti().isDebugEnabled())
        qCDebug(lcCti).noquote() << "ami <" << traceText(headers);
    socket_.write(QByteArray::fromStdString(*bytes));
    return true;
}

void AmiService::onReceived(const QByteArray &bytes)
{
    decodeReceived<AmiDecoder::Message>(
        socket_,
        decoder_,
        bytes,
        QStringLiteral("Malformed data from Asterisk"),
        [this](AmiDecoder::Result result, const AmiDecoder::Message &message) {
            if (result == AmiDecoder::Result::Banner) {
                bannerSeen_ = true;
                return;
            }
            if (lcCti().isDebugEnabled())
                qCDebug(lcCti).noquote() << "ami >" << traceText(message.headers);
            handle(message);
        });
}

void AmiService::handle(const AmiDecoder::Message &message)
{
    if (const std::string *event = message.value("Event"))
        handleEvent(*event, message);
    else if (message.value("Response"))
        handleResponse(message);
}

void AmiService::handleEvent(const std::string &event, const AmiDecoder::Message &message)
{
    if (event == "Shutdown") {
        socket_.giveUp(QStringLiteral("Asterisk is shutting down"));
        return;
    }
    if (event == "ChannelTalkingStart") {
        heardSound(message);
        return;
    }
    if (event == "OriginateResponse") {
        Call *call = find(message.value("ActionID"));
        if (!call)
            return;
        const std::string *response = message.value("Response");
        const std::string *reason = message.value("Reason");
        if (response && *response == "Success") {
            channelSeen(*call); // answered, so its channel is there
            answered(*call, message);
        } else if (!call->channelSeen) {
            finish(*call,
                   reasonText(reason),
                   reason && *reason == "3" ? CallEnd::NotAnswered : CallEnd::Ended);
        }
        // A channel that was made always ends with its own Hangup, which says why.
        return;
    }
    noteMediaLeg(message);
    // Only our own channel: a Local channel's far half and whatever it dials have Uniqueids
    // of their own, and every other call on the system is none of our business.
    Call *call = find(message.value("Uniqueid"));
    if (!call)
        return;
    if (event != "Hangup")
        channelSeen(*call);
    if (event == "Newstate") {
        const std::string *state = message.value("ChannelState");
        if (state && *state == "5")
            reportPhase(call->id, call->phase, CallPhase::Ringing);
        else if (state && *state == "6")
            answered(*call, message);
    } else if (event == "Hangup") {
        const std::string *text = message.value("Cause-txt");
        const std::string *cause = message.value("Cause");
        // Cause 19, "User alerting, no answer": the ring timed out.
        finish(*call,
               text && !text->empty()
                   ? QString::fromStdString(*text)
                   : QStringLiteral("Cause %1")
                         .arg(cause ? QString::fromStdString(*cause) : QStringLiteral("?")),
               cause && *cause == "19" ? CallEnd::NotAnswered : CallEnd::Ended);
    }
}

void AmiService::handleResponse(const AmiDecoder::Message &message)
{
    const std::string *actionId = message.value("ActionID");
    if (!actionId)
        return;
    const std::string &response = *message.value("Response");
    if (*actionId == prefix_ + "-login") {
        loginAnswered_ = true;
        loginAccepted_ = response == "Success";
        return;
    }
    if (actionId->ends_with(kMediaSuffix)) {
        const std::string channelId = actionId->substr(0, actionId->size() - kMediaSuffix.size());
        if (const Call *call = find(&channelId); call && response == "Success")
            handleMediaResponse(*call, message);
        return;
    }
    if (actionId->ends_with(kSoundSuffix)) {
        const std::string channelId = actionId->substr(0, actionId->size() - kSoundSuffix.size());
        if (Call *call = find(&channelId))
            call->soundWatch = response == "Success" ? SoundWatch::On : SoundWatch::Refused;
        return;
    }
    if (actionId->ends_with(kEchoSuffix)) {
        const std::string channelId = actionId->substr(0, actionId->size() - kEchoSuffix.size());
        if (Call *call = find(&channelId); call && response == "Success")
            handleEchoResponse(*call, message);
        return;
    }
    // Nothing waits on the probe's detector: the read of its count says whether it ran.
    if (actionId->ends_with(kProbeSuffix))
        return;
    if (actionId->ends_with(kHangupSuffix)) {
        const std::string channelId = actionId->substr(0, actionId->size() - kHangupSuffix.size());
        if (Call *call = find(&channelId))
            handleHangupResponse(*call, response);
        return;
    }
    // Our Originate refused at once.
    Call *call = find(actionId);
    if (call && response == "Error") {
        const std::string *text = message.value("Message");
        finish(*call, text ? QString::fromStdString(*text) : QStringLiteral("Originate refused"));
    }
}

// The answer to a Hangup never ends the call: only the channel's own Hangup event does. A
// refusal sent before the channel showed may only mean that Asterisk had not made it yet.
void AmiService::handleHangupResponse(Call &call, const std::string &response)
{
    if (response != "Error") {
        call.hangup = HangupAction::Answered;
        return;
    }
    if (!call.hangupSentUnseen) {
        call.hangup = HangupAction::Refused;
        return;
    }
    call.hangup = HangupAction::NotSent;
    // Made since: hang it up now. Otherwise its first event does.
    if (call.channelSeen)
        sendHangup(call);
}

void AmiService::handleMediaResponse(const Call &call, const AmiDecoder::Message &message)
{
    const std::string *value = message.value("Value");
    if (!value)
        return;
    if (const auto stats = rtcpStats(QString::fromStdString(*value)))
        emit mediaReported(call.id, *stats);
}

// The audio of a call through a Local channel goes over what its far half dials, a channel
// that carries our ChannelId as its Linkedid; a call placed on a PJSIP channel carries it
// itself. Only PJSIP channels tell their RTP statistics; the first that shows is the one.
void AmiService::noteMediaLeg(const AmiDecoder::Message &message)
{
    const std::string *channel = message.value("Channel");
    const std::string *uniqueid = message.value("Uniqueid");
    if (!channel || !uniqueid || !channel->starts_with("PJSIP/"))
        return;
    Call *call = find(message.value("Linkedid"));
    if (!call)
        call = find(uniqueid);
    if (call && call->mediaLeg.empty()) {
        call->mediaLeg = *uniqueid;
        watchSound(*call);
    }
}

// The answer starts the probe (our hold application), and what the far end sends from then on
// is watched.
void AmiService::answered(Call &call, const AmiDecoder::Message &message)
{
    if (call.answeredAt)
        return;
    call.answeredAt = timeOf(message);
    watchSound(call);
    reportPhase(call.id, call.phase, CallPhase::Connected);
}

// Asterisk tells when sound above silence starts on the channel that carries the far end's
// audio once TALK_DETECT is set on it, and counts our probe's pitch in what it reads there
// once TONE_DETECT is; both are set on that channel alone, once it is known and answered.
void AmiService::watchSound(Call &call)
{
    if (!call.answeredAt || call.mediaLeg.empty() || call.soundWatch != SoundWatch::NotAsked)
        return;
    call.soundWatch = SoundWatch::Asked;
    send({{"Action", "Setvar"},
          {"ActionID", call.channelId + std::string(kSoundSuffix)},
          {"Channel", call.mediaLeg},
          {"Variable", "TALK_DETECT(set)"},
          {"Value", ""}});
    if (options_.probe)
        send({{"Action", "Setvar"},
              {"ActionID", call.channelId + std::string(kProbeSuffix)},
              {"Channel", call.mediaLeg},
              {"Variable",
               "TONE_DETECT(" + std::to_string(kProbeHertz) + "," + std::to_string(kProbeHeardMs)
                   + ",r)"},
              {"Value", ""}});
}

void AmiService::heardSound(const AmiDecoder::Message &message)
{
    const std::string *uniqueid = message.value("Uniqueid");
    if (!uniqueid || uniqueid->empty())
        return;
    const auto call = std::find_if(calls_.begin(), calls_.end(), [uniqueid](const Call &c) {
        return c.mediaLeg == *uniqueid;
    });
    if (call != calls_.end() && call->soundWatch != SoundWatch::NotAsked && !call->firstSound)
        call->firstSound = timeOf(message);
}

// How often the probe's detector heard our pitch come back: a count, or nothing when it never
// ran (Asterisk without TONE_DETECT, or a channel gone before it was set).
void AmiService::handleEchoResponse(Call &call, const AmiDecoder::Message &message)
{
    const std::string *value = message.value("Value");
    if (value && SettingGrammar::matchesWhole("[0-9]{1,9}", QString::fromStdString(*value)))
        call.probeHeard = std::stoi(*value) > 0;
}

// Nothing for a call never answered, or when Asterisk told nothing of its sound.
std::optional<VoiceCheck> AmiService::voiceCheck(const Call &call) const
{
    if (!call.answeredAt)
        return std::nullopt;
    VoiceCheck check;
    if (call.firstSound) {
        const EventTime &from = *call.answeredAt;
        const EventTime &to = *call.firstSound;
        const double ms = from.stampMs && to.stampMs
                              ? *to.stampMs - *from.stampMs
                              : static_cast<double>(to.localMs - from.localMs);
        check.voice = true;
        check.voiceMs = std::max(0.0, ms);
    } else if (call.soundWatch == SoundWatch::On) {
        check.voice = false;
    }
    if (call.probeHeard) {
        check.echo = *call.probeHeard;
        // The probe starts at the answer, so the first sound after it is its way back when
        // the far end sent nothing of its own before it: an echo test sends nothing else.
        if (*call.probeHeard)
            check.echoMs = check.voiceMs;
    }
    if (!check.voice && !check.echo)
        return std::nullopt;
    return check;
}

AmiService::EventTime AmiService::timeOf(const AmiDecoder::Message &message) const
{
    EventTime time;
    time.localMs = clock_.elapsed();
    if (const std::string *stamp = message.value("Timestamp")) {
        bool ok = false;
        const double seconds = QString::fromStdString(*stamp).toDouble(&ok);
        if (ok && std::isfinite(seconds) && seconds > 0)
            time.stampMs = seconds * 1000;
    }
    return time;
}

AmiService::Call *AmiService::find(const std::string *channelId)
{
    if (!channelId)
        return nullptr;
    const auto call = std::find_if(calls_.begin(), calls_.end(), [channelId](const Call &c) {
        return c.channelId == *channelId;
    });
    return call == calls_.end() ? nullptr : &*call;
}

void AmiService::channelSeen(Call &call)
{
    if (call.channelSeen)
        return;
    call.channelSeen = true;
    if (call.dropWanted && call.hangup == HangupAction::NotSent)
        sendHangup(call);
}

void AmiService::sendHangup(Call &call)
{
    if (call.hangup == HangupAction::Sent)
        return;
    call.hangup = HangupAction::Sent;
    call.hangupSentUnseen = !call.channelSeen;
    // The statistics of an answered call are read just before it ends, in the same write:
    // Asterisk runs one client's actions in order, so the Hangup waits for nothing but this
    // quick read, and goes out whether or not it is ever answered.
    if (call.phase == CallPhase::Connected && !call.mediaLeg.empty()) {
        send({{"Action", "Getvar"},
              {"ActionID", call.channelId + std::string(kMediaSuffix)},
              {"Channel", call.mediaLeg},
              {"Variable", "CHANNEL(rtcp,all)"}});
        if (options_.probe && call.soundWatch != SoundWatch::NotAsked)
            send({{"Action", "Getvar"},
                  {"ActionID", call.channelId + std::string(kEchoSuffix)},
                  {"Channel", call.mediaLeg},
                  {"Variable", "TONE_DETECT(rx)"}});
    }
    // By our own Uniqueid: exact, ours, and never read as the pattern a Channel starting with
    // '/' would be. Cause 16 is a normal clearing, on the SIP side and in Asterisk's records;
    // without it Asterisk says "Unknown".
    send({{"Action", "Hangup"},
          {"ActionID", call.channelId + std::string(kHangupSuffix)},
          {"Channel", call.channelId},
          {"Cause", "16"}});
}

void AmiService::finish(const Call &call, const QString &reason, CallEnd end)
{
    const CallId id = call.id;
    const std::string channelId = call.channelId;
    const std::optional<VoiceCheck> check = voiceCheck(call);
    std::erase_if(calls_, [&](const Call &c) { return c.channelId == channelId; });
    if (check)
        emit voiceReported(id, *check);
    emit callFinished(id, reason, end);
}

// Calls Asterisk has not confirmed ended when we can no longer hang them up are never left
// without a word: each is named, with how long Asterisk may keep it up.
void AmiService::reportCallsLeft(const char *when) const
{
    if (calls_.empty())
        return;
    QStringList ids;
    for (const Call &call : calls_)
        ids << QString::fromStdString(call.channelId);
    constexpr qsizetype kNamed = 5;
    QString named = QStringList(ids.mid(0, kNamed)).join(QStringLiteral(", "));
    if (ids.size() > kNamed)
        named += QStringLiteral(" and %1 more").arg(ids.size() - kNamed);
    const QString held = options_.holdContext.isEmpty()
                             ? QStringLiteral("%1 s once answered")
                                   .arg(options_.holdSeconds > 0 ? options_.holdSeconds
                                                                 : holdSecondsFor(callDurationMs_))
                             : QStringLiteral("as long as %1@%2 keeps it once answered")
                                   .arg(options_.holdExten, options_.holdContext);
    qWarning("tessaline: Asterisk did not confirm the end of %lld call(s) of ours %s (ChannelId "
             "%s); each may stay up for at most %d s ringing and %s",
             static_cast<long long>(ids.size()),
             when,
             qPrintable(named),
             options_.ringSeconds,
             qPrintable(held));
}

void AmiService::onLost(const QString &reason)
{
    reportCallsLeft("when the connection was lost");
    calls_.clear();
    emit serviceLost(reason);
}
