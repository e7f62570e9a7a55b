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
    entries_.run([this] {
        if (closed_ || connected_)
            return;
        connected_ = true;
        connection_.ConnectService();
        publishMetrics();
    });
}

void CycleHost::start()
{
    entries_.run([this] {
        if (closed_)
            return;
        if (!durationAccepted(front_.FieldText(WindowServices::Field::Text2))
            || !durationAccepted(front_.FieldText(WindowServices::Field::Text3))) {
            front_.ShowMessage("Invalid parameters.", WindowServices::Icon::Warning);
            return;
        }
        front_.setFieldsLocked(true);
        control_->setCallDuration(DurationToMs(front_.FieldText(WindowServices::Field::Text2)));
        tally_.reset();
        front_.tallyChanged();
        if (metrics_)
            metrics_->exposition().setNumber(front_.FieldText(WindowServices::Field::Text1));
        dials_ = 1; // the cycle begins with a dial
        cycle_.BeginCycle();
    });
}

void CycleHost::stop()
{
    entries_.run([this] {
        cycle_.HaltCycle();
        front_.setFieldsLocked(false);
    });
}

bool CycleHost::close()
{
    if (closed_)
        return true;
    if (entries_.busy()) {
        if (!std::exchange(closeWanted_, true))
            entries_.hold([this] { front_.CloseWindow(); });
        return false;
    }
    const WorkQueue::Busy entry(entries_);
    closeWanted_ = false;
    closed_ = true;
    entries_.clear(); // nothing that waited concerns a closed run
    connection_.CloseSequence();
    // There is no later: what the close sequence recorded, and what was still queued, is kept
    // now.
    keepRecords();
    if (callLog_)
        callLog_->close();
    // The service is down now; the file is written whole before the program ends.
    publishMetrics();
    return true;
}

void CycleHost::onCycleTimer()
{
    entries_.run([this] {
        // From standby the step would dial: after the last call allowed, the close comes
        // instead.
        if (cycle_.state() == StateStandby && lastCallDialled()) {
            front_.CloseWindow();
            return;
        }
        if (cycle_.state() == StateStandby)
            ++dials_;
        cycle_.TimerStep();
        // A timer step that leads to "Waiting for disconnection" hung up because the call
        // duration ran out: the one hang-up after which a call counts as answered. Every other
        // one (Stop, a close) cuts the call short.
        if (cycle_.state() == StateWaitingForDisconnect)
            control_->callResults().hungUpForDuration();
        endAfterLastCall();
    });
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
    entries_.run([this] { cycle_.OnCallProgress(); });
}

void CycleHost::CallEnded()
{
    entries_.run([this] {
        cycle_.OnCallEnded();
        endAfterLastCall();
    });
}

void CycleHost::CallCleared(const std::string & /*reason*/)
{
    // The reason goes to the call's record through the control; to the cycle, a cleared call
    // has ended like any other.
    CallEnded();
}

void CycleHost::ServiceStopped(const std::string & /*reason*/)
{
    entries_.run([this] { connection_.OnServiceStopped(); });
}

void CycleHost::setCallLog(std::unique_ptr<CsvCallLog> log)
{
    callLog_ = std::move(log);
    if (callLog_)
        callLog_->setOnChange([this] { front_.tallyChanged(); });
    front_.tallyChanged();
}

void CycleHost::setMetrics(std::unique_ptr<MetricsFile> metrics)
{
    metrics_ = std::move(metrics);
    if (!metrics_)
        return;
    metrics_->setServiceUpProbe([this] { return !closed_ && control_->loggedIn(); });
    metrics_->exposition().setNumber(front_.FieldText(WindowServices::Field::Text1));
    publishMetrics();
}

void CycleHost::publishMetrics()
{
    if (metrics_)
        metrics_->publish();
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
        if (metrics_)
            metrics_->addCall(record);
    }
    // The text is made here, off the cycle's step; the file is written on its own thread.
    publishMetrics();
    front_.tallyChanged();
    for (const CallRecord &record : records)
        front_.callKept(record);
}
