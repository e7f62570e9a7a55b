#pragma once

#include "cycle_host.h"
#include "front_end.h"
#include "signal_closer.h"

#include <QWidget>

#include <memory>

class CallListModel;
class CallsWindow;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class StatusLabel;

// Form1, the program's window: the three fields, Start and Stop, the status line. It hosts the
// cycle timer (Timer1) and the CTI control (ACTFrontCtl1), which reaches the service it is
// given, through the CycleHost that a headless run shares; it is the front end that offers
// WindowServices to the cycle and the service connection. main() makes it, loads it and shows
// it; the program ends when it closes.
class MainWindow : public QWidget, public FrontEnd, public SignalCloser::Target
{
    Q_OBJECT

public:
    explicit MainWindow(ServiceProvider::Factory service, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs before the window is shown. False when the window has been closed instead (another
    // copy runs): the caller must not show it, and the program ends.
    bool Load(bool anotherCopyRunning);

    void SetStatus(const std::string &text) override;
    void ShowMessage(const std::string &text, Icon icon) override;
    void CloseWindow() override;
    std::string FieldText(Field field) override;

    // Each finished call is appended to this log, when there is one.
    void setCallLog(std::unique_ptr<CsvCallLog> log);
    // The metrics file, when there is one (CycleHost::setMetrics).
    void setMetrics(std::unique_ptr<MetricsFile> metrics);

    // Dismisses an open message box, whose code then goes on to its end, and closes.
    void closeOnSignal() override;

    // The Calls window beside this one, made the first time it is asked for and kept, hidden,
    // when closed; its list holds the calls since the last Start whether it is open or not.
    void openCalls();
    CallsWindow *callsWindow() const { return callsWindow_.get(); }
    const CallListModel &calls() const { return *calls_; }

    CtiControl &control() { return host_.control(); }
    const CallTally &tally() const { return host_.tally(); }
    const RedialCycle &cycle() const { return host_.cycle(); }
    QtCycleTimer &cycleTimer() { return host_.cycleTimer(); }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void setFieldsLocked(bool locked) override;
    void tallyChanged() override;
    void callKept(const CallRecord &record) override;

    // Where the window is in its life; decides what show and paint do.
    enum class Phase { Loaded, Shown, Connected };

    void buildForm();
    void activate();

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLineEdit *Text1;
    QLineEdit *Text2;
    QLineEdit *Text3;
    QPushButton *Command1;
    QPushButton *Command2;
    QStatusBar *StatusBar1;
    StatusLabel *statusText_;

    CycleHost host_;
    Phase phase_ = Phase::Loaded;
    QTimer *connectFallback_;
    CallListModel *calls_;
    std::unique_ptr<CallsWindow> callsWindow_;
};
