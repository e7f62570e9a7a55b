#pragma once

#include "control_transport.h"

#include <QObject>

#include <functional>
#include <memory>

// The TCP connection to a CTI service's control port, for the providers that have one. Its
// waits are bounded, and their running out is no lost connection. They hold up their caller,
// not the window: the event loop runs meanwhile, user input held back until they end. A lost
// connection (closed by the peer, reset, or given up on for malformed data) is reported once,
// and never once our own close has begun.
class ControlSocket : public QObject, private ControlTransport::Events
{
    Q_OBJECT

public:
    explicit ControlSocket(QObject *parent = nullptr);
    ~ControlSocket() override;

    bool connectTo(const QString &host, quint16 port, int timeoutMs);
    bool isConnected() const;
    // Why the last connect or wait failed, in the system's words ("Connection refused").
    QString errorString() const;
    // Nothing is written once the connection is gone: there is no one to tell.
    void write(const QByteArray &bytes);
    // Runs the event loop until `done` holds, the connection is gone or the time is up;
    // answers whether `done` holds.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    // Lets what was written reach the peer before the connection goes.
    void flush(int timeoutMs);
    // The service is gone, as the peer said or as data it cannot have meant shows: the
    // connection is lost, and dropped.
    void giveUp(const QString &reason);
    // From here on the connection may end without it being a loss (a logoff the peer answers
    // by closing, say).
    void beginClose();
    void close();
    // Whether the loss has been reported.
    bool wasLost() const { return lost_; }

signals:
    void received(const QByteArray &bytes);
    void lost(const QString &reason);

private:
    void readyRead() override;
    void disconnected() override;
    void failed() override;
    void acknowledgeAtOnce();
    void lose(const QString &reason);
    void runEvents(const std::function<bool()> &until, int timeoutMs);

    QString unavailable_; // why there is no connection to be had, when there is none
    std::unique_ptr<ControlTransport> socket_;
    bool opened_ = false;
    bool closing_ = false;
    bool lost_ = false;
    bool writing_ = false;
};
