#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// How a call ended, as the person running the test wants to know it.
enum class CallOutcome {
    Answered,    // answered, and hung up by us after the call duration
    FarEndEnded, // answered, then ended by the far end
    NotAnswered, // not answered within the call duration
    Failed,      // refused or failed by the service
    Stopped,     // ended by Stop, by a new Start, or by closing
};

// Short, stable words for an outcome: the call log's column and the tally use them.
const char *outcomeName(CallOutcome outcome);

// What the service reports of the media from the far end, from its latest report of a call:
// packets received, the share lost, the interarrival jitter and the round trip. A figure the
// service does not give is empty.
struct MediaStats
{
    std::optional<std::uint64_t> rxPackets;
    std::optional<double> lossPct;
    std::optional<double> jitterMs;
    std::optional<double> rttMs;
};

// The most a line can give. A count beyond 2^53 no longer fits a double one by one, and a
// line that delays audio by more than a minute carries no call: a service that says so says
// nonsense.
inline constexpr std::uint64_t kMaxPacketCount = std::uint64_t{1} << 53;
inline constexpr double kMaxMediaDelayMs = 60000;

// A packet count a service gave as a number, when a line can give it: from 0 to
// kMaxPacketCount. Safe for any double, where a plain cast of one out of range is undefined.
std::optional<std::uint64_t> packetCount(double count);

// `stats` with every figure no line can give taken as not reported: a count beyond
// kMaxPacketCount; a figure negative or not finite; a loss above 100 %; a jitter or round trip
// above kMaxMediaDelayMs.
MediaStats withinRange(MediaStats stats);

// What the far end's audio carried, as far as the service can tell; a figure it cannot tell is
// empty. `voice`: sound above silence came from the far end while the call was answered, and
// `voiceMs` after how long from the answer. `echo`: with the voice probe on, our probe came back
// (no: the far end did not hear us, or does not echo); empty with the probe off. `echoMs`: the
// probe's round trip, from our sending it to its coming back.
struct VoiceCheck
{
    std::optional<bool> voice;
    std::optional<double> voiceMs;
    std::optional<bool> echo;
    std::optional<double> echoMs;
};

struct CallRecord;

// What is wrong with a call that was answered and hung up by us at the end of the call
// duration: "no audio", "no voice" or "no echo" (our probe never came back: one-way audio),
// the first that applies; null when nothing is, or when the call ended otherwise.
const char *answeredFault(const CallRecord &record);

// Whether a call counts as failed in a headless run's verdict: any outcome but answered (by us
// at the end of the call duration) and stopped (cut short by us), and an answered call with an
// answeredFault. The one place the rule lives.
bool countsAsFailed(const CallRecord &record);

// What one call did. Times are in milliseconds from the dial (ring, answer), from the answer
// to the end (talk), and from our hang-up to the end the service confirmed (hang-up); each is
// empty when the call never got there.
struct CallRecord
{
    std::chrono::system_clock::time_point dialled;
    std::string number;
    CallOutcome outcome = CallOutcome::Failed;
    std::string reason; // in the service's words: "486 Busy Here", "Normal Clearing", ...
    std::optional<double> ringMs;
    std::optional<double> answerMs;
    std::optional<double> talkMs;
    std::optional<double> hangupMs;
    // The id the call was dialled with; the CTI control numbers its dials from 1, so in a
    // headless run, which has one control, this is the call's number in the run.
    std::uint64_t dial = 0;
    // Whether audio (RTP) from the far end arrived while the call was answered; empty for a
    // call never answered, or when the service cannot tell.
    std::optional<bool> audio;
    std::optional<double> firstAudioMs; // answered to the first audio, where the service says
    MediaStats media;
    std::optional<double> mos; // estimated from the statistics, when they are all there
    VoiceCheck voiceCheck;     // empty for a call never answered
};
