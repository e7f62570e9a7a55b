/*
 * Declares a transport that owns its socket by value, so the socket and its signal connections end
 * with the object.
 */
#pragma once

#include "control_transport.h"

#include <QTcpSocket>

// The control connection on QTcpSocket.
class TcpTransport : public ControlTransport
{
public:
    explicit TcpTransport(Events &events);

    void connectToHost(const QString &host, quint16 port) override;
    State state() const override;
    void setLowDelay() override;
    void writeNow(const QByteArray &bytes) override;
    qint64 bytesToWrite() const override { return socket_.bytesToWrite(); }
    QByteArray readAll() override { return socket_.readAll(); }
    void disconnectFromHost() override { socket_.disconnectFromHost(); }
    // Drops unsent bytes and closes at once, where disconnectFromHost() lets pending writes go out
    // first.
    void abort() override { socket_.abort(); }
    qintptr descriptor() const override { return socket_.socketDescriptor(); }
    QString errorString() const override { return socket_.errorString(); }

private:
    QTcpSocket socket_;
};
