#pragma once

#include "ami_decoder.h"
#include "ami_setting.h"
#include "control_socket.h"
#include "service_provider.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A real line through a phone system: the Asterisk Manager Interface. Calls are placed with
// an asynchronous Originate that carries our own ActionID and our own ChannelId, which becomes
// the new channel's Uniqueid, so every event is matched to our call by that id; the events of
// every other call on the system are left alone, and only our own channel is ever hung up.
// Nothing goes out whose value holds a line break, and a number outside a small safe set
// never goes out at all. A call we originated is ours until Asterisk says it has ended: a
// stalled Asterisk that answers again has every one of them hung up, and what it has not
// confirmed ended when we leave is said on stderr. The connection, login and logout waits
// are bounded; they are the only calls that block.
class AmiService : public ServiceProvider
{
    Q_OBJECT

public:
    struct Timeouts
    {
        int connectMs = 3000; // to connect and read the banner
        // Asterisk answers a wrong secret after a second's pause.
        int loginMs = 5000;
        // How long the logout waits for Asterisk to confirm the end of our calls.
        int drainMs = 2000;
    };

    // Digits, '*' and '#', with an optional leading '+': nothing that could change what a
    // channel or dial string does.
    static bool isSafeNumber(const QString &number);

    // The default hold outlasts the call duration with room to spare, and is no longer: it
    // is also how long a call stays up should we be gone before its hang-up. Until the call
    // duration is known, an hour.
    static constexpr int kMinHoldSeconds = 10;
    static constexpr int kUnknownHoldSeconds = 3600;
    static qint64 holdSecondsFor(qint64 callDurationMs);
    // The statistics in a CHANNEL(rtcp,all) value ("ssrc=…;lp=…;rxjitter=…;rxcount=…;…;rtt=…",
    // jitter and round trip in seconds): packets received from the far end, the share of
    // those expected that were lost, jitter and round trip. nullopt when it holds no count.
    static std::optional<MediaStats> rtcpStats(const QString &value);
    // The probe's pitch (Milliwatt's tone), and how long it must be heard back to count: long
    // enough that a far end's own voice does not pass for it.
    static constexpr int kProbeHertz = 1004;
    static constexpr int kProbeHeardMs = 200;

    // A provider for the setting, with the secret its file holds; null, and *error says why,
    // when the secret file is refused.
    static std::unique_ptr<ServiceProvider> make(const AmiSetting &setting, QString *error);

    AmiService(const AmiSetting &options, const QByteArray &secret);
    AmiService(const AmiSetting &options, const QByteArray &secret, const Timeouts &timeouts);
    ~AmiService() override;

    bool open() override;
    bool login() override;
    void dial(CallId id, const QString &number) override;
    void hangup(CallId id) override;
    void logout() override;
    void close() override;
    void expectCallDuration(qint64 ms) override;

private:
    // Where our Hangup action for a call stands.
    enum class HangupAction {
        NotSent,
        Sent,     // on its way: never a second one
        Answered, // the channel's own Hangup event tells the end
        Refused,  // the channel was not found, or not ours to hang up
    };

    // When an event happened: Asterisk's own clock where it stamps its events (no wait in our
    // reading them skews it), else when it reached us.
    struct EventTime
    {
        std::optional<double> stampMs;
        qint64 localMs = 0;
    };

    // Where our request to watch the far end's sound (TALK_DETECT) stands.
    enum class SoundWatch { NotAsked, Asked, On, Refused };

    struct Call
    {
        CallId id = 0;
        std::string channelId; // our Uniqueid for it, also the Originate's ActionID
        bool channelSeen = false;
        bool dropWanted = false;
        HangupAction hangup = HangupAction::NotSent;
        bool hangupSentUnseen = false; // sent before any event of the channel had come
        // The Uniqueid of the PJSIP channel that carries the call's audio: ours, or the one
        // that our Local channel's far half dialled. Empty until it shows.
        std::string mediaLeg;
        CallPhase phase = CallPhase::Dialling;
        // What the far end's audio carried: when the call was answered (our probe starts
        // then), when its first sound came, and whether the probe's tone came back.
        std::optional<EventTime> answeredAt;
        std::optional<EventTime> firstSound;
        SoundWatch soundWatch = SoundWatch::NotAsked;
        std::optional<bool> probeHeard;
    };

    bool send(const std::vector<AmiDecoder::Header> &headers);
    void onReceived(const QByteArray &bytes);
    void handle(const AmiDecoder::Message &message);
    void handleEvent(const std::string &event, const AmiDecoder::Message &message);
    void handleResponse(const AmiDecoder::Message &message);
    void handleHangupResponse(Call &call, const std::string &response);
    void handleMediaResponse(const Call &call, const AmiDecoder::Message &message);
    void noteMediaLeg(const AmiDecoder::Message &message);
    void answered(Call &call, const AmiDecoder::Message &message);
    void watchSound(Call &call);
    void heardSound(const AmiDecoder::Message &message);
    void handleEchoResponse(Call &call, const AmiDecoder::Message &message);
    std::optional<VoiceCheck> voiceCheck(const Call &call) const;
    EventTime timeOf(const AmiDecoder::Message &message) const;
    Call *find(const std::string *channelId);
    void channelSeen(Call &call);
    void sendHangup(Call &call);
    void finish(const Call &call, const QString &reason, CallEnd end = CallEnd::Ended);
    void reportCallsLeft(const char *when) const;
    void onLost(const QString &reason);

    AmiSetting options_;
    QByteArray secret_;
    Timeouts timeouts_;
    ControlSocket socket_;
    AmiDecoder decoder_;
    std::string prefix_; // our ids on a system shared with others
    quint64 nextAction_ = 0;

    bool bannerSeen_ = false;
    bool loginAnswered_ = false;
    bool loginAccepted_ = false;
    bool loggedIn_ = false;
    qint64 callDurationMs_ = 0; // 0: not known
    QElapsedTimer clock_;       // when events reached us
    // Every call Asterisk has not yet said is over, oldest first. Usually one; after a stall,
    // every dial made during it, until Asterisk answers again.
    std::vector<Call> calls_;
};
