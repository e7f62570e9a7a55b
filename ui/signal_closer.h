#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

// Turns SIGTERM and SIGINT (a logout, a Ctrl+C in the terminal) into a normal close of the
// window, so the close sequence logs out and closes the service. The signal handler only
// writes to a socket; the close happens on the UI thread, from whichever event loop runs: the
// main one, or the nested one of an open message box. One per program, made by main before the
// window loads. Where there are no POSIX signals it installs nothing.
class SignalCloser : public QObject
{
    Q_OBJECT

public:
    explicit SignalCloser(QWidget &window);
    ~SignalCloser() override;

    // True once a signal asked the program to end. A quit asked for before the main event loop
    // started is lost, so main checks this itself after each step that may open a box.
    bool quitRequested() const { return quitRequested_; }

    // What a signal does, on the UI thread.
    void closeNow();

private:
    void onSignal();

    QWidget &window_;
    QSocketNotifier *notifier_ = nullptr;
    bool quitRequested_ = false;
};
