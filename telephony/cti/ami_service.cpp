#include "telephony/cti/ami_service.h"
#include "telephony/cti/baresip_service.h"
#include "telephony/cti/cti_logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr qint64 kMaxSecretBytes = 1024;
const QString kNumber = QStringLiteral("NUMBER");
// Our Hangup's ActionID is the call's ChannelId with this after it.
constexpr std::string_view kHangupSuffix = "-hangup";

// Anchored with \A and \z: '$' would also match before a final line feed.
bool matches(const char *pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(text)
        .hasMatch();
}

bool isContext(const QString &text)
{
    return matches(R"([A-Za-z0-9_.-]{1,79})", text);
}

std::optional<int> seconds(const QString &text, int most)
{
    if (!matches("[0-9]{1,6}", text))
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > most)
        return std::nullopt;
    return value;
}

const char *fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "of another kind";
}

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

std::optional<AmiService::Options> AmiService::parseSetting(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char(';'));
    const QString &address = parts.front();
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    const auto hostPort = at < 0 ? std::nullopt : BaresipService::parseAddress(address.mid(at + 1));
    if (at < 0 || !hostPort || !matches("[A-Za-z0-9_.-]{1,80}", address.left(at))) {
        *error = QStringLiteral("ami needs USER@HOST:PORT, not '%1'").arg(address);
        return std::nullopt;
    }
    Options options;
    options.user = address.left(at);
    options.host = hostPort->first;
    options.port = hostPort->second;
    options.secretFile = QDir::homePath() + QStringLiteral("/.config/tessaline/ami-secret");
    QString context = QStringLiteral("default");

    QStringList seen;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf(QLatin1Char('='));
        const QString key = parts[i].left(equals);
        const QString value = parts[i].mid(equals + 1);
        if (equals < 0 || value.isEmpty()) {
            *error = QStringLiteral("ami parameter '%1' needs key=value").arg(parts[i]);
            return std::nullopt;
        }
        if (seen.contains(key)) {
            *error = QStringLiteral("ami parameter '%1' is given twice").arg(key);
            return std::nullopt;
        }
        seen << key;
        if (key == QLatin1String("context")) {
            if (!isContext(value)) {
                *error = QStringLiteral("ami context '%1' is not a plain dialplan context name")
                             .arg(value);
                return std::nullopt;
            }
            context = value;
        } else if (key == QLatin1String("channel")) {
            if (!matches(R"([A-Za-z][A-Za-z0-9_]*/[A-Za-z0-9_.:/@+-]*)", value)
                || !value.contains(kNumber)) {
                *error = QStringLiteral("ami channel '%1' must look like TECH/...NUMBER..., in "
                                        "letters, digits and _ . : / @ + -")
                             .arg(value);
                return std::nullopt;
            }
            options.channel = value;
        } else if (key == QLatin1String("hold")) {
            const qsizetype hash = value.indexOf(QLatin1Char('@'));
            if (const auto wait = seconds(value, 86400)) {
                options.holdSeconds = *wait;
            } else if (hash > 0 && matches(R"([A-Za-z0-9_*#+.-]{1,80})", value.left(hash))
                       && isContext(value.mid(hash + 1))) {
                options.holdExten = value.left(hash);
                options.holdContext = value.mid(hash + 1);
            } else {
                *error = QStringLiteral("ami hold '%1' must be SECONDS (1 to 86400) or "
                                        "EXTEN@CONTEXT")
                             .arg(value);
                return std::nullopt;
            }
        } else if (key == QLatin1String("ring")) {
            const auto ring = seconds(value, 3600);
            if (!ring) {
                *error = QStringLiteral("ami ring '%1' must be SECONDS (1 to 3600)").arg(value);
                return std::nullopt;
            }
            options.ringSeconds = *ring;
        } else if (key == QLatin1String("secret")) {
            options.secretFile
                = value.startsWith(QLatin1String("~/")) ? QDir::homePath() + value.mid(1) : value;
        } else {
            *error = QStringLiteral("unknown ami parameter '%1' (known: context, channel, hold, "
                                    "ring, secret)")
                         .arg(key);
            return std::nullopt;
        }
    }
    if (seen.contains(QLatin1String("context")) && seen.contains(QLatin1String("channel"))) {
        *error = QStringLiteral("ami takes context or channel, not both");
        return std::nullopt;
    }
    if (options.channel.isEmpty())
        options.channel = QStringLiteral("Local/%1@%2").arg(kNumber, context);
    return options;
}

std::optional<QByteArray> AmiService::readSecret(const QString &path, QString *error)
{
    // Every refusal names the file and never what it holds. The kind of file is checked
    // before it is opened, and it is opened without blocking: opening a named pipe would
    // otherwise wait for a writer, for good, before any window is up.
    const QByteArray name = QFile::encodeName(path);
    const auto unreadable = [&] {
        *error = QStringLiteral("cannot read the AMI secret file '%1': %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    };
    const auto notRegular = [&](mode_t mode) {
        *error = QStringLiteral("the AMI secret file '%1' is %2, not a regular file")
                     .arg(path, QLatin1String(fileKind(mode)));
        return std::nullopt;
    };
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return unreadable();
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return unreadable();
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // What was opened is checked again: the name may have been given to another file since.
    if (::fstat(descriptor, &status) != 0)
        return unreadable();
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("the AMI secret file '%1' is open to group or others; it must "
                                "be its owner's alone (chmod 600)")
                     .arg(path);
        return std::nullopt;
    }
    QByteArray secret = file.read(kMaxSecretBytes + 1);
    if (secret.size() > kMaxSecretBytes) {
        *error = QStringLiteral("the AMI secret file '%1' is too long").arg(path);
        return std::nullopt;
    }
    if (secret.endsWith('\n'))
        secret.chop(1);
    if (secret.endsWith('\r'))
        secret.chop(1);
    if (secret.isEmpty() || secret.contains('\n') || secret.contains('\r')
        || secret.contains('\0')) {
        *error
            = QStringLiteral("the AMI secret file '%1' must hold the secret on one line").arg(path);
        return std::nullopt;
    }
    return secret;
}

bool AmiService::isSafeNumber(const QString &number)
{
    return matches(R"(\+?[0-9*#]+)", number);
}

qint64 AmiService::holdSecondsFor(qint64 callDurationMs)
{
    if (callDurationMs <= 0)
        return kUnknownHoldSeconds;
    // Twice the call duration, in whole seconds rounded up.
    return std::max<qint64>(kMinHoldSeconds, (2 * callDurationMs + 999) / 1000);
}

AmiService::AmiService(const Options &options, const QByteArray &secret)
    : AmiService(options, secret, Timeouts())
{
}

AmiService::AmiService(const Options &options, const QByteArray &secret, const Timeouts &timeouts)
    : options_(options)
    , secret_(secret)
    , timeouts_(timeouts)
{
    connect(&socket_, &ControlSocket::received, this, &AmiService::onReceived);
    connect(&socket_, &ControlSocket::lost, this, &AmiService::onLost);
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
    const QString address = BaresipService::addressText(options_.host, options_.port);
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
    channel.replace(kNumber, number);
    std::vector<AmiDecoder::Header> originate{
        {"Action", "Originate"},
        {"ActionID", call.channelId},
        {"ChannelId", call.channelId},
        {"Channel", toStd(channel)},
        {"Timeout", std::to_string(options_.ringSeconds * 1000)},
        {"Async", "true"},
    };
    if (options_.holdContext.isEmpty()) {
        originate.emplace_back("Application", "Wait");
        originate.emplace_back("Data",
                               std::to_string(options_.holdSeconds > 0
                                                  ? options_.holdSeconds
                                                  : holdSecondsFor(callDurationMs_)));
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
    decoder_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    AmiDecoder::Message message;
    // Once the service is lost, what it sent before going is no longer news.
    while (!lost_) {
        switch (decoder_.next(&message)) {
        case AmiDecoder::Result::NeedMore:
            return;
        case AmiDecoder::Result::Error:
            socket_.giveUp(QStringLiteral("Malformed data from Asterisk"));
            return;
        case AmiDecoder::Result::Banner:
            bannerSeen_ = true;
            break;
        case AmiDecoder::Result::Message:
            if (lcCti().isDebugEnabled())
                qCDebug(lcCti).noquote() << "ami >" << traceText(message.headers);
            handle(message);
            break;
        }
    }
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
    if (event == "OriginateResponse") {
        Call *call = find(message.value("ActionID"));
        if (!call)
            return;
        const std::string *response = message.value("Response");
        const std::string *reason = message.value("Reason");
        if (response && *response == "Success") {
            channelSeen(*call); // answered, so its channel is there
            advance(*call, CallPhase::Connected);
        } else if (!call->channelSeen) {
            finish(*call,
                   reasonText(reason),
                   reason && *reason == "3" ? CallEnd::NotAnswered : CallEnd::Ended);
        }
        // A channel that was made always ends with its own Hangup, which says why.
        return;
    }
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
            advance(*call, CallPhase::Ringing);
        else if (state && *state == "6")
            advance(*call, CallPhase::Connected);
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
    // By our own Uniqueid: exact, ours, and never read as the pattern a Channel starting with
    // '/' would be. Cause 16 is a normal clearing, on the SIP side and in Asterisk's records;
    // without it Asterisk says "Unknown".
    send({{"Action", "Hangup"},
          {"ActionID", call.channelId + std::string(kHangupSuffix)},
          {"Channel", call.channelId},
          {"Cause", "16"}});
}

void AmiService::advance(Call &call, CallPhase phase)
{
    if (phase <= call.phase)
        return;
    call.phase = phase;
    emit callStateChanged(call.id, phase);
}

void AmiService::finish(const Call &call, const QString &reason, CallEnd end)
{
    const CallId id = call.id;
    const std::string channelId = call.channelId;
    std::erase_if(calls_, [&](const Call &c) { return c.channelId == channelId; });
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
    lost_ = true;
    reportCallsLeft("when the connection was lost");
    calls_.clear();
    emit serviceLost(reason);
}
