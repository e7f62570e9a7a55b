#include "telephony/cti/control_socket.h"

#include <QDeadlineTimer>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

ControlSocket::ControlSocket(QObject *parent)
    : QObject(parent)
{
    connect(&socket_, &QTcpSocket::readyRead, this, &ControlSocket::onReadyRead);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        lose(QStringLiteral("Connection closed"));
    });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // The blocking waits report their own end as a timeout: the line is still there.
        if (e != QAbstractSocket::SocketTimeoutError)
            lose(socket_.errorString());
    });
}

ControlSocket::~ControlSocket()
{
    // The socket's own end, as it is destroyed, is no loss to report.
    closing_ = true;
}

bool ControlSocket::connectTo(const QString &host, quint16 port, int timeoutMs)
{
    socket_.connectToHost(host, port);
    opened_ = socket_.waitForConnected(timeoutMs);
    // Commands are small and each one matters at once: no waiting to fill a segment.
    if (opened_)
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return opened_;
}

bool ControlSocket::isConnected() const
{
    return socket_.state() == QAbstractSocket::ConnectedState;
}

void ControlSocket::write(const QByteArray &bytes)
{
    if (isConnected())
        socket_.write(bytes);
}

bool ControlSocket::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired() && isConnected())
        socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return done();
}

void ControlSocket::flush(int timeoutMs)
{
    if (isConnected() && socket_.bytesToWrite() > 0)
        socket_.waitForBytesWritten(timeoutMs);
}

void ControlSocket::giveUp(const QString &reason)
{
    lose(reason);
    socket_.abort();
}

void ControlSocket::beginClose()
{
    closing_ = true;
}

void ControlSocket::close()
{
    closing_ = true;
    if (socket_.state() == QAbstractSocket::UnconnectedState)
        return;
    socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.waitForDisconnected(1000);
    socket_.abort();
}

void ControlSocket::onReadyRead()
{
    const QByteArray bytes = socket_.readAll();
    acknowledgeAtOnce();
    emit received(bytes);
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
        static_cast<int>(socket_.socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

void ControlSocket::lose(const QString &reason)
{
    if (!opened_ || closing_ || lost_)
        return;
    lost_ = true;
    emit lost(reason);
}
