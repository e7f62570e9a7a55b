#include "windows_closer.h"
#include "signal_closer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

#include <windows.h>

namespace {

std::atomic<SignalCloser *> consoleCloser{nullptr};

} // namespace

WindowsCloser::WindowsCloser(SignalCloser &closer)
    : closer_(closer)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
    consoleCloser = &closer;
    SetConsoleCtrlHandler(&WindowsCloser::onConsoleEvent, TRUE);
}

WindowsCloser::~WindowsCloser()
{
    SetConsoleCtrlHandler(&WindowsCloser::onConsoleEvent, FALSE);
    consoleCloser = nullptr;
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool WindowsCloser::nativeEventFilter(const QByteArray &, void *message, qintptr *)
{
    // Windows may end the process as soon as WM_ENDSESSION is answered: the close sequence
    // runs before that. Every top-level window gets the message; the close runs once.
    const auto *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_ENDSESSION && msg->wParam == TRUE)
        closer_.closeNow();
    // Qt goes on to its own handling (aboutToQuit, then the end of the event loop).
    return false;
}

int WindowsCloser::onConsoleEvent(unsigned long event)
{
    SignalCloser *closer = consoleCloser;
    if (!closer)
        return FALSE;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        QMetaObject::invokeMethod(closer, &SignalCloser::closeNow, Qt::QueuedConnection);
        return TRUE;
    }
    // The console's close, a logoff or a shutdown: Windows ends the process once this returns,
    // so it waits for the close sequence.
    QMetaObject::invokeMethod(closer, &SignalCloser::closeNow, Qt::BlockingQueuedConnection);
    return TRUE;
}
