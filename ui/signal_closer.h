#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// Turns SIGTERM and SIGINT (a logout, a Ctrl+C in the terminal) into a normal close of the
// window, so the close sequence logs out and closes the service. The signal handler only
// writes to a pipe; the close happens on the UI thread. One per program, made by main.
class SignalCloser : public QObject
{
    Q_OBJECT

public:
    explicit SignalCloser(QWidget &window);
    ~SignalCloser() override;

private:
    void OnSignal();

    QWidget &window_;
    QSocketNotifier *notifier_ = nullptr;
};
