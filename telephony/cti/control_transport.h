#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// A TCP connection as ControlSocket uses one: Qt's own socket, behind an interface of Qt Core
// types only, so that a build may keep Qt Network out of the program until a provider that
// needs it connects (its load would otherwise come before the window shows, for every run).
class ControlTransport
{
public:
    enum class State { Unconnected, Connecting, Connected, Closing };

    // What the connection tells, as it happens.
    class Events
    {
    public:
        virtual void readyRead() = 0;
        virtual void disconnected() = 0;
        // A failure other than a timeout; errorString() says what it was.
        virtual void failed() = 0;

    protected:
        ~Events() = default;
    };

    virtual ~ControlTransport() = default;

    // Looks the host up and connects, in the background; state() tells how far it got.
    virtual void connectToHost(const QString &host, quint16 port) = 0;
    virtual State state() const = 0;
    // Every segment goes out at once (no Nagle's delay).
    virtual void setLowDelay() = 0;
    // Written to the system at once, as far as it takes it now.
    virtual void writeNow(const QByteArray &bytes) = 0;
    virtual qint64 bytesToWrite() const = 0;
    virtual QByteArray readAll() = 0;
    virtual void disconnectFromHost() = 0;
    virtual void abort() = 0;
    virtual qintptr descriptor() const = 0;
    virtual QString errorString() const = 0;
};

// The connection for `events`, or null and *error says why (the part of the program that has
// it could not be loaded).
std::unique_ptr<ControlTransport> makeControlTransport(ControlTransport::Events &events,
                                                       QString *error);
