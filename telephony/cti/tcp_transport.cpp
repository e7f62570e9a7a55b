/*
 * Carries the control connection over one QTcpSocket: the constructor turns the socket's signals
 * into calls on the given Events object, and the other methods pass requests on or translate the
 * socket's state.
 */
#include "tcp_transport.h"

TcpTransport::TcpTransport(Events &events)
{
    // The lambdas hold `events` by reference, so it must outlive the socket.
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [&events] { events.readyRead(); });
    QObject::connect(
        &socket_, &QTcpSocket::disconnected, &socket_, [&events] { events.disconnected(); });
    QObject::connect(&socket_,
                     &QTcpSocket::errorOccurred,
                     &socket_,
                     [&events](QAbstractSocket::SocketError error) {
                         // A timeout is no failure: the line is still there.
                         if (error != QAbstractSocket::SocketTimeoutError)
                             events.failed();
                     });
}

void TcpTransport::connectToHost(const QString &host, quint16 port)
{
    socket_.connectToHost(host, port);
}

ControlTransport::State TcpTransport::state() const
{
    switch (socket_.state()) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return State::Connecting;
    case QAbstractSocket::ConnectedState:
        return State::Connected;
    case QAbstractSocket::ClosingState:
        return State::Closing;
    // A socket that is merely bound or listening also counts as unconnected.
    default:
        return State::Unconnected;
    }
}

void TcpTransport::setLowDelay()
{
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void TcpTransport::writeNow(const QByteArray &bytes)
{
    socket_.write(bytes);
    // write() only buffers; flush() hands over what the system accepts now, without waiting for
    // the event loop.
    socket_.flush();
}
