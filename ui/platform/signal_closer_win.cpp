#include "signal_closer.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <thread>
#include <utility>

#include <windows.h>

namespace {

std::atomic<SignalCloser *> consoleCloser{nullptr};

// Windows calls it on a thread of its own; the close happens on the UI thread.
BOOL WINAPI onConsoleEvent(DWORD event)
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

} // namespace

// The session's end comes to every top-level window, through Qt's native event filters; the
// console's events to a handler of the console's own.
class SignalCloser::Handlers : public QAbstractNativeEventFilter
{
public:
    explicit Handlers(SignalCloser &closer)
        : closer_(closer)
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        consoleCloser = &closer;
        SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
    }

    ~Handlers() override
    {
        SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
        consoleCloser = nullptr;
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    Handlers(const Handlers &) = delete;
    Handlers &operator=(const Handlers &) = delete;

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        // Windows may end the process as soon as WM_ENDSESSION is answered: the close sequence
        // runs before that. Every top-level window gets the message; the close runs once.
        const auto *msg = static_cast<const MSG *>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam == TRUE)
            closer_.closeNow();
        // Qt goes on to its own handling (aboutToQuit, then the end of the event loop).
        return false;
    }

private:
    SignalCloser &closer_;
};

SignalCloser::SignalCloser(Target &target)
    : target_(target)
    , handlers_(std::make_unique<Handlers>(*this))
{
}

SignalCloser::~SignalCloser() = default;

void keepRunningOnFailedWrites() {}

void runDetachedWithoutSignals(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}
