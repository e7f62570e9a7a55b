#pragma once

#include "netstring_decoder.h"
#include "support/scripted_peer.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <utility>

// A scripted stand-in for baresip's control port, on its own thread: the control under test
// blocks its thread in the bounded waits of open and login, so the peer must answer from
// elsewhere. It answers every command (unless told to stay silent), records them, and sends
// the events and raw bytes a test gives it. Like baresip 1.0, it knows the calls its events
// told of: callfind answers for them, and exists only while there is one.
class FakeBaresip : public ScriptedPeer
{
public:
    ~FakeBaresip() override { stop(); }

    // "reginfo", "dial 10", "hangup", … in the order received.
    QStringList Commands()
    {
        QMutexLocker lock(&mutex_);
        return commands_;
    }

    void Send(const QJsonObject &message)
    {
        SendRaw(QByteArray::fromStdString(NetstringDecoder::encode(
            QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString())));
    }

    void Event(const QString &type,
               const QString &id,
               const QString &param = QString(),
               const QString &direction = QStringLiteral("outgoing"),
               const QString &peer = QStringLiteral("sip:10@127.0.0.1:5080"))
    {
        {
            QMutexLocker lock(&mutex_);
            if (type == "CALL_CLOSED")
                calls_.remove(id);
            else
                calls_.insert(id);
        }
        Send({{"event", true},
              {"class", "call"},
              {"type", type},
              {"id", id},
              {"direction", direction},
              {"peeruri", peer},
              {"param", param}});
    }

    // The call ends on baresip's side without an event reaching the control (yet).
    void Forget(const QString &id)
    {
        QMutexLocker lock(&mutex_);
        calls_.remove(id);
    }

    // The answers to reginfo in turn; the last one stays.
    void SetReginfo(const QStringList &answers)
    {
        QMutexLocker lock(&mutex_);
        reginfos_ = answers;
    }

    // What the answer to every `command` says from now on, as baresip words it.
    void SetAnswer(const QString &command, const QString &data)
    {
        QMutexLocker lock(&mutex_);
        answers_.insert(command, data);
    }

    // An event to send just before the answer to the next dial, as if another call had
    // shown in between.
    void BeforeNextDialAnswer(const QJsonObject &event)
    {
        QMutexLocker lock(&mutex_);
        beforeDialAnswer_ = event;
    }

    // How the far end of each dialled call behaves once its call shows (ringingAfterMs): it
    // answers, hangs up this long after answering, refuses with a reason, or takes the whole
    // service down once answered. Set before the dials it is for.
    struct FarEnd
    {
        bool answers = false;
        int hangupAfterMs = -1; // negative: never
        QString refuse;         // empty: the call is not refused
        bool losesService = false;
    };
    void SetFarEnd(const FarEnd &farEnd)
    {
        QMutexLocker lock(&mutex_);
        farEnd_ = farEnd;
    }
    // Our hangup ends the current call with CALL_CLOSED, as baresip's does.
    std::atomic<bool> confirmHangups{false};

    std::atomic<bool> silent{false};
    std::atomic<bool> refuseDials{false};
    // Each dial's call rings this long after the dial, under a call id of its own ("ring1",
    // "ring2", ...), the way baresip places it a moment after accepting the command; negative:
    // never.
    std::atomic<int> ringingAfterMs{-1};

private:
    void Read(const QByteArray &bytes) override
    {
        decoder_.feed(bytes.toStdString());
        std::string frame;
        while (decoder_.next(&frame) == NetstringDecoder::Result::Frame) {
            const QJsonObject command
                = QJsonDocument::fromJson(QByteArray::fromStdString(frame)).object();
            const QString name = command.value("command").toString();
            const QString params = command.value("params").toString();
            {
                QMutexLocker lock(&mutex_);
                commands_ << (params.isEmpty() ? name : name + ' ' + params);
            }
            if (silent)
                continue;
            bool ok = !(name == "dial" && refuseDials);
            QString data = ok ? QString() : "Invalid argument\n";
            if (QMutexLocker lock(&mutex_); answers_.contains(name))
                data = answers_.value(name);
            if (name == "reginfo") {
                QMutexLocker lock(&mutex_);
                data = reginfos_.size() > 1 ? reginfos_.takeFirst() : reginfos_.first();
            } else if (name == "callfind") {
                QMutexLocker lock(&mutex_);
                if (calls_.contains(params))
                    current_ = params;
                ok = !calls_.isEmpty();
                data = !ok                       ? "command not found (callfind)\n"
                       : calls_.contains(params) ? "setting current call: " + params + "\n"
                                                 : "call not found (id=" + params + ")\n";
            }
            if (name == "dial") {
                QMutexLocker lock(&mutex_);
                if (!beforeDialAnswer_.isEmpty())
                    Write(std::exchange(beforeDialAnswer_, QJsonObject()));
            }
            Write({{"response", true},
                   {"ok", ok},
                   {"data", data},
                   {"token", command.value("token")}});
            if (name == "hangup" && confirmHangups)
                Close(current_, "Connection reset by user");
            if (name == "dial" && ok && ringingAfterMs >= 0)
                QTimer::singleShot(ringingAfterMs.load(), this, [this, params] {
                    const QString id = QStringLiteral("ring%1").arg(++rung_);
                    {
                        QMutexLocker lock(&mutex_);
                        calls_.insert(id);
                    }
                    const QString peer = "sip:" + params + "@127.0.0.1:5080";
                    CallEvent("CALL_RINGING", id, peer);
                    PlayFarEnd(id, peer);
                });
        }
    }

    // On the peer's thread, once call `id` rings.
    void PlayFarEnd(const QString &id, const QString &peer)
    {
        FarEnd farEnd;
        {
            QMutexLocker lock(&mutex_);
            farEnd = farEnd_;
        }
        if (!farEnd.refuse.isEmpty()) {
            Close(id, farEnd.refuse);
            return;
        }
        if (!farEnd.answers)
            return;
        CallEvent("CALL_ESTABLISHED", id, peer);
        if (farEnd.losesService)
            socket_->close();
        else if (farEnd.hangupAfterMs >= 0)
            QTimer::singleShot(
                farEnd.hangupAfterMs, this, [this, id] { Close(id, "Connection reset by peer"); });
    }

    // On the peer's thread.
    void CallEvent(const QString &type, const QString &id, const QString &peer)
    {
        Write({{"event", true},
               {"class", "call"},
               {"type", type},
               {"id", id},
               {"direction", "outgoing"},
               {"peeruri", peer}});
    }

    // On the peer's thread: the call ends, once.
    void Close(const QString &id, const QString &reason)
    {
        {
            QMutexLocker lock(&mutex_);
            if (!calls_.remove(id))
                return;
        }
        Write({{"event", true},
               {"class", "call"},
               {"type", "CALL_CLOSED"},
               {"id", id},
               {"direction", "outgoing"},
               {"param", reason}});
    }

    // On the peer's thread.
    void Write(const QJsonObject &message)
    {
        if (socket_->state() == QAbstractSocket::ConnectedState)
            socket_->write(QByteArray::fromStdString(NetstringDecoder::encode(
                QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString())));
    }

    NetstringDecoder decoder_;
    QStringList commands_;
    QSet<QString> calls_;
    QStringList reginfos_{"\n--- User Agents (1) ---\n> sip:tester@127.0.0.1:5080  \n\n"};
    QJsonObject beforeDialAnswer_;
    QHash<QString, QString> answers_;
    int rung_ = 0;
    FarEnd farEnd_;
    QString current_; // the call a callfind made current
};
