#pragma once

#include "control_socket.h"
#include "service_provider.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <string>
#include <vector>

// What a WaitingService does, kept by the test: the service is made inside the control.
struct WaitingScript
{
    WaitingScript() { server.listen(QHostAddress::LocalHost, 0); }

    // Every call on the service, and what its waits came to, in order.
    std::vector<std::string> log;
    // Runs from the event loop once a wait has begun (posted just before it).
    std::function<void()> duringWait;
    // The answer the wait is for: true ends it, as the service's answer would.
    std::function<bool()> answered = [] {
        return false;
    };
    // Long enough never to run out while a test's wait gets its answer.
    int boundMs = 30000;
    // The control port: it takes the connection (the kernel does) and never says a word.
    QTcpServer server;

    // Drops the service's end of the connection, as a service that dies does.
    void hangUp()
    {
        if (server.hasPendingConnections() || server.waitForNewConnection(boundMs))
            server.nextPendingConnection()->abort();
    }
};

// A CTI service whose login waits on its control port the way the real ones do, through a
// ControlSocket, until the script's answer comes, the connection goes or the bound runs out.
// Calls succeed at once otherwise; a dial is reported as dialling, a hang-up as the call's end.
class WaitingService : public ServiceProvider
{
public:
    explicit WaitingService(WaitingScript &script)
        : script_(script)
    {
    }

    bool open() override
    {
        script_.log.push_back("open");
        return socket_.connectTo(
            QStringLiteral("127.0.0.1"), script_.server.serverPort(), script_.boundMs);
    }
    bool login() override
    {
        script_.log.push_back("login");
        const bool answered = wait();
        script_.log.push_back(answered ? "login answered" : "login unanswered");
        return answered;
    }
    void dial(CallId id, const QString &number) override
    {
        script_.log.push_back("dial " + number.toStdString());
        emit callStateChanged(id, CallPhase::Dialling);
    }
    void hangup(CallId id) override
    {
        script_.log.push_back("hangup");
        emit callFinished(id, QStringLiteral("Hung up"));
    }
    void logout() override { script_.log.push_back("logout"); }
    void close() override
    {
        script_.log.push_back("close");
        socket_.close();
    }

private:
    bool wait()
    {
        if (script_.duringWait)
            QMetaObject::invokeMethod(this, script_.duringWait, Qt::QueuedConnection);
        return socket_.waitUntil(script_.answered, script_.boundMs);
    }

    WaitingScript &script_;
    ControlSocket socket_;
};
