#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Turns what asks the program to end into the normal close of what runs, the window or a
// headless run, so the close sequence hangs up, logs out and closes the service, once, whatever
// asks first. The close happens on the UI thread, from whichever event loop runs: the main one,
// or a nested one (an open message box's, a provider's wait). One per program, made by main
// before the load. What asks:
// - where there are POSIX signals: SIGTERM, SIGINT and SIGHUP (a logout, a Ctrl+C, a closed
//   terminal). The signal handler only writes to a socket.
// - on Windows: the session ending (logoff, shutdown, restart): WM_ENDSESSION, sent once every
//   program has agreed to WM_QUERYENDSESSION. Qt answers that one yes, as nothing here holds
//   the session up; the close waits for the end to be sure, as another program may still
//   cancel it. And for a console run (--headless): Ctrl+C and Ctrl+Break, and the console's own
//   close, logoff and shutdown events, which Windows sends to a program that has no window.
//   The close box and Alt+F4 come as WM_CLOSE, which Qt turns into the window's close event.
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
    // What the platform installs for the closer's life, and takes away at its end.
    class Handlers;

    Target &target_;
    std::unique_ptr<Handlers> handlers_;
    bool quitRequested_ = false;
};

// A write that fails (to a pipe or a FIFO whose reader went away, to a file that may grow no
// further under `ulimit -f`) only fails: it never ends the program, which still has a call to
// hang up and a service to leave. Where a failed write raises no signal, this does nothing.
void keepRunningOnFailedWrites();

// Runs `work` on a thread of its own, detached, that takes no signal: a SIGTERM goes to the UI
// thread, whose close it is.
void runDetachedWithoutSignals(std::function<void()> work);
