/*
 * Handles the pair of WAV files kept for each call and turns them into a verdict on the far end's
 * voice. A caller takes a snapshot of the names before dialling, and the one name added since then
 * identifies the call whose samples are loaded, judged and finally deleted. Judging needs the
 * moments of the first packet and of the probe's start, both counted from the answer, because the
 * samples carry no such times. The tone generator and the burst search share the same constants,
 * so what is sent and what is looked for stay in step.
 */
#include "baresip_dumps.h"
#include "audio_analysis.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <numbers>

namespace {

const QString kReceived = QStringLiteral("-dec.wav");
const QString kSent = QStringLiteral("-enc.wav");

// The samples from `ms` on (none before 0).
std::span<const std::int16_t> from(const WavAudio &audio, double ms)
{
    // A sample count: 250 ms at 8000 Hz skips 2000 samples.
    const auto skip = std::size_t(std::max(0.0, ms) * audio.sampleRate / 1000.0);
    const std::span<const std::int16_t> all(audio.samples);
    return skip >= all.size() ? std::span<const std::int16_t>() : all.subspan(skip);
}

std::optional<double> findProbe(const AudioAnalysis &analysis,
                                std::span<const std::int16_t> samples)
{
    return analysis.firstBurstsMs(samples,
                                  BaresipDumps::kProbeHz,
                                  BaresipDumps::kProbeOnMs,
                                  BaresipDumps::kProbePeriodMs,
                                  BaresipDumps::kProbeBursts);
}

} // namespace

BaresipDumps::BaresipDumps(const QString &folder)
    : folder_(folder)
{
}

QSet<QString> BaresipDumps::names() const
{
    // The glob below also lets through names with other text in the middle; this pattern keeps
    // only a full date and time.
    static const QRegularExpression name(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(dump-\d{4}(-\d{2}){5}-dec\.wav)")));
    QSet<QString> found;
    const QStringList files
        = QDir(folder_).entryList({QStringLiteral("dump-*-dec.wav")}, QDir::Files);
    for (const QString &file : files) {
        if (name.match(file).hasMatch())
            found.insert(file.chopped(kReceived.size()));
    }
    return found;
}

QString BaresipDumps::newName(const QSet<QString> &before) const
{
    // A file rewritten under a name already in `before` is not new, so it gives an empty result.
    const QSet<QString> added = names() - before;
    return added.size() == 1 ? *added.cbegin() : QString();
}

std::optional<WavAudio> BaresipDumps::received(const QString &name) const
{
    return read(name + kReceived);
}

std::optional<WavAudio> BaresipDumps::sent(const QString &name) const
{
    return read(name + kSent);
}

void BaresipDumps::remove(const QString &name) const
{
    QDir folder(folder_);
    folder.remove(name + kReceived);
    folder.remove(name + kSent);
}

bool BaresipDumps::writeOwnAudio(int seconds, QString *error) const
{
    const WavAudio quiet{kRate,
                         std::vector<std::int16_t>(std::size_t(kRate) * std::size_t(seconds), 0)};
    // A failure on the second file leaves the first one already replaced.
    for (const auto &[path, audio] :
         {std::pair{probePath(), probe(seconds)}, std::pair{quietPath(), quiet}}) {
        const std::vector<std::uint8_t> bytes = audio.bytes();
        // Written aside and renamed, so baresip never loads half a file.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
                   != qint64(bytes.size())
            || !file.commit()) {
            *error = QStringLiteral("cannot write the voice probe's file '%1': %2")
                         .arg(path, file.errorString());
            return false;
        }
    }
    return true;
}

QString BaresipDumps::probePath() const
{
    return QDir(folder_).filePath(QStringLiteral("tessaline-probe.wav"));
}

QString BaresipDumps::quietPath() const
{
    return QDir(folder_).filePath(QStringLiteral("tessaline-quiet.wav"));
}

WavAudio BaresipDumps::probe(int seconds)
{
    WavAudio audio{kRate, std::vector<std::int16_t>(std::size_t(kRate) * std::size_t(seconds), 0)};
    // At 8000 Hz the period is 4000 samples and the burst its first 800.
    const std::size_t period = std::size_t(kRate * kProbePeriodMs / 1000);
    const std::size_t on = std::size_t(kRate * kProbeOnMs / 1000);
    // -10 dBFS: well above silence, and clear of G.711's clipping.
    const double peak = std::sqrt(2.0) * 32767.0 * std::pow(10.0, -10.0 / 20.0);
    // The square root of 2 turns the RMS level into a peak, about 14654, which fits 16 bits.
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        if (i % period < on)
            audio.samples[i] = std::int16_t(std::lround(
                peak * std::sin(2.0 * std::numbers::pi * kProbeHz * double(i) / kRate)));
    }
    return audio;
}

VoiceCheck BaresipDumps::check(const WavAudio &received,
                               const std::optional<WavAudio> &sent,
                               const Times &times)
{
    const AudioAnalysis analysis(received.sampleRate);
    // Sound before the answer (a ringback tone, an announcement) is not the far end's voice.
    const double packetMs = times.packetMs.value_or(0);
    VoiceCheck v;
    // A first packet 400 ms before the answer gives packetMs -400, so 400 ms are skipped. With a
    // packet 120 ms after it nothing is skipped, and sound 50 ms in gives voiceMs 170.
    const auto sound = analysis.firstSoundMs(from(received, -packetMs));
    v.voice = sound.has_value();
    if (sound && times.packetMs)
        v.voiceMs = std::max(0.0, packetMs) + *sound;
    if (!times.probeMs)
        return v;
    if (sent && !findProbe(AudioAnalysis(sent->sampleRate), sent->samples))
        return v; // the whole probe never went out: nothing to tell of its coming back
    // The search starts where the probe was switched on, or at the first sample if that came
    // later. With packetMs -400 and probeMs 30 it skips 430 ms; a burst 80 ms further on gives
    // echoMs -400 + 430 + 80 - 30 = 80.
    const double searchMs = std::max(0.0, *times.probeMs - packetMs);
    const auto back = findProbe(analysis, from(received, searchMs));
    v.echo = back.has_value();
    if (back && times.packetMs)
        v.echoMs = packetMs + searchMs + *back - *times.probeMs;
    return v;
}

// Empty both when the file cannot be opened and when its bytes do not parse.
std::optional<WavAudio> BaresipDumps::read(const QString &fileName) const
{
    QFile file(QDir(folder_).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return WavAudio::parse(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                     std::size_t(bytes.size())));
}
