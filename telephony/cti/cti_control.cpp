#include "cti_control.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace {

CallResults::Clock::time_point now()
{
    return CallResults::Clock::now();
}

} // namespace

CtiControl::CtiControl(ServiceProvider::Factory factory,
                       const CtiStoredSettings &settings,
                       QObject *parent)
    : QObject(parent)
    , factory_(std::move(factory))
    , settings_(settings)
    , operations_(WorkQueue::Policy::RunWhenWoken, [this] {
        QMetaObject::invokeMethod(this, &CtiControl::deliverHeld, Qt::QueuedConnection);
    })
{
    holdBound_.setSingleShot(true);
    connect(&holdBound_, &QTimer::timeout, this, [this] {
        results_.expire(now());
        armHoldBound();
    });
}

CtiControl::~CtiControl()
{
    // Whatever happens to the window, no call is left behind on the line.
    CloseService();
}

bool CtiControl::OpenService(std::int32_t)
{
    const Operation operation(operations_);
    CloseService();
    provider_ = factory_ ? factory_() : nullptr;
    if (!provider_)
        return false;
    ++session_;
    serviceLost_ = false;
    connect(
        provider_.get(), &ServiceProvider::callStateChanged, this, &CtiControl::onCallStateChanged);
    connect(provider_.get(), &ServiceProvider::callFinished, this, &CtiControl::onCallFinished);
    connect(provider_.get(), &ServiceProvider::serviceLost, this, &CtiControl::onServiceLost);
    connect(provider_.get(), &ServiceProvider::audioArrived, this, &CtiControl::onAudioArrived);
    connect(provider_.get(), &ServiceProvider::mediaReported, this, &CtiControl::onMediaReported);
    connect(provider_.get(), &ServiceProvider::voiceReported, this, &CtiControl::onVoiceReported);
    results_.setAudioReported(provider_->reportsAudio());
    if (callDurationMs_ > 0)
        provider_->expectCallDuration(callDurationMs_);
    if (provider_->open())
        return true;
    CloseService();
    return false;
}

bool CtiControl::Login()
{
    const Operation operation(operations_);
    loggedIn_ = provider_ && provider_->login();
    return loggedIn_;
}

void CtiControl::MakeCall(const std::string &number)
{
    const Operation operation(operations_);
    releaseCall("Released for the next call");
    currentCall_ = ++lastCall_;
    dropRequested_ = false;
    results_.dialled(currentCall_, number, std::chrono::system_clock::now(), now());
    if (!provider_) {
        const ServiceProvider::CallId id = currentCall_;
        later([this, id] {
            onCallFinished(
                id, QStringLiteral("CTI service not open"), ServiceProvider::CallEnd::Ended);
        });
        return;
    }
    provider_->dial(currentCall_, QString::fromStdString(number));
}

void CtiControl::DropCall()
{
    const Operation operation(operations_);
    if (!provider_ || currentCall_ == 0 || dropRequested_)
        return;
    dropRequested_ = true;
    results_.dropRequested(now());
    provider_->hangup(currentCall_);
}

void CtiControl::setCallDuration(std::int32_t ms)
{
    callDurationMs_ = ms;
    if (provider_)
        provider_->expectCallDuration(ms);
}

std::int32_t CtiControl::CallState()
{
    return static_cast<std::int32_t>(phase_);
}

void CtiControl::Logout()
{
    const Operation operation(operations_);
    releaseCall("Closed");
    if (provider_ && loggedIn_)
        provider_->logout();
    loggedIn_ = false;
}

void CtiControl::CloseService()
{
    const Operation operation(operations_);
    Logout();
    if (provider_) {
        ++session_;
        provider_->close();
        provider_.reset();
    }
    // No end will be reported now: the calls still waiting for theirs are recorded without.
    results_.giveUpHeld();
    armHoldBound();
}

// Ends the current call, if any, without a notification: whatever it does later no longer
// concerns the cycle. Its record waits for the service's report of its end.
void CtiControl::releaseCall(const char *why)
{
    const ServiceProvider::CallId id = currentCall_;
    currentCall_ = 0;
    phase_ = CallPhase::None;
    if (id == 0)
        return;
    results_.released(why, provider_ != nullptr, now());
    if (provider_)
        provider_->hangup(id);
    armHoldBound();
}

void CtiControl::armHoldBound()
{
    const auto next = results_.nextExpiry();
    if (!next) {
        holdBound_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now());
    holdBound_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void CtiControl::finishReleased(ServiceProvider::CallId id,
                                const QString &reason,
                                CallResults::Clock::time_point at)
{
    results_.finished(id, reason.toStdString(), at);
    armHoldBound();
}

// A report is dropped once its session has closed, whenever it comes to be delivered. One that
// comes during an operation, or while earlier ones are still held, joins the held ones, so all
// keep their order.
template<typename F>
void CtiControl::later(F &&deliver)
{
    std::function<void()> delivery
        = [this, session = session_, deliver = std::forward<F>(deliver)] {
              if (session == session_)
                  deliver();
          };
    QMetaObject::invokeMethod(
        this,
        [this, delivery = std::move(delivery)] {
            if (operations_.mustWait())
                operations_.hold(delivery);
            else
                delivery();
        },
        Qt::QueuedConnection);
}

void CtiControl::deliverHeld()
{
    operations_.drain();
}

void CtiControl::onCallStateChanged(ServiceProvider::CallId id, CallPhase phase)
{
    later([this, id, phase, at = now()] {
        if (id != currentCall_)
            return;
        phase_ = phase;
        results_.reached(phase, at);
        if (listener())
            listener()->CallProgress();
    });
}

void CtiControl::onCallFinished(ServiceProvider::CallId id,
                                const QString &reason,
                                ServiceProvider::CallEnd end)
{
    const CallResults::Clock::time_point at = now();
    // The end of a call we let go of concerns only its record, which takes it at once.
    if (id != currentCall_) {
        finishReleased(id, reason, at);
        return;
    }
    later([this, id, reason, end, at] {
        if (id != currentCall_) {
            finishReleased(id, reason, at);
            return;
        }
        currentCall_ = 0;
        phase_ = CallPhase::None;
        results_.finished(
            id, reason.toStdString(), at, end == ServiceProvider::CallEnd::NotAnswered);
        if (!listener())
            return;
        if (dropRequested_)
            listener()->CallEnded();
        else
            listener()->CallCleared(reason.toStdString());
    });
}

void CtiControl::onServiceLost(const QString &reason)
{
    later([this, reason] {
        // A service may say goodbye in several ways (a shutdown notice, then the end of the
        // connection): it is reported once. Before the login has succeeded, the failed
        // OpenService or Login is the one report of it.
        if (!provider_ || !loggedIn_ || serviceLost_)
            return;
        serviceLost_ = true;
        ++session_; // the call went with the line: ignore what is still queued about it
        if (currentCall_ != 0)
            results_.released(reason.toStdString(), false, now());
        currentCall_ = 0;
        phase_ = CallPhase::None;
        // Nor will the ends of the calls we let go of be reported any more.
        results_.giveUpHeld();
        armHoldBound();
        if (listener())
            listener()->ServiceStopped(reason.toStdString());
    });
}

// What the service tells of a call's media goes to its record in the order of the call's other
// reports: for the current call after its answer, and for a call we let go of at once, since
// its end, which follows, is taken at once too.
template<typename F>
void CtiControl::forCall(ServiceProvider::CallId id, F &&apply)
{
    if (id != currentCall_) {
        apply();
        return;
    }
    later(std::forward<F>(apply));
}

void CtiControl::onAudioArrived(ServiceProvider::CallId id)
{
    forCall(id, [this, id, at = now()] { results_.audioArrived(id, at); });
}

void CtiControl::onMediaReported(ServiceProvider::CallId id, const MediaStats &stats)
{
    forCall(id, [this, id, stats] { results_.mediaReported(id, stats); });
}

void CtiControl::onVoiceReported(ServiceProvider::CallId id, const VoiceCheck &check)
{
    forCall(id, [this, id, check] { results_.voiceReported(id, check); });
}
