#include "telephony/cti/simulated_service.h"

#include <QRandomGenerator>
#include <QStringList>

namespace {

bool ParseMs(const QString &value, int *ms)
{
    bool ok = false;
    const int parsed = value.toInt(&ok);
    if (!ok || parsed < 0)
        return false;
    *ms = parsed;
    return true;
}

// "MIN-MAX" with MIN <= MAX.
bool ParseRange(const QString &value, int *low, int *high)
{
    const QStringList ends = value.split(QLatin1Char('-'));
    return ends.size() == 2 && ParseMs(ends[0], low) && ParseMs(ends[1], high) && *low <= *high;
}

bool ParseOutcome(const QString &value, bool *fails)
{
    if (value != QLatin1String("ok") && value != QLatin1String("fail"))
        return false;
    *fails = value == QLatin1String("fail");
    return true;
}

} // namespace

std::optional<SimulatedService::Parameters> SimulatedService::ParseParameters(const QString &text,
                                                                              QString *error)
{
    Parameters p;
    if (text.isEmpty())
        return p;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        const QString key = item.left(eq);
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        int *ms = key == QLatin1String("ring")      ? &p.ring
                  : key == QLatin1String("answer")  ? &p.answer
                  : key == QLatin1String("hangup")  ? &p.hangup
                  : key == QLatin1String("release") ? &p.release
                  : key == QLatin1String("stop")    ? &p.stop
                                                    : nullptr;
        bool ok = false;
        if (eq <= 0)
            ok = false;
        else if (key == QLatin1String("hangup") && value.contains(QLatin1Char('-')))
            ok = ParseRange(value, &p.hangup, &p.hangupMax);
        else if (ms)
            ok = ParseMs(value, ms);
        else if (key == QLatin1String("open"))
            ok = ParseOutcome(value, &p.openFails);
        else if (key == QLatin1String("login"))
            ok = ParseOutcome(value, &p.loginFails);
        else if (key == QLatin1String("trace")) {
            p.trace = value;
            ok = !value.isEmpty();
        }
        if (!ok) {
            *error = QStringLiteral("bad simulator parameter '%1'").arg(item);
            return std::nullopt;
        }
    }
    return p;
}

SimulatedService::SimulatedService(const Parameters &parameters)
    : parameters_(parameters)
{
    step_.setSingleShot(true);
    step_.setTimerType(Qt::PreciseTimer);
    connect(&step_, &QTimer::timeout, this, &SimulatedService::Step);
    stop_.setSingleShot(true);
    connect(&stop_, &QTimer::timeout, this, [this] {
        Trace(QStringLiteral("stopped"));
        emit ServiceLost(QStringLiteral("Simulated service stopped"));
    });
}

bool SimulatedService::Open()
{
    if (!parameters_.trace.isEmpty()) {
        trace_.setFileName(parameters_.trace);
        if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
    }
    Trace(QStringLiteral("open"));
    return !parameters_.openFails;
}

bool SimulatedService::Login()
{
    Trace(QStringLiteral("login"));
    if (parameters_.loginFails)
        return false;
    if (parameters_.stop > 0)
        stop_.start(parameters_.stop);
    return true;
}

void SimulatedService::Dial(CallId id, const QString &number)
{
    Trace(QStringLiteral("dial ") + number);
    CancelStep();
    call_ = id;
    if (number.isEmpty()) {
        phase_ = Phase::Idle;
        emit CallFinished(id, QStringLiteral("404 Not Found"));
        return;
    }
    phase_ = Phase::Dialling;
    emit CallStateChanged(id, 1);
    Schedule(parameters_.ring);
}

void SimulatedService::Hangup(CallId id)
{
    if (id != call_ || phase_ == Phase::Idle || phase_ == Phase::Releasing)
        return;
    Trace(QStringLiteral("hangup"));
    Advance(Phase::Releasing, parameters_.release);
}

void SimulatedService::Logout()
{
    Trace(QStringLiteral("logout"));
    GoQuiet();
}

void SimulatedService::Close()
{
    Trace(QStringLiteral("close"));
    GoQuiet();
}

// No call on the line and nothing more to come from it.
void SimulatedService::GoQuiet()
{
    CancelStep();
    stop_.stop();
    phase_ = Phase::Idle;
}

void SimulatedService::Step()
{
    switch (phase_) {
    case Phase::Dialling:
        Advance(Phase::Ringing, parameters_.answer);
        emit CallStateChanged(call_, 2);
        break;
    case Phase::Ringing:
        phase_ = Phase::Connected;
        if (const int hangup = HangupDelay(); hangup > 0)
            Schedule(hangup);
        emit CallStateChanged(call_, 3);
        break;
    case Phase::Connected:
        phase_ = Phase::Idle;
        emit CallFinished(call_, QStringLiteral("Connection reset by peer"));
        break;
    case Phase::Releasing:
        phase_ = Phase::Idle;
        emit CallFinished(call_, QStringLiteral("Connection reset by user"));
        break;
    case Phase::Idle:
        break;
    }
}

int SimulatedService::HangupDelay() const
{
    if (parameters_.hangupMax <= parameters_.hangup)
        return parameters_.hangup;
    return QRandomGenerator::global()->bounded(parameters_.hangup, parameters_.hangupMax + 1);
}

void SimulatedService::Advance(Phase phase, int ms)
{
    phase_ = phase;
    Schedule(ms);
}

void SimulatedService::Schedule(int ms)
{
    CancelStep();
    if (ms > 0) {
        step_.start(ms);
        return;
    }
    // At once: a posted call, which runs before the repaint of a status change, as the reply
    // of a line that answers at once would come in before it.
    QMetaObject::invokeMethod(
        this,
        [this, generation = stepGeneration_] {
            if (generation == stepGeneration_)
                Step();
        },
        Qt::QueuedConnection);
}

void SimulatedService::CancelStep()
{
    step_.stop();
    ++stepGeneration_;
}

void SimulatedService::Trace(const QString &line)
{
    if (trace_.isOpen())
        trace_.write((line + QLatin1Char('\n')).toUtf8());
}
