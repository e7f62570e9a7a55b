#pragma once

#include "call_record.h"
#include "wav_audio.h"

#include <QSet>
#include <QString>

#include <optional>

// The folder where baresip's sndfile module writes each call's audio, as two WAV files named
// after the second the call's audio started: dump-YYYY-MM-DD-HH-MM-SS-enc.wav, what we sent,
// and ...-dec.wav, what came from the far end from its first packet on. A call's dumps go by
// that name without its ending ("dump-2026-12-17-18-16-23"). Also the files of our own audio:
// the probe, and the quiet that is sent between probes.
class BaresipDumps
{
public:
    explicit BaresipDumps(const QString &folder);

    // The calls whose dumps are in the folder now.
    QSet<QString> names() const;
    // The one call whose dumps appeared since `before`; empty when none or more than one did.
    QString newName(const QSet<QString> &before) const;
    std::optional<WavAudio> received(const QString &name) const;
    std::optional<WavAudio> sent(const QString &name) const;
    void remove(const QString &name) const;

    // Writes the probe and the quiet, `seconds` long each; false, and *error says why, when
    // they cannot be written.
    bool writeOwnAudio(int seconds, QString *error) const;
    QString probePath() const;
    QString quietPath() const;

    // The probe: a 1004 Hz tone, 100 ms on in every 500 ms, at 8000 Hz as G.711 takes it.
    static constexpr int kRate = 8000;
    static constexpr double kProbeHz = 1004.0;
    static constexpr int kProbeOnMs = 100;
    static constexpr int kProbePeriodMs = 500;
    // The bursts in a row that must come back for the probe to count as back.
    static constexpr int kProbeBursts = 2;
    static WavAudio probe(int seconds);

    // When the far end's first packet came (its dump's first sample), and when the probe was
    // switched on, in ms from the answer; empty when they never did.
    struct Times
    {
        std::optional<double> packetMs;
        std::optional<double> probeMs;
    };
    // What an answered call's dumps say: the far end's first sound after the answer, and the
    // probe coming back after it went out. `sent`, when there is one, must hold the whole
    // probe for its absence in `received` to count.
    static VoiceCheck
    check(const WavAudio &received, const std::optional<WavAudio> &sent, const Times &times);

private:
    std::optional<WavAudio> read(const QString &fileName) const;

    QString folder_;
};
