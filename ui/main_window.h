#pragma once

#include "call_tally.h"
#include "csv_call_log.h"
#include "cti_control.h"
#include "qt_cycle_timer.h"
#include "redial_cycle.h"
#include "service_connection.h"
#include "window_services.h"

#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class StatusLabel;

// Form1, the program's only window: the three fields, Start and Stop, the status line. It
// hosts the cycle timer (Timer1) and the CTI control (ACTFrontCtl1), which reaches the service
// it is given; offers WindowServices to the cycle and the service connection, and routes the
// control's notifications. main() makes it, loads it and shows it; the program ends when it
// closes.
class MainWindow : public QWidget, public WindowServices, private TelephonyLink::Listener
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

    CtiControl &control() { return *ACTFrontCtl1; }
    const CallTally &tally() const { return tally_; }
    const RedialCycle &cycle() const { return cycle_; }
    QtCycleTimer &cycleTimer() { return timer_; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CallProgress() override;
    void CallEnded() override;
    void CallCleared(const std::string &reason) override;
    void ServiceStopped(const std::string &reason) override;

    // Where the window is in its life; decides what show, paint and close do.
    enum class Phase { Loaded, Shown, Connected, Closed };

    void buildForm();
    void activate();
    void onStart();
    void onStop();
    void onCycleTimer();
    void setFieldsLocked(bool locked);
    void onCallRecord(const CallRecord &record);
    void keepRecords();
    void showTally();

    // True when another entry is at work: `entry` then runs after it (see closeEvent).
    bool queuedWhileBusy(std::function<void()> entry);

    // Marks an entry at work for as long as it lives; the last one out runs those that waited.
    class Entry
    {
    public:
        explicit Entry(MainWindow &window);
        ~Entry();
        Entry(const Entry &) = delete;
        Entry &operator=(const Entry &) = delete;

    private:
        MainWindow &window_;
    };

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
    CtiControl *ACTFrontCtl1;

    QtCycleTimer timer_;
    RedialCycle cycle_;
    ServiceConnection connection_;
    Phase phase_ = Phase::Loaded;
    int entries_ = 0;
    bool draining_ = false;
    bool closeWanted_ = false;
    std::deque<std::function<void()>> deferred_;
    QTimer *connectFallback_;
    CallTally tally_;
    std::vector<CallRecord> records_; // finished calls on their way to the tally and the log
    std::unique_ptr<CsvCallLog> callLog_;
};
