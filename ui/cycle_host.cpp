#include "cycle_host.h"
#include "read_number.h"

#include <QMetaObject>

#include <utility>

CycleHost::CycleHost(ServiceProvider::Factory service, FrontEnd &front, QObject *parent)
    : QObject(parent)
    , front_(front)
    , control_(new CtiControl(std::move(service), CtiStoredSettings{}, this))
    , timer_(this, [this] { onCycleTimer(); })
    , cycle_(*control_, front, timer_)
    , connection_(cycle_, *control_, front)
{
    control_->setObjectName(QStringLiteral("ACTFrontCtl1"));
    control_->setListener(this);
    control_->callResults().setSink([this](const CallRecord &r) { onCallRecord(r); });
}

CycleHost::~CycleHost()
{
    release();
}

void CycleHost::release()
{
    // The control outlives this and still releases its call: nothing of it comes here.
    control_->setListener(nullptr);
    control_->callResults().setSink({});
    // The provider's waits run the event loop, which may bring the front end's events: they
    // find the host closed.
    closed_ = true;
    timer_.Cancel();
    control_->CloseService();
}

bool CycleHost::durationAccepted(const std::string &text)
{
    return ReadNumber(text) >= 0.1;
}

bool CycleHost::load(bool anotherCopyRunning)
{
    if (anotherCopyRunning) {
        front_.ShowMessage("The application is already running.", WindowServices::Icon::Error);
        front_.CloseWindow();
        return false;
    }
    cycle_.reset();
    return true;
}

void CycleHost::connectService()
{
    if (closed_ || connected_ || queuedWhileBusy([this] { connectService(); }))
        return;
    const Entry entry(*this);
    connected_ = true;
    connection_.ConnectService();
}

void CycleHost::start()
{
    if (closed_ || queuedWhileBusy([this] { start(); }))
        return;
    const Entry entry(*this);
    if (!durationAccepted(front_.FieldText(WindowServices::Field::Text2))
        || !durationAccepted(front_.FieldText(WindowServices::Field::Text3))) {
        front_.ShowMessage("Invalid parameters.", WindowServices::Icon::Warning);
        return;
    }
    front_.setFieldsLocked(true);
    control_->setCallDuration(DurationToMs(front_.FieldText(WindowServices::Field::Text2)));
    tally_.reset();
    front_.tallyChanged();
    dials_ = 1; // the cycle begins with a dial
    cycle_.BeginCycle();
}

void CycleHost::stop()
{
    if (queuedWhileBusy([this] { stop(); }))
        return;
    const Entry entry(*this);
    cycle_.HaltCycle();
    front_.setFieldsLocked(false);
}

bool CycleHost::close()
{
    if (closed_)
        return true;
    if (entries_ > 0) {
        if (!std::exchange(closeWanted_, true))
            deferred_.push_back([this] { front_.CloseWindow(); });
        return false;
    }
    const Entry entry(*this);
    closeWanted_ = false;
    closed_ = true;
    deferred_.clear(); // nothing that waited concerns a closed run
    connection_.CloseSequence();
    // There is no later: what the close sequence recorded, and what was still queued, is kept
    // now.
    keepRecords();
    if (callLog_)
        callLog_->close();
    return true;
}

// One entry into the cycle and the service connection at a time. Another can come while one
// is at work only from inside a wait: a provider's (which runs the event loop, user input held
// back) or a message box's. It then waits its turn, in order: the connection is never entered
// again in the middle of an operation, and a close asked for meanwhile (the close box, a
// signal, CloseWindow) runs once, when the entry at work is over.
bool CycleHost::queuedWhileBusy(std::function<void()> entry)
{
    if (entries_ == 0)
        return false;
    deferred_.push_back(std::move(entry));
    return true;
}

CycleHost::Entry::Entry(CycleHost &host)
    : host_(host)
{
    ++host_.entries_;
}

CycleHost::Entry::~Entry()
{
    if (--host_.entries_ > 0 || host_.draining_)
        return;
    host_.draining_ = true;
    while (!host_.deferred_.empty()) {
        const std::function<void()> next = std::move(host_.deferred_.front());
        host_.deferred_.pop_front();
        next();
    }
    host_.draining_ = false;
}

void CycleHost::onCycleTimer()
{
    if (queuedWhileBusy([this] { onCycleTimer(); }))
        return;
    const Entry entry(*this);
    // From standby the step would dial: after the last call allowed, the close comes instead.
    if (cycle_.state() == StateStandby && lastCallDialled()) {
        front_.CloseWindow();
        return;
    }
    if (cycle_.state() == StateStandby)
        ++dials_;
    cycle_.TimerStep();
    // A timer step that leads to "Waiting for disconnection" hung up because the call duration
    // ran out: the one hang-up after which a call counts as answered. Every other one (Stop,
    // a close) cuts the call short.
    if (cycle_.state() == StateWaitingForDisconnect)
        control_->callResults().hungUpForDuration();
    endAfterLastCall();
}

bool CycleHost::lastCallDialled() const
{
    return callLimit_ > 0 && dials_ >= callLimit_;
}

// The cycle is in standby once a call has ended, whether the service confirmed the end or the
// wait for it ran out. After the last call allowed that is the end of the run. Asked for
// inside an entry, the close runs as soon as the entry is over, before any timer step.
void CycleHost::endAfterLastCall()
{
    if (cycle_.state() == StateStandby && lastCallDialled())
        front_.CloseWindow();
}

void CycleHost::CallProgress()
{
    if (queuedWhileBusy([this] { CallProgress(); }))
        return;
    const Entry entry(*this);
    cycle_.OnCallProgress();
}

void CycleHost::CallEnded()
{
    if (queuedWhileBusy([this] { CallEnded(); }))
        return;
    const Entry entry(*this);
    cycle_.OnCallEnded();
    endAfterLastCall();
}

void CycleHost::CallCleared(const std::string & /*reason*/)
{
    // The reason goes to the call's record through the control; to the cycle, a cleared call
    // has ended like any other.
    CallEnded();
}

void CycleHost::ServiceStopped(const std::string &reason)
{
    if (queuedWhileBusy([this, reason] { ServiceStopped(reason); }))
        return;
    const Entry entry(*this);
    connection_.OnServiceStopped();
}

void CycleHost::setCallLog(std::unique_ptr<CsvCallLog> log)
{
    callLog_ = std::move(log);
    if (callLog_)
        callLog_->setOnChange([this] { front_.tallyChanged(); });
    front_.tallyChanged();
}

void CycleHost::onCallRecord(const CallRecord &record)
{
    records_.push_back(record);
    // A call ends on the way to the cycle's next step: the row is written once that step has
    // armed its timer, so the log costs the cycle's timing nothing. While closing there is no
    // later.
    if (closed_)
        keepRecords();
    else if (records_.size() == 1)
        QMetaObject::invokeMethod(this, &CycleHost::keepRecords, Qt::QueuedConnection);
}

void CycleHost::keepRecords()
{
    if (records_.empty())
        return;
    const std::vector<CallRecord> records = std::move(records_);
    records_.clear();
    for (const CallRecord &record : records) {
        tally_.add(record);
        if (callLog_)
            callLog_->append(record);
    }
    front_.tallyChanged();
    for (const CallRecord &record : records)
        front_.callKept(record);
}
