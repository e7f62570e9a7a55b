#pragma once

#include "cycle_host.h"
#include "front_end.h"
#include "headless_options.h"
#include "junit_report.h"
#include "signal_closer.h"
#include "terminal_status.h"

#include <QObject>

#include <optional>
#include <string>

// `tessaline --headless`: the cycle without a display, on Qt Core alone. The front end of the
// same CycleHost as the window: the options stand for the fields, the status and the call count
// go to a live line on a terminal, each finished call to a line on stdout, the messages to
// stderr. It ends after its last call (--calls) or at SIGINT or SIGTERM, with the close
// sequence, a summary and the exit status; or when the run cannot start or go on.
class HeadlessRun : public QObject, public FrontEnd, public SignalCloser::Target
{
    Q_OBJECT

public:
    HeadlessRun(const HeadlessOptions &options,
                ServiceProvider::Factory service,
                QObject *parent = nullptr);
    ~HeadlessRun() override;

    // What stops a run before it starts: a duration that fails the Start check, a JUnit report
    // that could not be written. Said on stderr; the answer is then ExitStatus::Usage.
    static std::optional<int> refuse(const HeadlessOptions &options);

    // The load, then the run in the event loop until its end; then the summary and the report.
    // Answers the exit status.
    int exec(bool anotherCopyRunning);

    void SetStatus(const std::string &text) override;
    void ShowMessage(const std::string &text, Icon icon) override;
    void CloseWindow() override;
    std::string FieldText(Field field) override;

    void closeOnSignal() override;

    CycleHost &host() { return host_; }

private:
    void setFieldsLocked(bool) override {}
    void tallyChanged() override;
    void callKept(const CallRecord &record) override;

    void begin();
    void showStatus();
    void finish();
    int exitStatus() const;

    HeadlessOptions options_;
    TerminalStatus terminal_;
    JunitReport report_;
    std::string status_ = "Idle";
    // An error was said: the run could not start or could not go on.
    bool couldNotRun_ = false;
    bool reportLost_ = false;
    int failed_ = 0;
    CycleHost host_;
};
