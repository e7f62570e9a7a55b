#include "control_socket.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

ControlSocket::ControlSocket(QObject *parent)
    : QObject(parent)
    , socket_(makeControlTransport(*this, &unavailable_))
{
}

ControlSocket::~ControlSocket()
{
    // The socket's own end, as it is destroyed, is no loss to report.
    closing_ = true;
    socket_.reset();
}

bool ControlSocket::connectTo(const QString &host, quint16 port, int timeoutMs)
{
    if (!socket_)
        return false;
    socket_->connectToHost(host, port);
    runEvents([this] { return socket_->state() != ControlTransport::State::Connecting; },
              timeoutMs);
    opened_ = isConnected();
    if (!opened_) {
        socket_->abort(); // nor connected later, once given up on
        return false;
    }
    // Commands are small and each one matters at once: no waiting to fill a segment.
    socket_->setLowDelay();
    return true;
}

bool ControlSocket::isConnected() const
{
    return socket_ && socket_->state() == ControlTransport::State::Connected;
}

QString ControlSocket::errorString() const
{
    return socket_ ? socket_->errorString() : unavailable_;
}

// Written to the connection now, not when the event loop next looks at the socket: by then it
// may have posted work to run first (a repaint, the call's record), and a command is due at
// once, as its timer ran out.
void ControlSocket::write(const QByteArray &bytes)
{
    if (!isConnected())
        return;
    const bool wasWriting = std::exchange(writing_, true);
    socket_->writeNow(bytes);
    writing_ = wasWriting;
}

bool ControlSocket::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    runEvents([&] { return done() || !isConnected(); }, timeoutMs);
    return done();
}

void ControlSocket::flush(int timeoutMs)
{
    runEvents([this] { return !isConnected() || socket_->bytesToWrite() == 0; }, timeoutMs);
}

void ControlSocket::giveUp(const QString &reason)
{
    lose(reason);
    if (socket_)
        socket_->abort();
}

void ControlSocket::beginClose()
{
    closing_ = true;
}

void ControlSocket::close()
{
    closing_ = true;
    if (!socket_ || socket_->state() == ControlTransport::State::Unconnected)
        return;
    socket_->disconnectFromHost();
    runEvents([this] { return socket_->state() == ControlTransport::State::Unconnected; }, 1000);
    socket_->abort();
}

// The waits run the event loop rather than block in the socket: the window keeps painting and
// answering the desktop, timers and queued calls run, and user input waits until the wait is
// over. So a caller may see its own callers' events run in the meantime, and must hold back
// what cannot run in the middle of its operation. The loop is not exec(): a quit asked for
// meanwhile ends the main loop once it runs again, and never cuts a wait short.
void ControlSocket::runEvents(const std::function<bool()> &until, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // the loop sleeps until an event comes: this one comes at the deadline
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    // Windows' dispatcher delivers a precise timer as a posted event, at the start of a
    // processEvents call, and then goes on to wait for more: had the timer come a little before
    // the deadline (its clock is coarser), the loop would sleep with no timer left to wake it.
    // So the timer's own event wakes the loop once more.
    QObject::connect(&wake, &QTimer::timeout, &wake, [] {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->wakeUp();
    });
    QEventLoop loop;
    while (!until() && !deadline.hasExpired()) {
        if (!wake.isActive())
            wake.start(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
    }
    // Input held back is taken the next time the event loop is woken: now, not at whatever
    // event comes next, however late.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void ControlSocket::readyRead()
{
    const QByteArray bytes = socket_->readAll();
    acknowledgeAtOnce();
    emit received(bytes);
}

void ControlSocket::disconnected()
{
    lose(QStringLiteral("Connection closed"));
}

void ControlSocket::failed()
{
    // Null while it is being destroyed, when nothing is a loss anyway.
    lose(socket_ ? socket_->errorString() : QString());
}

// A peer that writes each event as it happens with Nagle's algorithm on (baresip does) holds
// an event that follows another closely until our acknowledgement of the first, which Linux
// delays by up to 40 ms. Acknowledging at once lets the next event come at once. The kernel
// leaves quick acknowledgement mode by itself, so it is asked for after each read.
void ControlSocket::acknowledgeAtOnce()
{
#ifdef Q_OS_LINUX
    const int on = 1;
    ::setsockopt(
        static_cast<int>(socket_->descriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

void ControlSocket::lose(const QString &reason)
{
    if (!opened_ || closing_ || lost_)
        return;
    lost_ = true;
    // A write that finds the connection gone is in the middle of its caller's work: the loss is
    // told once that is over.
    if (writing_) {
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                if (!closing_)
                    emit lost(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    emit lost(reason);
}
