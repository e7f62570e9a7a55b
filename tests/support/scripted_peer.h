#pragma once

#include <QByteArray>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

// The common part of the scripted stand-ins for a CTI service's control port: a server on
// 127.0.0.1 on a thread of its own (the control under test blocks its thread in the bounded
// waits of open and login, so the peer must answer from elsewhere), one client connection,
// and the means to send it raw bytes or hang up on it. A stand-in says what it does with
// what it reads; its destructor calls stop() before its own members go.
class ScriptedPeer : public QObject
{
public:
    quint16 port() const { return port_; }

    void SendRaw(const QByteArray &bytes)
    {
        onPeerThread([this, bytes] {
            if (socket_)
                socket_->write(bytes);
        });
    }

    void Hang()
    {
        onPeerThread([this] {
            if (socket_)
                socket_->close();
        });
    }

protected:
    ScriptedPeer()
    {
        moveToThread(&thread_);
        thread_.start();
        onPeerThread([this] {
            server_ = new QTcpServer(this);
            server_->listen(QHostAddress::LocalHost, 0);
            port_ = server_->serverPort();
            connect(server_, &QTcpServer::newConnection, this, [this] {
                socket_ = server_->nextPendingConnection();
                connect(
                    socket_, &QTcpSocket::readyRead, this, [this] { Read(socket_->readAll()); });
                Accepted();
            });
        });
    }

    void stop()
    {
        if (!thread_.isRunning())
            return;
        onPeerThread([this] { delete server_; });
        thread_.quit();
        thread_.wait();
    }

    template<typename F>
    void onPeerThread(F &&work)
    {
        QMetaObject::invokeMethod(this, std::forward<F>(work), Qt::BlockingQueuedConnection);
    }

    // On the peer's thread: a client has connected, and it sent these bytes.
    virtual void Accepted() {}
    virtual void Read(const QByteArray &bytes) = 0;

    QTcpSocket *socket_ = nullptr;
    QMutex mutex_; // guards what the test reads of the peer while it runs

private:
    QThread thread_;
    QTcpServer *server_ = nullptr;
    quint16 port_ = 0;
};
