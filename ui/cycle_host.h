#pragma once

#include "call_tally.h"
#include "csv_call_log.h"
#include "cti_control.h"
#include "front_end.h"
#include "metrics_file.h"
#include "qt_cycle_timer.h"
#include "redial_cycle.h"
#include "service_connection.h"
#include "work_queue.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

// What the window and a headless run both run, on Qt Core alone: the CTI control
// (ACTFrontCtl1) on the service it is given, the cycle timer (Timer1), the redial cycle and the
// service connection; the control's notifications routed to them; the load's one-copy rule,
// Start with its check, Stop, and the close sequence, run once; the finished calls on their way
// to the tally and the call log. The front end shows what happens and asks for each step.
class CycleHost : public QObject, private TelephonyLink::Listener
{
    Q_OBJECT

public:
    CycleHost(ServiceProvider::Factory service, FrontEnd &front, QObject *parent = nullptr);
    ~CycleHost() override;

    // The load. When another copy runs it says so and has the front end close, and answers
    // false: nothing is connected.
    bool load(bool anotherCopyRunning);
    // Opens the service and logs in; a failure is said, and the front end closes.
    void connectService();
    // The Start check on the durations ("Invalid parameters." when refused); then the fields
    // locked, a fresh tally, and the cycle begun with a dial.
    void start();
    // Halts the cycle (a call that is up is hung up) and unlocks the fields.
    void stop();
    // The close: the close sequence (the cycle halted, logout, close of the service), then
    // every finished call kept and the call log closed. It runs once, and answers true once it
    // has run, now or before. While another entry is at work it answers false, and calls the
    // front end's CloseWindow() again once that entry is over.
    bool close();
    // For a front end that goes without its close (a window destroyed unclosed): releases the
    // line now, while the front end is still whole, without telling it anything.
    void release();

    // Ends the run once this many calls have been dialled and the last of them has ended: no
    // further dial, and the front end's CloseWindow() follows. 0, the default: no end.
    void setCallLimit(int calls) { callLimit_ = calls; }

    // Each finished call is appended to this log, when there is one.
    void setCallLog(std::unique_ptr<CsvCallLog> log);
    const CsvCallLog *callLog() const { return callLog_.get(); }

    // The metrics file, rewritten once it is set, after each call, at each change of the
    // service's state and every 15 s; its figures count from start-up, across Starts.
    void setMetrics(std::unique_ptr<MetricsFile> metrics);
    MetricsFile *metrics() const { return metrics_.get(); }

    CtiControl &control() { return *control_; }
    const CallTally &tally() const { return tally_; }
    const RedialCycle &cycle() const { return cycle_; }
    QtCycleTimer &cycleTimer() { return timer_; }
    // A close was asked for and waits for the entry at work.
    bool closeWanted() const { return closeWanted_; }
    bool closed() const { return closed_; }

    // The Start check on one duration, read as the cycle reads it.
    static bool durationAccepted(const std::string &text);

private:
    void CallProgress() override;
    void CallEnded() override;
    void CallCleared(const std::string &reason) override;
    void ServiceStopped(const std::string &reason) override;

    void onCycleTimer();
    bool lastCallDialled() const;
    void endAfterLastCall();
    void onCallRecord(const CallRecord &record);
    void keepRecords();
    void publishMetrics();

    FrontEnd &front_;
    CtiControl *control_;
    QtCycleTimer timer_;
    RedialCycle cycle_;
    ServiceConnection connection_;
    bool connected_ = false;
    bool closed_ = false;
    // One entry into the cycle and the service connection at a time. Another can come while
    // one is at work only from inside a wait: a provider's (which runs the event loop, user
    // input held back) or a message box's. It then waits its turn, in order: the connection is
    // never entered again in the middle of an operation, and a close asked for meanwhile (the
    // close box, a signal, CloseWindow) runs once, when the entry at work is over.
    WorkQueue entries_{WorkQueue::Policy::RunAtOnce};
    bool closeWanted_ = false;
    int callLimit_ = 0;
    int dials_ = 0;
    CallTally tally_;
    std::vector<CallRecord> records_; // finished calls on their way to the tally and the log
    std::unique_ptr<CsvCallLog> callLog_;
    std::unique_ptr<MetricsFile> metrics_;
};
