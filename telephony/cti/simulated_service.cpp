#include "simulated_service.h"
#include "cti_logging.h"
#include "setting_grammar.h"

#include <QHash>
#include <QRandomGenerator>
#include <QStringList>

#include <functional>

namespace {

bool parseMs(const QString &value, int *ms)
{
    bool ok = false;
    const int parsed = value.toInt(&ok);
    if (!ok || parsed < 0)
        return false;
    *ms = parsed;
    return true;
}

// "MIN-MAX" with MIN <= MAX.
bool parseRange(const QString &value, int *low, int *high)
{
    const QStringList ends = value.split(QLatin1Char('-'));
    return ends.size() == 2 && parseMs(ends[0], low) && parseMs(ends[1], high) && *low <= *high;
}

bool parseOutcome(const QString &value, bool *fails)
{
    if (value != QLatin1String("ok") && value != QLatin1String("fail"))
        return false;
    *fails = value == QLatin1String("fail");
    return true;
}

// A figure of at least 0 and at most `most`, with a decimal point if need be.
bool parseFigure(const QString &value, double most, double *figure)
{
    bool ok = false;
    const double parsed = value.toDouble(&ok);
    if (!ok || !(parsed >= 0 && parsed <= most))
        return false;
    *figure = parsed;
    return true;
}

} // namespace

std::optional<SimulatedService::Parameters> SimulatedService::parseParameters(const QString &text,
                                                                              QString *error)
{
    using Reader = std::function<bool(const QString &value, Parameters &p)>;
    auto ms = [](int Parameters::*field) {
        return [field](const QString &value, Parameters &p) {
            return parseMs(value, &(p.*field));
        };
    };
    auto words = [](QString Parameters::*field) {
        return [field](const QString &value, Parameters &p) {
            p.*field = value;
            return !value.isEmpty();
        };
    };
    auto outcome = [](bool Parameters::*field) {
        return [field](const QString &value, Parameters &p) {
            return parseOutcome(value, &(p.*field));
        };
    };
    static const QHash<QString, Reader> readers = {
        {QStringLiteral("ring"), ms(&Parameters::ring)},
        {QStringLiteral("answer"),
         [](const QString &value, Parameters &p) {
             if (value != QLatin1String("never"))
                 return parseMs(value, &p.answer);
             p.answer = -1;
             return true;
         }},
        {QStringLiteral("hangup"),
         [](const QString &value, Parameters &p) {
             return value.contains(QLatin1Char('-')) ? parseRange(value, &p.hangup, &p.hangupMax)
                                                     : parseMs(value, &p.hangup);
         }},
        {QStringLiteral("release"), ms(&Parameters::release)},
        {QStringLiteral("stop"), ms(&Parameters::stop)},
        {QStringLiteral("open"), outcome(&Parameters::openFails)},
        {QStringLiteral("login"), outcome(&Parameters::loginFails)},
        {QStringLiteral("trace"), words(&Parameters::trace)},
        {QStringLiteral("refuse"), words(&Parameters::refuse)},
        {QStringLiteral("audio"),
         [](const QString &value, Parameters &p) {
             const std::optional<bool> audio = SettingGrammar::yesNo(value);
             p.audio = audio.value_or(p.audio);
             return audio.has_value();
         }},
        {QStringLiteral("voice"),
         [](const QString &value, Parameters &p) {
             p.voice = SettingGrammar::yesNo(value);
             return p.voice.has_value();
         }},
        {QStringLiteral("echo"),
         [](const QString &value, Parameters &p) {
             int echoMs = -1;
             if (value != QLatin1String("no") && !parseMs(value, &echoMs))
                 return false;
             p.echoMs = echoMs;
             return true;
         }},
    };
    auto figure = [](double Parameters::*field, double most) {
        return [field, most](const QString &value, Parameters &p) {
            p.statistics = true;
            return parseFigure(value, most, &(p.*field));
        };
    };
    static const QHash<QString, Reader> statistics = {
        {QStringLiteral("loss"), figure(&Parameters::lossPct, 100)},
        {QStringLiteral("jitter"), figure(&Parameters::jitterMs, kMaxMediaDelayMs)},
        {QStringLiteral("rtt"), figure(&Parameters::rttMs, kMaxMediaDelayMs)},
    };

    Parameters p;
    if (text.isEmpty())
        return p;
    const auto items = SettingGrammar::keyValues(text, QLatin1Char(','), "sim", error);
    if (!items)
        return std::nullopt;
    for (const auto &[key, value] : *items) {
        auto reader = readers.constFind(key);
        if (reader == readers.cend()) {
            reader = statistics.constFind(key);
            if (reader == statistics.cend()) {
                *error = QStringLiteral("unknown simulator key '%1'").arg(key);
                return std::nullopt;
            }
        }
        if (!reader.value()(value, p)) {
            *error = QStringLiteral("bad value for simulator key '%1': '%2'").arg(key, value);
            return std::nullopt;
        }
    }
    // Sound, or our probe coming back, needs audio to carry it.
    if (!p.audio && (p.voice == true || p.echoMs.value_or(-1) >= 0)) {
        *error = QStringLiteral("simulator keys voice=yes and echo=MS need audio=yes");
        return std::nullopt;
    }
    return p;
}

std::unique_ptr<ServiceProvider> SimulatedService::make(const Parameters &parameters, QString *)
{
    return std::make_unique<SimulatedService>(parameters);
}

SimulatedService::SimulatedService(const Parameters &parameters)
    : parameters_(parameters)
{
    step_.setSingleShot(true);
    step_.setTimerType(Qt::PreciseTimer);
    connect(&step_, &QTimer::timeout, this, &SimulatedService::step);
    // What the simulated line reports, as a real one's events would show on its wire.
    connect(this, &ServiceProvider::callStateChanged, this, [](CallId id, CallPhase phase) {
        qCDebug(lcCti) << "sim > call" << id << "phase" << static_cast<int>(phase);
    });
    connect(this, &ServiceProvider::callFinished, this, [](CallId id, const QString &reason) {
        qCDebug(lcCti) << "sim > call" << id << "finished:" << reason;
    });
    stop_.setSingleShot(true);
    connect(&stop_, &QTimer::timeout, this, [this] {
        trace(QStringLiteral("stopped"));
        // The call on the line goes with the service, and nothing more is said of it.
        goQuiet();
        emit serviceLost(QStringLiteral("Simulated service stopped"));
    });
}

bool SimulatedService::open()
{
    if (!parameters_.trace.isEmpty()) {
        trace_.setFileName(parameters_.trace);
        if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            qWarning("tessaline: cannot write the simulator's trace file '%s': %s",
                     qPrintable(oneLine(parameters_.trace)),
                     qPrintable(oneLine(trace_.errorString())));
            return false;
        }
    }
    trace(QStringLiteral("open"));
    return !parameters_.openFails;
}

bool SimulatedService::login()
{
    trace(QStringLiteral("login"));
    if (parameters_.loginFails)
        return false;
    if (parameters_.stop > 0)
        stop_.start(parameters_.stop);
    return true;
}

void SimulatedService::dial(CallId id, const QString &number)
{
    // The line holds one call: one still on it (released by the control just before) has its
    // release completed now, so that it too is reported finished.
    endCall(QStringLiteral("Connection reset by user"));
    // An empty number is refused before it reaches the simulated service, as a real line's
    // provider refuses what it will not send.
    if (number.isEmpty()) {
        emit callFinished(id, QStringLiteral("Invalid number"));
        return;
    }
    trace(QStringLiteral("dial ") + number);
    call_ = id;
    phase_ = Phase::Dialling;
    talk_.invalidate();
    emit callStateChanged(id, CallPhase::Dialling);
    schedule(parameters_.ring);
}

void SimulatedService::hangup(CallId id)
{
    if (id != call_ || phase_ == Phase::Idle || phase_ == Phase::Releasing)
        return;
    trace(QStringLiteral("hangup"));
    advance(Phase::Releasing, parameters_.release);
}

void SimulatedService::logout()
{
    trace(QStringLiteral("logout"));
    goQuiet();
}

void SimulatedService::close()
{
    trace(QStringLiteral("close"));
    goQuiet();
}

// No call on the line and nothing more to come from it: a release still on its way is never
// confirmed, as a real line gone before its confirmation came.
void SimulatedService::goQuiet()
{
    cancelStep();
    stop_.stop();
    talk_.invalidate();
    phase_ = Phase::Idle;
}

// Ends the call on the line, if any, at once, with one report of its end.
void SimulatedService::endCall(const QString &reason)
{
    cancelStep();
    if (phase_ == Phase::Idle)
        return;
    phase_ = Phase::Idle;
    emit callFinished(call_, reason);
}

void SimulatedService::step()
{
    switch (phase_) {
    case Phase::Dialling:
        if (!parameters_.refuse.isEmpty()) {
            phase_ = Phase::Idle;
            emit callFinished(call_, parameters_.refuse);
            break;
        }
        phase_ = Phase::Ringing;
        emit callStateChanged(call_, CallPhase::Ringing);
        // A line that never answers goes on ringing.
        if (parameters_.answer >= 0 && phase_ == Phase::Ringing)
            schedule(parameters_.answer);
        break;
    case Phase::Ringing:
        phase_ = Phase::Connected;
        if (const int hangup = drawHangupDelay(parameters_, *QRandomGenerator::global());
            hangup > 0)
            schedule(hangup);
        talk_.start();
        emit callStateChanged(call_, CallPhase::Connected);
        if (parameters_.audio)
            emit audioArrived(call_);
        break;
    case Phase::Connected:
        phase_ = Phase::Idle;
        reportMedia();
        emit callFinished(call_, QStringLiteral("Connection reset by peer"));
        break;
    case Phase::Releasing:
        phase_ = Phase::Idle;
        reportMedia();
        emit callFinished(call_, QStringLiteral("Connection reset by user"));
        break;
    case Phase::Idle:
        break;
    }
}

int SimulatedService::drawHangupDelay(const Parameters &parameters, QRandomGenerator &random)
{
    if (parameters.hangupMax <= parameters.hangup)
        return parameters.hangup;
    return random.bounded(parameters.hangup, parameters.hangupMax + 1);
}

void SimulatedService::advance(Phase phase, int ms)
{
    phase_ = phase;
    schedule(ms);
}

void SimulatedService::schedule(int ms)
{
    cancelStep();
    if (ms > 0) {
        step_.start(ms);
        return;
    }
    // At once: now, as a line that answers at once has its reply on the way before we look
    // again. The control hands every report on after the command that caused it has returned.
    step();
}

// The statistics of an answered call as it ends: 20 ms packets for as long as it talked.
void SimulatedService::reportMedia()
{
    if (!talk_.isValid())
        return;
    const qint64 talkedMs = talk_.elapsed();
    talk_.invalidate();
    reportVoice(talkedMs);
    if (!parameters_.statistics)
        return;
    MediaStats stats;
    stats.rxPackets = parameters_.audio ? static_cast<std::uint64_t>(talkedMs / 20) : 0;
    if (parameters_.audio) {
        stats.lossPct = parameters_.lossPct;
        stats.jitterMs = parameters_.jitterMs;
    }
    stats.rttMs = parameters_.rttMs;
    emit mediaReported(call_, stats);
}

// The far end's sound starts as it answers; the probe comes back `echo` ms later, if the call
// lasts that long.
void SimulatedService::reportVoice(qint64 talkedMs)
{
    if (!parameters_.voice && !parameters_.echoMs)
        return;
    VoiceCheck check;
    check.voice = parameters_.voice;
    if (check.voice == true)
        check.voiceMs = 0;
    if (parameters_.echoMs) {
        const int echoMs = *parameters_.echoMs;
        check.echo = echoMs >= 0 && talkedMs >= echoMs;
        if (*check.echo)
            check.echoMs = echoMs;
    }
    emit voiceReported(call_, check);
}

void SimulatedService::cancelStep()
{
    step_.stop();
}

void SimulatedService::trace(const QString &line)
{
    qCDebug(lcCti).noquote() << "sim <" << line;
    if (trace_.isOpen())
        trace_.write((line + QLatin1Char('\n')).toUtf8());
}
