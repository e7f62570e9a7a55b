#pragma once

#include <QAbstractNativeEventFilter>

class SignalCloser;

// Ends the program the Windows way, each through the same close as a signal on Linux
// (SignalCloser::closeNow), so the close sequence runs once whatever asks first:
// - the session ending (logoff, shutdown, restart): WM_ENDSESSION, sent once every program has
//   agreed to WM_QUERYENDSESSION. Qt answers that one yes, as nothing here holds the session up;
//   the close waits for the end to be sure, as another program may still cancel it.
// - a console run (--headless): Ctrl+C and Ctrl+Break, and the console's own close, logoff
//   and shutdown events, which Windows sends to a program that has no window.
// The close box and Alt+F4 come as WM_CLOSE, which Qt turns into the window's close event.
// One per program, made by main beside its SignalCloser. Windows only.
class WindowsCloser : public QAbstractNativeEventFilter
{
public:
    explicit WindowsCloser(SignalCloser &closer);
    ~WindowsCloser() override;

    WindowsCloser(const WindowsCloser &) = delete;
    WindowsCloser &operator=(const WindowsCloser &) = delete;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    // Windows calls it on a thread of its own; the close happens on the UI thread.
    static int __stdcall onConsoleEvent(unsigned long event);

    SignalCloser &closer_;
};
