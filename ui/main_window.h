#pragma once

#include "engine/redial_cycle.h"
#include "engine/window_services.h"
#include "telephony/cti/cti_control.h"
#include "telephony/service_connection.h"
#include "ui/qt_cycle_timer.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class StatusLabel;

// Form1, the program's only window: the three fields, Start and Stop, the status line. It
// hosts the cycle timer (Timer1) and the CTI control (ACTFrontCtl1), offers WindowServices to
// the cycle and the service connection, and routes the control's notifications. main() makes
// it, loads it and shows it; the program ends when it closes.
class MainWindow : public QWidget, public WindowServices, private TelephonyLink::Listener
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Runs before the window is shown. False when the window has been closed instead (another
    // copy runs): the caller must not show it, and the program ends.
    bool Load(bool anotherCopyRunning);

    void SetStatus(const std::string &text) override;
    void ShowMessage(const std::string &text, Icon icon) override;
    void CloseWindow() override;
    std::string FieldText(Field field) override;

    CtiControl &control() { return *ACTFrontCtl1; }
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

    void BuildForm();
    void Activate();
    void OnStart();
    void OnStop();
    void SetFieldsLocked(bool locked);

    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QLineEdit *Text1, *Text2, *Text3;
    QPushButton *Command1, *Command2;
    QStatusBar *StatusBar1;
    StatusLabel *statusText_;
    CtiControl *ACTFrontCtl1;

    QtCycleTimer timer_;
    RedialCycle cycle_;
    ServiceConnection connection_;
    bool activationScheduled_ = false;
    bool connected_ = false;
    bool closed_ = false;
};
