/*
 * Feeds finished calls into a metrics object and compares the text it returns with the Prometheus
 * exposition format. Times go in as milliseconds and come out as seconds, sorted into histograms,
 * while the number, the service state and the instance name reach the output as labels or gauges.
 * The first test compares the whole text, so it also fixes the order of the series; the ones after
 * it search for single lines. Counts build up in the object from one add() to the next, so each
 * test makes its own.
 */
#include "metrics_exposition.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An empty optional stands for a value the call does not have, and such a call adds nothing to
// that histogram. The number set here does not show up in the expected text, whose number label
// comes from setNumber().
CallRecord call(CallOutcome outcome,
                std::optional<double> answerMs,
                std::optional<double> talkMs,
                std::optional<double> mos)
{
    CallRecord r;
    r.number = "2001";
    r.outcome = outcome;
    r.answerMs = answerMs;
    r.talkMs = talkMs;
    r.mos = mos;
    return r;
}

// Five calls, one of each outcome; the answer times, talk times and MOS fall on bucket edges
// (an edge holds its own value), between them and beyond the last.
TEST(MetricsExposition, WritesEverySeriesOfASetOfCallsExactly)
{
    MetricsExposition metrics("line-1", "1.2.3", "sim");
    metrics.setNumber("9\"\\\n1");
    // 250 ms is 0.25 s and lies exactly on an edge, so it counts in the 0.25 bucket; likewise the
    // talk time of 1000 ms in the bucket of 1. The echo result is left unset, and that must not
    // count as a missing echo.
    CallRecord answered = call(CallOutcome::Answered, 250, 1000, 4.4);
    answered.audio = true;
    answered.voiceCheck.voice = true;
    // 31 s is past the last edge of 30 and so lands in +Inf alone, and 2.0005 s falls between 2
    // and 3. Without a MOS the call stays out of that histogram, whose count is therefore 2 and
    // not 3.
    CallRecord silent = call(CallOutcome::Answered, 31000, 2000.5, std::nullopt);
    silent.audio = false;
    // Ended by the far end but answered, so it takes part in the voice and echo counters, and its
    // 100 ms in the answer histogram.
    CallRecord mute = call(CallOutcome::FarEndEnded, 100, 500, 3.6);
    mute.audio = true;
    mute.voiceCheck.voice = false;
    mute.voiceCheck.echo = false;
    // The second argument is the end of the call in seconds since the epoch. The gauge shows that
    // of the last add(), fraction included: 1797000004.25.
    metrics.add(answered, 1797000000);
    metrics.add(call(CallOutcome::NotAnswered, std::nullopt, std::nullopt, std::nullopt),
                1797000001);
    metrics.add(silent, 1797000002);
    metrics.add(mute, 1797000003);
    metrics.add(call(CallOutcome::Stopped, std::nullopt, std::nullopt, std::nullopt),
                1797000004.25);
    metrics.setServiceUp(true);

    // A raw string, so line breaks and backslashes count as they stand, and the text must start
    // right after the opening bracket and at the left margin. Buckets are cumulative: answer times
    // of 0.1, 0.25 and 31 s give 1, then 2 up to 30, then 3 at +Inf, which equals the count. The
    // sums follow from the same calls: 0.25 + 31 + 0.1 = 31.35, and 4.4 + 3.6 = 8. The failed
    // total is 3 although the outcome "failed" is at 0, so it is not a copy of that outcome.
    const std::string expected = R"(# HELP tessaline_calls_total Calls ended, by outcome.
# TYPE tessaline_calls_total counter
tessaline_calls_total{instance="line-1",outcome="answered"} 2
tessaline_calls_total{instance="line-1",outcome="ended by far end"} 1
tessaline_calls_total{instance="line-1",outcome="not answered"} 1
tessaline_calls_total{instance="line-1",outcome="failed"} 0
tessaline_calls_total{instance="line-1",outcome="stopped"} 1
# HELP tessaline_calls_failed_total Calls that count as failed, as for --max-failed.
# TYPE tessaline_calls_failed_total counter
tessaline_calls_failed_total{instance="line-1"} 3
# HELP tessaline_calls_without_audio_total Answered calls with no audio from the far end.
# TYPE tessaline_calls_without_audio_total counter
tessaline_calls_without_audio_total{instance="line-1"} 1
# HELP tessaline_calls_without_voice_total Answered calls whose audio carried no voice.
# TYPE tessaline_calls_without_voice_total counter
tessaline_calls_without_voice_total{instance="line-1"} 1
# HELP tessaline_calls_without_echo_total Answered calls whose voice probe never came back.
# TYPE tessaline_calls_without_echo_total counter
tessaline_calls_without_echo_total{instance="line-1"} 1
# HELP tessaline_answer_seconds Time from the dial to the answer, of the answered calls.
# TYPE tessaline_answer_seconds histogram
tessaline_answer_seconds_bucket{instance="line-1",le="0.1"} 1
tessaline_answer_seconds_bucket{instance="line-1",le="0.25"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="0.5"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="1"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="2"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="3"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="5"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="10"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="20"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="30"} 2
tessaline_answer_seconds_bucket{instance="line-1",le="+Inf"} 3
tessaline_answer_seconds_sum{instance="line-1"} 31.35
tessaline_answer_seconds_count{instance="line-1"} 3
# HELP tessaline_talk_seconds Time from the answer to the end of the call.
# TYPE tessaline_talk_seconds histogram
tessaline_talk_seconds_bucket{instance="line-1",le="0.1"} 0
tessaline_talk_seconds_bucket{instance="line-1",le="0.25"} 0
tessaline_talk_seconds_bucket{instance="line-1",le="0.5"} 1
tessaline_talk_seconds_bucket{instance="line-1",le="1"} 2
tessaline_talk_seconds_bucket{instance="line-1",le="2"} 2
tessaline_talk_seconds_bucket{instance="line-1",le="3"} 3
tessaline_talk_seconds_bucket{instance="line-1",le="5"} 3
tessaline_talk_seconds_bucket{instance="line-1",le="10"} 3
tessaline_talk_seconds_bucket{instance="line-1",le="20"} 3
tessaline_talk_seconds_bucket{instance="line-1",le="30"} 3
tessaline_talk_seconds_bucket{instance="line-1",le="+Inf"} 3
tessaline_talk_seconds_sum{instance="line-1"} 3.5005
tessaline_talk_seconds_count{instance="line-1"} 3
# HELP tessaline_mos Estimated MOS of the calls that have one.
# TYPE tessaline_mos histogram
tessaline_mos_bucket{instance="line-1",le="1"} 0
tessaline_mos_bucket{instance="line-1",le="1.5"} 0
tessaline_mos_bucket{instance="line-1",le="2"} 0
tessaline_mos_bucket{instance="line-1",le="2.5"} 0
tessaline_mos_bucket{instance="line-1",le="3"} 0
tessaline_mos_bucket{instance="line-1",le="3.3"} 0
tessaline_mos_bucket{instance="line-1",le="3.6"} 1
tessaline_mos_bucket{instance="line-1",le="3.9"} 1
tessaline_mos_bucket{instance="line-1",le="4.1"} 1
tessaline_mos_bucket{instance="line-1",le="4.3"} 1
tessaline_mos_bucket{instance="line-1",le="4.5"} 2
tessaline_mos_bucket{instance="line-1",le="+Inf"} 2
tessaline_mos_sum{instance="line-1"} 8
tessaline_mos_count{instance="line-1"} 2
# HELP tessaline_last_call_end_timestamp_seconds When the last call ended, in seconds since the Unix epoch.
# TYPE tessaline_last_call_end_timestamp_seconds gauge
tessaline_last_call_end_timestamp_seconds{instance="line-1"} 1797000004.25
# HELP tessaline_service_up 1 while the CTI service is open and logged in, else 0.
# TYPE tessaline_service_up gauge
tessaline_service_up{instance="line-1"} 1
# HELP tessaline_info The program's version, its CTI service and the number.
# TYPE tessaline_info gauge
tessaline_info{instance="line-1",version="1.2.3",service="sim",number="9\"\\\n1"} 1
)";
    EXPECT_EQ(metrics.text(), expected);
}

// Before any call: every counter and bucket at 0, no time of a last call (which would read as
// a probe silent since 1970), and no braces on series that have no labels.
TEST(MetricsExposition, StartsAtZeroWithoutANameOrALastCall)
{
    // An empty instance name drops the label altogether instead of writing it with an empty value.
    MetricsExposition metrics("", "1.2.3", "baresip");
    metrics.setNumber("10");
    const std::string text = metrics.text();
    // The line break at the end of each text matters: without it, a search for a value of 0 would
    // also match 0.5.
    for (const char *line :
         {"tessaline_calls_total{outcome=\"answered\"} 0\n",
          "tessaline_calls_failed_total 0\n",
          "tessaline_answer_seconds_bucket{le=\"+Inf\"} 0\n",
          "tessaline_mos_sum 0\n",
          "tessaline_service_up 0\n",
          "tessaline_info{version=\"1.2.3\",service=\"baresip\",number=\"10\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Searching for the bare name covers the HELP and TYPE lines too, so the whole series has to
    // be absent.
    EXPECT_EQ(text.find("tessaline_last_call_end_timestamp_seconds"), std::string::npos);
    EXPECT_EQ(text.find("instance"), std::string::npos);
}

// The counters count from start-up: a new number (a new Start) changes the info series alone.
TEST(MetricsExposition, ANewNumberKeepsTheCounts)
{
    // One call is added under each number, so a total of 2 shows that setNumber() did not reset
    // the counter.
    MetricsExposition metrics("", "1", "sim");
    metrics.setNumber("10");
    metrics.add(call(CallOutcome::Answered, 200, 1000, std::nullopt), 1);
    metrics.setNumber("20");
    metrics.add(call(CallOutcome::Answered, 200, 1000, std::nullopt), 2);
    const std::string text = metrics.text();
    EXPECT_NE(text.find("tessaline_calls_total{outcome=\"answered\"} 2\n"), std::string::npos);
    // The end of the info line is enough here, as the number is its last label.
    EXPECT_NE(text.find("number=\"20\"} 1\n"), std::string::npos);
}

TEST(MetricsExposition, EscapesLabelValuesAsTheFormatAsks)
{
    // Each pair is a raw value and its escaped form. The bytes ef bf bd are U+FFFD, the
    // replacement character, and one is written for each invalid byte rather than for each broken
    // sequence: the cut e2 82 gives two and the surrogate ed a0 80 gives three. Valid text of two
    // or four bytes passes unchanged, and so does a tab.
    const std::pair<std::string, std::string> cases[] = {
        {"plain 10", "plain 10"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb", "a\\nb"},
        {"\\n", "\\\\n"}, // a backslash before an n is not a line break
        {"tab\there \xc3\xa9 \xf0\x9f\x93\x9e", "tab\there \xc3\xa9 \xf0\x9f\x93\x9e"},
        // Not UTF-8, byte by byte: Latin-1, a sequence cut short, an overlong '/', a surrogate.
        {"\xe9t\xe9", "\xef\xbf\xbdt\xef\xbf\xbd"},
        {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto &[value, escaped] : cases)
        EXPECT_EQ(MetricsExposition::escapeLabelValue(value), escaped) << value;
}

} // namespace
