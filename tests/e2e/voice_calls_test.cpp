// The far end's voice and our probe's echo through real baresip: the controlled instance dumps
// each call's audio where Tessaline reads it, and sends the probe from the answer on. One call
// to each kind of far end, with the verdict it must get.
#include "support/sipp_uas.h"
#include "support/window_driver.h"
#include "wav_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>
#include <ostream>

namespace {

// StartFarEnd turns each kind into a far end: the first three are baresip configurations, the last
// is SIPp.
enum class FarEnd { Echoes, PlaysATone, SendsSilence, SendsNoRtp };

struct VoiceCase
{
    // Names the case in GoogleTest's output and in the printed line of measurements.
    const char *name;
    FarEnd farEnd;
    const char *audio;
    const char *voice; // a pattern: "no|" is no or empty
    const char *echo;
};

void PrintTo(const VoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

// The window is driven through WindowDriver, while this class owns the folders and the far end, so
// both outlive the test body.
class VoiceCalls : public testing::TestWithParam<VoiceCase>, protected WindowDriver
{
protected:
    // The window belongs to the base, which is destroyed after this class's own members. Without
    // the reset it would outlive the dumps folder it was given.
    void TearDown() override { window.reset(); }

    // Starts the far end the case names; its SIP port, or 0 when it did not start.
    quint16 StartFarEnd(FarEnd kind)
    {
        // far_ stays null on this path, and the test relies on that to choose whose output to
        // show.
        if (kind == FarEnd::SendsNoRtp)
            return uas_.Start() ? uas_.port() : 0;
        QMap<QString, QString> values;
        if (kind == FarEnd::SendsSilence) {
            const QString path = sources_.filePath(QStringLiteral("silence.wav"));
            // 8000 * 60 = 480,000 zero samples, a minute of silence at 8000 samples a second.
            const std::vector<std::uint8_t> bytes
                = WavAudio{8000, std::vector<std::int16_t>(std::size_t{8000} * 60, 0)}.bytes();
            QFile file(path);
            // A short write counts as a failure too. The 0 returned here stops the test at its
            // port assertion, before any call is made.
            if (!file.open(QIODevice::WriteOnly)
                || file.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()))
                       != qint64(bytes.size()))
                return 0;
            values.insert(QStringLiteral("@SILENCE@"), path);
        }
        // SendsNoRtp has already returned, so the last branch can only be SendsSilence, the one
        // kind whose values are not empty.
        const QString config = kind == FarEnd::Echoes       ? QStringLiteral("echo")
                               : kind == FarEnd::PlaysATone ? QStringLiteral("answerer")
                                                            : QStringLiteral("silent");
        far_ = std::make_unique<BaresipInstance>(config, values);
        return far_->WaitUntilReady() ? far_->sipPort() : 0;
    }

    QTemporaryDir dumps_;
    // Declared before far_ and so destroyed after it: the silence file stays in place until that
    // baresip instance is gone.
    QTemporaryDir sources_;
    std::unique_ptr<BaresipInstance> far_;
    SippUas uas_;
};

TEST_P(VoiceCalls, FarEndGetsItsVerdict)
{
    const VoiceCase &c = GetParam();
    const quint16 farPort = StartFarEnd(c.farEnd);
    ASSERT_NE(farPort, 0) << (far_ ? far_->Output() : uas_.Output()).toStdString();
    // baresip gets the dumps folder through its configuration and the window gets the same path in
    // its setting below. The two must agree, or the window would look for the audio where none is
    // written.
    BaresipInstance controlled(QStringLiteral("voice"),
                               {{QStringLiteral("@DUMPS@"), dumps_.path()}});
    ASSERT_TRUE(controlled.WaitUntilReady()) << controlled.Output().toStdString();
    ASSERT_TRUE(OpenWindow(controlled.Setting()
                           + QStringLiteral(";dumps=%1;probe=yes").arg(dumps_.path())));
    const QString path = UseCallLog();

    Fill(QStringLiteral("sip:10@127.0.0.1:%1").arg(farPort),
         QStringLiteral("3"),
         QStringLiteral("30"));
    // The row is read only after the one call has ended.
    ASSERT_TRUE(RunUntilCallsEnded(1)) << controlled.Output().toStdString();
    const auto rows = LoggedRows(path);
    ASSERT_EQ(rows.size(), 1);
    const QList<QByteArray> &row = rows[0];
    // Fatal, because the column indexes below are only valid in a row of full length.
    ASSERT_EQ(row.size(), 19) << row.join(',').toStdString();
    // Printed for passing cases as well, so the measured delays can be seen without a failure.
    std::printf("%s: audio %s, voice %s after %s ms, echo %s after %s ms\n",
                c.name,
                row[ColAudio].constData(),
                row[ColVoice].constData(),
                row[ColVoiceMs].constData(),
                row[ColEcho].constData(),
                row[ColEchoMs].constData());
    EXPECT_EQ(row[ColOutcome], "answered") << controlled.Output().toStdString();
    EXPECT_EQ(row[ColAudio], c.audio);
    // MatchesRegex must match the whole text, so "yes" accepts nothing longer, and "no|" accepts
    // "no" or an empty column.
    EXPECT_THAT(row[ColVoice].toStdString(), testing::MatchesRegex(c.voice));
    EXPECT_EQ(row[ColEcho], c.echo) << controlled.Output().toStdString();
    if (row[ColVoice] == "yes") {
        // An empty column would convert to 0 and pass the upper limit below, so it is ruled out
        // first.
        ASSERT_FALSE(row[ColVoiceMs].isEmpty());
        EXPECT_LT(row[ColVoiceMs].toDouble(), 1000);
    }
    if (row[ColEcho] == "yes") {
        ASSERT_FALSE(row[ColEchoMs].isEmpty());
        // The echo cannot arrive with the probe or before it, so a delay of 0 fails as well as one
        // of 200 ms or more.
        EXPECT_GT(row[ColEchoMs].toDouble(), 0);
        EXPECT_LT(row[ColEchoMs].toDouble(), 200);
    }
    // The call's dumps went with it; the probe and the quiet stay for baresip's next call.
    EXPECT_THAT(QDir(dumps_.path()).entryList(QDir::Files),
                testing::UnorderedElementsAre(QStringLiteral("tessaline-probe.wav"),
                                              QStringLiteral("tessaline-quiet.wav")));
}

// The cases tell neighbouring verdicts apart: the tone is a voice but must not pass for an echo,
// and silence is audio without a voice, while a call with no RTP has no audio at all.
INSTANTIATE_TEST_SUITE_P(
    FarEnds,
    VoiceCalls,
    testing::Values(VoiceCase{"an echo test line", FarEnd::Echoes, "yes", "yes", "yes"},
                    VoiceCase{
                        "a tone that does not listen", FarEnd::PlaysATone, "yes", "yes", "no"},
                    VoiceCase{"silence", FarEnd::SendsSilence, "yes", "no", "no"},
                    VoiceCase{"no RTP at all", FarEnd::SendsNoRtp, "no", "no|", "no"}));

} // namespace
