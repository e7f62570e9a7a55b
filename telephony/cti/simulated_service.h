#pragma once

#include "service_provider.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <memory>
#include <optional>

// A well-mannered simulated line inside the program, driven by its own timers: a dial rings
// after `ring` ms, is answered `answer` ms later (`answer=never`: it rings until dropped), and,
// when `hangup` is set, the far end hangs up that long after answering (a range MIN-MAX draws
// each call's delay at random). `refuse=REASON` fails every dial with that reason once it has
// rung. Our hang-up completes `release` ms after it is asked for. `open=fail` and `login=fail`
// refuse those steps; `stop=MS` loses the service that long after login; `trace=PATH` appends
// every request it receives to a file. Audio from the far end arrives as the call is answered
// (`audio=no`: never); `loss`, `jitter` and `rtt` give each answered call statistics, reported
// as it ends, with 50 packets a second of talk received. `voice=yes|no` says whether that audio
// carried sound (from the answer on), and `echo=MS|no` whether our voice probe came back, MS
// after the answer (a call hung up sooner never saw it); both are reported as the call ends.
class SimulatedService : public ServiceProvider
{
    Q_OBJECT

public:
    struct Parameters
    {
        int ring = 200;
        int answer = 300;  // -1: never
        int hangup = 0;    // 0: the far end never hangs up
        int hangupMax = 0; // above hangup: each call draws its delay from the range
        int release = 100;
        int stop = 0; // 0: the service never stops
        bool openFails = false;
        bool loginFails = false;
        QString trace;
        QString refuse; // empty: dials are not refused
        bool audio = true;
        bool statistics = false; // any of loss, jitter, rtt given
        double lossPct = 0;
        double jitterMs = 0;
        double rttMs = 0;
        std::optional<bool> voice; // empty: not said
        std::optional<int> echoMs; // empty: not said; -1: the probe never comes back
    };

    // The far end's hang-up delay for one call, drawn from the parameters' range.
    static int drawHangupDelay(const Parameters &parameters, QRandomGenerator &random);

    // Parses "key=value,key=value"; nullopt when a key is unknown, given twice or a value is
    // bad.
    static std::optional<Parameters> parseParameters(const QString &text, QString *error);
    static std::unique_ptr<ServiceProvider> make(const Parameters &parameters, QString *error);

    explicit SimulatedService(const Parameters &parameters);

    bool open() override;
    bool login() override;
    void dial(CallId id, const QString &number) override;
    void hangup(CallId id) override;
    void logout() override;
    void close() override;
    bool reportsAudio() const override { return true; }

private:
    enum class Phase { Idle, Dialling, Ringing, Connected, Releasing };

    void step();
    void advance(Phase phase, int ms);
    void schedule(int ms);
    void cancelStep();
    void goQuiet();
    void endCall(const QString &reason);
    void trace(const QString &line);
    void reportMedia();
    void reportVoice(qint64 talkedMs);

    Parameters parameters_;
    Phase phase_ = Phase::Idle;
    CallId call_ = 0;
    QTimer step_;
    QTimer stop_;
    QElapsedTimer talk_; // since the answer, while the call is answered
    QFile trace_;
};
