#pragma once

#include "baresip_dumps.h"
#include "baresip_setting.h"
#include "control_socket.h"
#include "netstring_decoder.h"
#include "service_provider.h"
#include "setting_grammar.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QSet>

#include <deque>
#include <memory>
#include <optional>

// A real line: baresip's ctrl_tcp control connection (netstrings of JSON). Commands go out as
// JSON built by QJsonDocument. baresip tells the call id only in its events, and its hangup
// ends whichever call is current, so the provider binds a call id to a dial only on evidence
// (a new outgoing id for the address it dialled), and ends a call only after making it the
// current one. Events of any other call (an incoming one, one we released, a stale id) are
// left out. The connection and login waits are bounded; they are the only calls that block.
// With a dumps folder, each call's audio as baresip dumped it is read as the call ends, for
// the far end's voice and, with the probe on, for our probe coming back (voiceReported).
class BaresipService : public ServiceProvider
{
    Q_OBJECT

public:
    struct Timeouts
    {
        int connectMs = 3000;
        int loginMs = 5000;
        int loginPollMs = 200;
        int settleMs = 1000; // at logout, for hang-ups still on their way
    };

    BaresipService(const QString &host, quint16 port);
    BaresipService(const BaresipSetting &setting, const Timeouts &timeouts);
    BaresipService(const QString &host, quint16 port, const Timeouts &timeouts);
    ~BaresipService() override;

    // Refused, and *error says why, when the dumps folder cannot be used.
    static std::unique_ptr<ServiceProvider> make(const BaresipSetting &setting, QString *error);
    // Whether a number can go into a dial command without changing the SIP request it makes:
    // digits, '+', '*' and '#', or a plain sip:user@host[:port] with no parameters.
    static bool isSafeDialString(const QString &number);
    // Whether a reginfo answer shows a user agent to dial from whose registration, if it
    // registers at all, is OK.
    static bool canDialFrom(const QString &reginfo);
    // Whether the peer address baresip reports for a call is the one a dial asked for: the
    // same user, and for a full address the same host.
    static bool isPeerOf(const QString &dialled, const QString &peerUri);
    // Whether a CALL_CLOSED reason says the far end was not answered in time.
    static bool isRingTimeout(const QString &reason);
    // The statistics a CALL_RTCP event gives of the audio from the far end: packets received,
    // the share lost, jitter and round trip (baresip gives them in microseconds). nullopt for
    // another stream's report, or for one of all zeros, which says nothing (baresip sends one
    // as the call is answered, and one per interval while no RTP goes either way).
    static std::optional<MediaStats> audioStats(const QJsonObject &event);

    static constexpr std::size_t kMaxAwaiting = 16;
    static constexpr qsizetype kMaxSeenIds = 256;

    // Dials still waiting for their call id.
    std::size_t awaitingDials() const { return awaitingId_.size(); }

    bool open() override;
    bool login() override;
    void dial(CallId id, const QString &number) override;
    void hangup(CallId id) override;
    void logout() override;
    void close() override;
    void expectCallDuration(qint64 ms) override;
    bool reportsAudio() const override { return true; }

    // How long the probe and the quiet between probes play: the call duration and a margin,
    // within bounds (baresip loads the file whole at each switch).
    static int ownAudioSeconds(qint64 callDurationMs);

private:
    // A dial whose call id baresip has not shown yet.
    struct Dial
    {
        CallId call = 0;
        QString token;
        QString number;
        bool accepted = false;     // baresip answered the dial command with ok
        bool dropWanted = false;   // hang up as soon as the id shows
        QSet<QString> dumpsBefore; // the calls dumped before this dial
        bool crowded = false;      // another call of ours was there: its dump may be taken
    };

    // One of our calls whose id baresip has shown.
    struct Placed
    {
        CallId call = 0;
        CallPhase phase = CallPhase::Dialling;
        QSet<QString> dumpsBefore;
        bool crowded = false;
        QString dump; // the name of this call's dumps, once it is sure
        bool probing = false;
        // Times on clock_, in ms.
        std::optional<double> answeredAt;
        std::optional<double> packetAt;
        std::optional<double> probeAt;
    };

    QByteArray frame(const QString &command, const QString &params, QString *token);
    QString send(const QString &command, const QString &params = QString());
    std::optional<QJsonObject> waitForResponse(const QString &token, int timeoutMs);
    void endCall(const QString &callId);
    void onReceived(const QByteArray &bytes);
    void handle(const QJsonObject &message);
    void handleCallEvent(const QJsonObject &event);
    void handleResponse(const QJsonObject &response);
    std::optional<CallId> bind(const QString &callId, const QJsonObject &event);
    void remember(const QString &callId);
    void advance(const QString &callId, CallPhase phase);
    void onAnswered(const QString &callId);
    void onClosed(const QString &callId, const QString &reason);
    void claimDump(Placed &placed) const;
    void reportVoice(const Placed &placed);
    void writeOwnAudio();
    double now() const;
    void onLost(const QString &reason);

    QString host_;
    quint16 port_;
    Timeouts timeouts_;
    std::optional<BaresipDumps> dumps_;
    bool probe_ = false;
    int ownAudioSeconds_ = 0; // how long the probe written is; 0: none written
    qint64 callDurationMs_ = 0;
    QElapsedTimer clock_;
    QHash<QString, QString> probeSwitches_; // ausrc token -> the call it switched
    ControlSocket socket_;
    NetstringDecoder decoder_;

    quint64 nextToken_ = 0;
    std::deque<Dial> awaitingId_; // oldest first: baresip places calls in order

    QHash<QString, Placed> calls_;         // baresip call id -> our call, while it lasts
    QSet<QString> seenIds_;                // ids that showed once never bind to a dial again
    std::deque<QString> seenOrder_;        // keeps seenIds_ bounded, oldest first
    QHash<QString, QString> hangupChecks_; // callfind token -> the call to end if it is there
    QString awaitedToken_;                 // the response a bounded wait is for, and what came
    std::optional<QJsonObject> awaitedResponse_;
};
