// What telling a call's voice and echo costs once the call has ended: reading the received
// audio of a 10 s call from a file, parsing it and looking for the first sound and the
// probe's tone in it. The worst cases scan the whole call: a far end that talks but never
// echoes (the tone is looked for to the end), and one that sends silence (both are).
#include "audio_analysis.h"
#include "stats.h"
#include "wav_audio.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;
constexpr int kSeconds = 10;
constexpr double kProbeHz = 1004;

void put(QByteArray &bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

QByteArray wav(const std::vector<std::int16_t> &samples)
{
    const auto data = static_cast<std::uint32_t>(samples.size() * 2);
    QByteArray bytes("RIFF");
    put(bytes, 36 + data, 4);
    bytes.append("WAVEfmt ");
    put(bytes, 16, 4);
    put(bytes, 1, 2); // PCM
    put(bytes, 1, 2); // mono
    put(bytes, kRate, 4);
    put(bytes, kRate * 2, 4);
    put(bytes, 2, 2);
    put(bytes, 16, 2);
    bytes.append("data");
    put(bytes, data, 4);
    for (const std::int16_t sample : samples)
        put(bytes, static_cast<std::uint16_t>(sample), 2);
    return bytes;
}

// Noise at about -20 dBFS, as speech would be: sound, but no tone.
std::vector<std::int16_t> talk()
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<std::int16_t> samples(kRate * kSeconds);
    for (std::int16_t &sample : samples)
        sample = static_cast<std::int16_t>(std::clamp(noise(random), -32768.0, 32767.0));
    return samples;
}

// The probe, 100 ms on and 400 ms off, coming back after 60 ms.
std::vector<std::int16_t> echo()
{
    std::vector<std::int16_t> samples(kRate * kSeconds);
    for (std::size_t i = 480; i < samples.size(); ++i) {
        const std::size_t inCycle = (i - 480) % (kRate / 2);
        if (inCycle < kRate / 10)
            samples[i] = static_cast<std::int16_t>(
                8000 * std::sin(2 * std::numbers::pi * kProbeHz * double(i) / kRate));
    }
    return samples;
}

struct Verdict
{
    bool sound = false;
    bool tone = false;
};

Verdict analyse(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray bytes = file.readAll();
    const auto audio
        = WavAudio::parse(std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                    static_cast<std::size_t>(bytes.size())));
    if (!audio)
        std::abort();
    const AudioAnalysis analysis(audio->sampleRate);
    return {analysis.firstSoundMs(audio->samples).has_value(),
            analysis.firstToneMs(audio->samples, kProbeHz).has_value()};
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir dir;
    const struct
    {
        const char *what;
        std::vector<std::int16_t> samples;
        Verdict expected;
    } cases[] = {
        {"a far end that talks and never echoes", talk(), {true, false}},
        {"a far end that sends silence", std::vector<std::int16_t>(kRate * kSeconds), {}},
        {"a far end that echoes the probe", echo(), {true, true}},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("dec.wav"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(wav(c.samples)) < 0)
            return 1;
        file.close();
        std::vector<double> ms;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const Verdict verdict = analyse(path);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
            if (verdict.sound != c.expected.sound || verdict.tone != c.expected.tone) {
                std::fprintf(stderr, "voice_bench: wrong verdict for %s\n", c.what);
                return 1;
            }
        }
        char program[96];
        std::snprintf(program,
                      sizeof program,
                      "p50 %.3f ms, p99 %.3f ms",
                      percentile(ms, 50),
                      percentile(ms, 99));
        row(std::string("Voice and echo of a 10 s call's received audio (read, parse, analyse), ")
                + c.what + ", " + std::to_string(runs) + " runs",
            program,
            "5 ms",
            ratio(percentile(ms, 99), 5.0),
            "p99 < 5 ms a call");
    }
    return 0;
}
