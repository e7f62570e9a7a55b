// What reading a call's dumps costs the cycle: at each call's end the baresip provider lists
// the dumps folder, reads the call's two dumps and tells the voice and the echo, before it
// reports the end. Measured on a 10-second call's pair of dumps, the echo coming back.
#include "baresip_dumps.h"
#include "stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

bool write(const QString &path, const WavAudio &audio)
{
    const std::vector<std::uint8_t> bytes = audio.bytes();
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
           && file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
                  == qint64(bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir dir;
    const BaresipDumps dumps(dir.path());
    const WavAudio sent = BaresipDumps::probe(10);
    WavAudio received{BaresipDumps::kRate, std::vector<std::int16_t>(960, 0)}; // 120 ms
    received.samples.insert(received.samples.end(), sent.samples.begin(), sent.samples.end());
    received.samples.resize(sent.samples.size());
    const QString name = QStringLiteral("dump-2026-12-17-18-16-23");
    if (!write(dir.filePath(name + "-enc.wav"), sent)
        || !write(dir.filePath(name + "-dec.wav"), received))
        return 1;
    std::vector<double> ms;
    ms.reserve(std::size_t(runs));
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QString found = dumps.newName({});
        const auto in = dumps.received(found);
        const VoiceCheck v = BaresipDumps::check(*in, dumps.sent(found), {0.0, 0.0});
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (v.echo != true)
            return 1;
    }
    const Summary s = summarise(ms);
    std::printf("| Voice and echo of a 10 s call from its dumps (%zu runs) | p50 %.2f ms, p99 %.2f "
                "ms, max %.2f ms | | | a few ms: the gap between calls must not grow |\n",
                s.count,
                s.p50,
                s.p99,
                s.max);
    return 0;
}
