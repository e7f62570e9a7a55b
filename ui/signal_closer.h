#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a logout, a Ctrl+C, a closed terminal) into the normal close of
// what runs, the window or a headless run, so the close sequence hangs up, logs out and closes the
// service. The signal handler only writes to a socket; the close happens on the UI thread, from
// whichever event loop runs: the main one, or a nested one (an open message box's, a
// provider's wait). One per program, made by main before the load. Where there are no POSIX
// signals it installs nothing.
class SignalCloser : public QObject
{
    Q_OBJECT

public:
    // What a signal closes.
    class Target
    {
    public:
        // Closes now, or once the work at hand is over; a close under way is not begun again.
        virtual void closeOnSignal() = 0;
        virtual ~Target() = default;
    };

    explicit SignalCloser(Target &target);
    ~SignalCloser() override;

    // True once a signal asked the program to end. A quit asked for before the main event loop
    // started is lost, so main checks this itself after each step that may open a box.
    bool quitRequested() const { return quitRequested_; }

    // What a signal does, on the UI thread.
    void closeNow();

private:
    void onSignal();

    Target &target_;
    QSocketNotifier *notifier_ = nullptr;
    bool quitRequested_ = false;
};
