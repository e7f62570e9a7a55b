#pragma once

#include "telephony/cti/netstring_decoder.h"
#include "telephony/cti/service_provider.h"

#include <QHash>
#include <QJsonObject>
#include <QTcpSocket>

#include <deque>
#include <optional>

// A real line: baresip's ctrl_tcp control connection (netstrings of JSON). Commands go out as
// JSON built by QJsonDocument; call events are matched to our calls by baresip's call id, and
// events of any other call (an incoming one, one we released) are left out. The connection
// and login waits are bounded; they are the only calls that block.
class BaresipService : public ServiceProvider
{
    Q_OBJECT

public:
    static constexpr int kConnectTimeoutMs = 3000;
    static constexpr int kLoginTimeoutMs = 5000;

    BaresipService(const QString &host, quint16 port);
    ~BaresipService() override;

    // "HOST:PORT" (an IPv6 host in brackets); nullopt when malformed.
    static std::optional<std::pair<QString, quint16>> ParseAddress(const QString &text);
    // Whether a number can go into a dial command without changing the SIP request it makes:
    // digits, '+', '*' and '#', or a plain sip:user@host[:port] with no parameters.
    static bool IsSafeDialString(const QString &number);
    // Whether a reginfo answer shows a user agent to dial from whose registration, if it
    // registers at all, is OK.
    static bool CanDialFrom(const QString &reginfo);

    bool Open() override;
    bool Login() override;
    void Dial(CallId id, const QString &number) override;
    void Hangup(CallId id) override;
    void Logout() override;
    void Close() override;

private:
    QString Send(const QString &command, const QString &params = QString());
    std::optional<QJsonObject> WaitForResponse(const QString &token, int timeoutMs);
    void OnReadyRead();
    void Handle(const QJsonObject &message);
    void HandleCallEvent(const QJsonObject &event);
    void HandleResponse(const QJsonObject &response);
    void Lose(const QString &reason);

    QString host_;
    quint16 port_;
    QTcpSocket socket_;
    NetstringDecoder decoder_;
    static constexpr std::size_t kMaxAwaiting = 16;

    bool opened_ = false;
    bool closing_ = false;
    bool lost_ = false;
    quint64 nextToken_ = 0;
    // Dials sent whose call id baresip has not shown yet, oldest first: baresip places calls
    // in the order it is asked, so the next new outgoing call id belongs to the front.
    std::deque<std::pair<QString, CallId>> awaitingId_; // dial token, our call
    QHash<QString, CallId> calls_;                      // baresip call id -> our call
    QString awaitedToken_; // the response a bounded wait is for, and what came
    std::optional<QJsonObject> awaitedResponse_;
};
