/*
 * Checks the text that callLine makes of a CallRecord: key=value pairs in a fixed order on one
 * line. The table covers a full record, a default one and one whose words need quoting and
 * escaping. The full record is then written again under a locale with a decimal comma and must
 * give the same line.
 */
#include "call_line.h"
#include "support/comma_locale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>

namespace {

struct LineCase
{
    const char *name;
    CallRecord record;
    const char *line;
};

// GoogleTest finds this by the argument's type and prints the case's name instead of the bytes of
// the struct.
void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

// The figures show the rounding: 20.04 is written as 20.0, 1000.26 as 1000.3 and the MOS 4.3816 as
// 4.38.
CallRecord Answered()
{
    CallRecord r;
    r.dial = 3;
    r.number = "+4930123456";
    r.outcome = CallOutcome::Answered;
    r.reason = "Normal Clearing";
    r.ringMs = 20.04;
    r.answerMs = 50.0;
    r.talkMs = 1000.26;
    r.hangupMs = 12.0;
    r.audio = true;
    r.firstAudioMs = 2.0;
    r.media = MediaStats{250, 0.4, 1.26, 3.282};
    r.mos = 4.3816;
    r.voiceCheck = VoiceCheck{true, 20.04, false, std::nullopt};
    return r;
}

CallRecord Refused()
{
    CallRecord r;
    r.dial = 12;
    // A control character and a two-byte UTF-8 letter: each byte outside printable ASCII comes out
    // as its own \x escape.
    r.number = "1\x01\xc3\xa9 2";
    r.outcome = CallOutcome::FarEndEnded;
    r.reason = "486 \"Busy\" \\ Here\r\n";
    // A known zero is written as 0.0, unlike the figures left unset here, which become empty
    // quotes.
    r.ringMs = 0.0;
    r.audio = false;
    return r;
}

class CallLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(CallLine, WritesTheColumnsAsKeyValuePairs)
{
    EXPECT_EQ(callLine(GetParam().record), GetParam().line);
}

// The media figures beyond the audio and the MOS are the call log's alone.
const LineCase kCases[] = {
    {"every figure",
     Answered(),
     "call=3 number=+4930123456 outcome=answered reason=\"Normal Clearing\" ring_ms=20.0 "
     "answer_ms=50.0 talk_ms=1000.3 hangup_ms=12.0 audio=yes mos=4.38 voice=yes voice_ms=20.0 "
     "echo=no echo_ms=\"\""},
    {"nothing known",
     CallRecord{},
     "call=0 number=\"\" outcome=failed reason=\"\" ring_ms=\"\" answer_ms=\"\" talk_ms=\"\" "
     "hangup_ms=\"\" audio=\"\" mos=\"\" voice=\"\" voice_ms=\"\" echo=\"\" echo_ms=\"\""},
    {"words that need quoting",
     Refused(),
     "call=12 number=\"1\\x01\\xC3\\xA9 2\" outcome=\"ended by far end\" "
     "reason=\"486 \\\"Busy\\\" \\\\ Here\\x0D\\x0A\" ring_ms=0.0 answer_ms=\"\" talk_ms=\"\" "
     "hangup_ms=\"\" audio=no mos=\"\" voice=\"\" voice_ms=\"\" echo=\"\" echo_ms=\"\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CallLine, testing::ValuesIn(kCases));

// The program runs in the user's locale (Qt takes it from the environment); one whose decimal
// separator is a comma leaves the figures as the call log writes them, with a full stop.

TEST(CallLineUnderACommaLocale, KeepsTheFullStop)
{
    // Copied, because a later setlocale may overwrite the text that the pointer refers to.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, kCommaLocale), nullptr)
        << "the " << kCommaLocale << " locale is missing; scripts/setup.sh generates it";
    // Makes sure that the locale really uses a comma; without one the test would prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const std::string line = callLine(Answered());
    // Restored before the comparison, so that a mismatch is reported under the usual locale.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(line, kCases[0].line);
}

} // namespace
