/*
 * Checks how CallResults turns the events of a call into one CallRecord, and how CallTally sums up
 * such records in a line of text. The CallResults tests dial a call, feed it events at made-up
 * times counted from one clock reading, and look at what the sink was handed, so no test has to
 * wait. The tables cover the outcome and times, the audio and MOS, media figures out of range, and
 * the voice check; separate tests cover calls let go of that still wait for their end. The
 * CallTally tests use records built by hand through Record, so they do not depend on CallResults.
 * A row gives the events and the expected record, with an empty optional where the record must
 * hold no figure.
 */
#include "call_results.h"
#include "call_tally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using Clock = CallResults::Clock;
using std::chrono::milliseconds;

// One step of a call's life, at a time in ms after the dial. Drop is a hang-up that cuts the
// call short (Stop, a close); DurationDrop the cycle's own, when the call duration ran out.
// Released lets go of the call and asks for its hang-up (a new dial, a close), Lost without it
// (the service went away); LateEnd is the service's report of the released call's end,
// Expire the end of its wait for it, GiveUp a close.
enum class Step {
    Ringing,
    Connected,
    Drop,
    DurationDrop,
    Finished,
    Released,
    Lost,
    LateEnd,
    Expire,
    GiveUp
};

// atMs is added to the test's t0 and handed over as an argument. GiveUp is the exception:
// giveUpHeld takes no time, so its atMs only shows where the step belongs.
struct Event
{
    Step step;
    int atMs;
};

// The four times are in ms, each with its own start: ring and answer count from the dial, talk
// from the answer to the reported end, hangup from the request to hang up to the reported end.
// Ringing at 20, answer at 50, drop at 1050 and end at 1060 give 20, 50, 1010 and 10.
struct ResultCase
{
    const char *name;
    std::vector<Event> events;
    CallOutcome outcome;
    // Either the text given to finished or the one given to released, so it also shows which of
    // the two the record was closed with.
    const char *reason;
    std::optional<double> ring;
    std::optional<double> answer;
    std::optional<double> talk;
    std::optional<double> hangup;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ResultCase. Without it a failing row would be shown as a dump of its bytes instead of its name.
void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.name;
}

// Empty on purpose: it only ties the row type to TEST_P. The state lives in the test body, so no
// row sees what another left behind.
class CallResultsCases : public testing::TestWithParam<ResultCase>
{
};

// Dial and end must carry the same id, as an end reported for another id leaves the call alone.
constexpr CallResults::CallId kCall = 7;

// Replays the row's events in order on a fresh CallResults, then expects exactly one record and
// nothing left over.
TEST_P(CallResultsCases, GiveTheOutcomeAndTheTimes)
{
    CallResults results;
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    // Read once: each event lies a whole number of milliseconds after it, which is why the times
    // below can be compared exactly and do not depend on how fast the test runs.
    const Clock::time_point t0 = Clock::now();
    // The wall time goes into the record as the moment of the dial; the durations are worked out
    // from t0 and the event times instead.
    const auto wall = std::chrono::system_clock::now();
    results.dialled(kCall, "10", wall, t0);
    for (const Event &e : GetParam().events) {
        const Clock::time_point at = t0 + milliseconds(e.atMs);
        switch (e.step) {
        case Step::Ringing:
            results.reached(CallPhase::Ringing, at);
            break;
        case Step::Connected:
            results.reached(CallPhase::Connected, at);
            break;
        case Step::Drop:
            results.dropRequested(at);
            break;
        case Step::DurationDrop:
            // The same request as a plain Drop; the call after it is what makes the difference.
            // With it an answered call ends as Answered and a ringing one as NotAnswered, without
            // it both end as Stopped.
            results.dropRequested(at);
            results.hungUpForDuration();
            break;
        // Both steps are the same call. Whether the end is late depends only on an earlier
        // Released, after which the id has to find the call among the held ones.
        case Step::Finished:
        case Step::LateEnd:
            results.finished(kCall, "the reason", at);
            break;
        case Step::Released:
            // The flag says that a hang-up was asked for. It also sets the start of the hang-up
            // time if no drop came before: released at 500 and ended at 520 gives 20 ms.
            results.released("we let go", true, at);
            break;
        case Step::Lost:
            results.released("we let go", false, at);
            break;
        case Step::Expire:
            results.expire(at);
            break;
        case Step::GiveUp:
            results.giveUpHeld();
            break;
        }
    }
    // Must be an ASSERT: with no record, reading records[0] below would be out of bounds.
    ASSERT_EQ(records.size(), 1u);
    const CallRecord &r = records[0];
    EXPECT_EQ(r.number, "10");
    EXPECT_EQ(r.dialled, wall);
    EXPECT_EQ(r.reason, GetParam().reason);
    // The name is streamed so that a failure shows more than the bare value of the enum.
    EXPECT_EQ(r.outcome, GetParam().outcome) << outcomeName(r.outcome);
    EXPECT_EQ(r.ringMs, GetParam().ring);
    EXPECT_EQ(r.answerMs, GetParam().answer);
    EXPECT_EQ(r.talkMs, GetParam().talk);
    EXPECT_EQ(r.hangupMs, GetParam().hangup);
    // The call must be gone from both places it can be in, the current one and the held ones;
    // otherwise a later event could still reach it.
    EXPECT_FALSE(results.callInProgress());
    EXPECT_EQ(results.held(), 0u);
}

using S = Step;
using O = CallOutcome;
// Shared by the tables further down as well, for a figure the record must not have.
const std::nullopt_t none = std::nullopt;
const char *const service = "the reason";
const char *const ours = "we let go";

// The rows with a late end show that talk and hang-up run to the end the service reports, not to
// the release: answered at 50, dropped at 1050, released at 2050 and ended at 10850 gives 10800
// and 9800. Where no end is reported, both stay empty and the reason is our own. In the row with
// Expire the call is let go of at 2050 and given up at 62050, so it relies on the default wait
// being no longer than 60000 ms. The first drop counts: a Stop at 1052 after the hang-up at 1050
// changes neither outcome nor time.
INSTANTIATE_TEST_SUITE_P(
    Calls,
    CallResultsCases,
    testing::Values(
        ResultCase{
            "answered, hung up by us",
            {{S::Ringing, 20}, {S::Connected, 50}, {S::DurationDrop, 1050}, {S::Finished, 1060}},
            O::Answered,
            service,
            20.0,
            50.0,
            1010.0,
            10.0},
        ResultCase{"answered, ended by the far end",
                   {{S::Ringing, 20}, {S::Connected, 50}, {S::Finished, 700}},
                   O::FarEndEnded,
                   service,
                   20.0,
                   50.0,
                   650.0,
                   none},
        ResultCase{"rang out the call duration",
                   {{S::Ringing, 20}, {S::DurationDrop, 1000}, {S::Finished, 1005}},
                   O::NotAnswered,
                   service,
                   20.0,
                   none,
                   none,
                   5.0},
        ResultCase{"refused", {{S::Finished, 30}}, O::Failed, service, none, none, none, none},
        ResultCase{"refused after ringing",
                   {{S::Ringing, 20}, {S::Finished, 30}},
                   O::Failed,
                   service,
                   20.0,
                   none,
                   none,
                   none},
        ResultCase{"a second ringing report does not move the ring time",
                   {{S::Ringing, 20},
                    {S::Ringing, 300},
                    {S::Connected, 400},
                    {S::DurationDrop, 1400},
                    {S::Finished, 1410}},
                   O::Answered,
                   service,
                   20.0,
                   400.0,
                   1010.0,
                   10.0},
        ResultCase{
            "a second answered report does not shorten the talk",
            {{S::Connected, 50}, {S::Connected, 600}, {S::DurationDrop, 1050}, {S::Finished, 1060}},
            O::Answered,
            service,
            none,
            50.0,
            1010.0,
            10.0},
        ResultCase{"Stop while ringing",
                   {{S::Ringing, 20}, {S::Drop, 300}, {S::Finished, 310}},
                   O::Stopped,
                   service,
                   20.0,
                   none,
                   none,
                   10.0},
        ResultCase{"Stop in mid-call",
                   {{S::Connected, 50}, {S::Drop, 300}, {S::Finished, 310}},
                   O::Stopped,
                   service,
                   none,
                   50.0,
                   260.0,
                   10.0},
        ResultCase{
            "Stop while our hang-up is on its way keeps the outcome",
            {{S::Connected, 50}, {S::DurationDrop, 1050}, {S::Drop, 1052}, {S::Finished, 1060}},
            O::Answered,
            service,
            none,
            50.0,
            1010.0,
            10.0},
        ResultCase{"Stop, then a close or a Start before the hang-up is confirmed",
                   {{S::Connected, 50}, {S::Drop, 300}, {S::Released, 350}, {S::GiveUp, 350}},
                   O::Stopped,
                   ours,
                   none,
                   50.0,
                   none,
                   none},
        ResultCase{"closed in mid-call: how long it talked is not known",
                   {{S::Connected, 50}, {S::Drop, 400}, {S::Released, 400}, {S::GiveUp, 400}},
                   O::Stopped,
                   ours,
                   none,
                   50.0,
                   none,
                   none},
        ResultCase{"a new Start in mid-call, the end reported after",
                   {{S::Connected, 50}, {S::Released, 500}, {S::LateEnd, 520}},
                   O::Stopped,
                   service,
                   none,
                   50.0,
                   470.0,
                   20.0},
        ResultCase{
            "hang-up never confirmed, the next dial let go of it",
            {{S::Connected, 50}, {S::DurationDrop, 1050}, {S::Released, 2050}, {S::Expire, 62050}},
            O::Answered,
            ours,
            none,
            50.0,
            none,
            none},
        ResultCase{
            "hang-up confirmed once the stalled service came back",
            {{S::Connected, 50}, {S::DurationDrop, 1050}, {S::Released, 2050}, {S::LateEnd, 10850}},
            O::Answered,
            service,
            none,
            50.0,
            10800.0,
            9800.0},
        ResultCase{"up when the service was lost",
                   {{S::Connected, 50}, {S::Lost, 500}, {S::GiveUp, 500}},
                   O::Stopped,
                   ours,
                   none,
                   50.0,
                   none,
                   none}));

// Events with no call to belong to must be dropped silently, and once a call's record is out,
// repeated ends must not produce another.
TEST(CallResults, ReportsNothingWithoutACallAndOnlyOncePerCall)
{
    CallResults results;
    int records = 0;
    results.setSink([&](const CallRecord &) { ++records; });
    const Clock::time_point t = Clock::now();
    // Nothing has been dialled yet, so there is neither a current nor a held call for these four
    // to act on.
    results.finished(1, "x", t);
    results.released("x", true, t);
    results.reached(CallPhase::Connected, t);
    results.giveUpHeld();
    EXPECT_EQ(records, 0);
    results.dialled(1, "10", std::chrono::system_clock::now(), t);
    // Call 1 is in progress, but the end is for call 2: the ids differ, so call 1 goes on and no
    // record comes.
    results.finished(2, "another call", t);
    EXPECT_EQ(records, 0);
    results.finished(1, "x", t);
    // The finish before this one closed call 1. This repeat, the release and the giving up find
    // nothing left, so the count stays at 1.
    results.finished(1, "x", t);
    results.released("x", true, t);
    results.giveUpHeld();
    EXPECT_EQ(records, 1);
}

// Two calls are let go of while a third goes on. One gets its end in time, the other runs out its
// wait, and neither may disturb the current call.
TEST(CallResults, ACallLetGoOfWaitsForItsEndNoLongerThanTheBound)
{
    CallResults results;
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    // Shortens the wait so that the deadlines are easy to follow: a call released at 1000 expires
    // at 6000, one released at 2000 at 7000.
    results.setHoldForEnd(milliseconds(5000));
    const Clock::time_point t0 = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    // With no call held there is no deadline, which is told apart from a time by an empty
    // optional.
    EXPECT_EQ(results.nextExpiry(), std::nullopt);

    results.dialled(1, "10", wall, t0);
    results.reached(CallPhase::Connected, t0 + milliseconds(10));
    results.released("Released for the next call", true, t0 + milliseconds(1000));
    // Dialled at the very moment call 1 was released. Call 1 must be held beside the new call, not
    // replaced by it.
    results.dialled(2, "10", wall, t0 + milliseconds(1000));
    results.released("Released for the next call", true, t0 + milliseconds(2000));
    results.dialled(3, "10", wall, t0 + milliseconds(2000));
    EXPECT_TRUE(results.callInProgress());
    // Calls 1 and 2 wait for their ends; the current call 3 is not counted among the held.
    EXPECT_EQ(results.held(), 2u);
    // The earliest deadline of the two, call 1's 6000 rather than call 2's 7000.
    EXPECT_EQ(results.nextExpiry(), t0 + milliseconds(6000));

    // One millisecond short of call 1's deadline, so both calls must stay held. The end reported
    // next lies at 2500, earlier than this; that works because the times are plain arguments.
    results.expire(t0 + milliseconds(5999));
    EXPECT_TRUE(records.empty());
    // The second call's end comes first; the first one's never does.
    results.finished(2, "Normal Clearing", t0 + milliseconds(2500));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].reason, "Normal Clearing");
    // No drop was requested, so the release at 2000 is where the hang-up starts: 2500 - 2000 =
    // 500.
    EXPECT_EQ(records[0].hangupMs, 500.0);
    // Unchanged, since call 2 has left but the deadline at 6000 belongs to call 1.
    EXPECT_EQ(results.nextExpiry(), t0 + milliseconds(6000));
    // The bound is inclusive: at exactly 6000 the call is given up, with the reason passed at its
    // release.
    results.expire(t0 + milliseconds(6000));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].reason, "Released for the next call");
    EXPECT_EQ(records[1].answerMs, 10.0);
    // The call was answered at 10, but its end was never reported, so the talk time is left out
    // rather than counted up to the release or the expiry.
    EXPECT_EQ(records[1].talkMs, std::nullopt);
    EXPECT_EQ(results.nextExpiry(), std::nullopt);
    // Too late: the record has been handed over.
    results.finished(1, "Normal Clearing", t0 + milliseconds(7000));
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(results.callInProgress()); // the current call was never touched
}

// Lets go of one call more than may be held, all at the same time, so that only the bound and not
// the wait can push a record out.
TEST(CallResults, HoldsNoMoreThanItsBoundOfCallsLetGoOf)
{
    CallResults results;
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    const Clock::time_point t0 = Clock::now();
    // Ids start at 1 and double as the number dialled, so a record tells which call it came from.
    // The last round releases call kMaxHeld + 1 and so forces out call 1.
    for (CallResults::CallId id = 1; id <= CallResults::kMaxHeld + 1; ++id) {
        results.dialled(id, std::to_string(id), std::chrono::system_clock::now(), t0);
        results.released("Released for the next call", true, t0);
    }
    // The call forced out is handed to the sink, not lost: kMaxHeld still held and one record make
    // up the calls dialled.
    EXPECT_EQ(results.held(), CallResults::kMaxHeld);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].number, "1"); // the oldest
    results.giveUpHeld();
    EXPECT_EQ(records.size(), CallResults::kMaxHeld + 1);
    // The newest call is handed over last.
    EXPECT_EQ(records.back().number, std::to_string(CallResults::kMaxHeld + 1));
}

// What the service says of a call's media, and what the record then holds.
enum class Media { Connected, Audio, Stats, NoRtt, NoPackets, Released, Finished, LateEnd };

// atMs is used by the steps that take a time. The statistics steps do not pass it on; for them
// only the place in the order counts.
struct MediaEvent
{
    Media step;
    int atMs;
};

// audio has three states: true if some came, false if it is known that none did, empty if nothing
// can be said. firstAudio counts in ms from the answer, not from the dial.
struct MediaCase
{
    const char *name;
    // If true, an answered call the service said nothing of counts as one without audio. If false,
    // the same silence leaves the audio unknown.
    bool audioReported; // the service tells when audio arrives
    std::vector<MediaEvent> events;
    std::optional<bool> audio;
    std::optional<double> firstAudio;
    // A set value also makes the test compare the media figures with the fixture's statistics, so
    // a row may expect a MOS only if it reports those.
    std::optional<double> mos;
};

void PrintTo(const MediaCase &c, std::ostream *os)
{
    *os << c.name;
}

class MediaCases : public testing::TestWithParam<MediaCase>
{
};

TEST_P(MediaCases, SayWhetherAudioCameAndHowGood)
{
    const MediaCase &c = GetParam();
    CallResults results;
    results.setAudioReported(c.audioReported);
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    const Clock::time_point t0 = Clock::now();
    results.dialled(kCall, "10", std::chrono::system_clock::now(), t0);
    // In order: packets received, loss in per cent, jitter in ms, round trip in ms. The MOS
    // constants below are worked out from these figures and must change with them.
    const MediaStats stats{250, 0.4, 1.5, 2.0};
    for (const auto &[step, atMs] : c.events) {
        const Clock::time_point at = t0 + milliseconds(atMs);
        switch (step) {
        case Media::Connected:
            results.reached(CallPhase::Connected, at);
            break;
        case Media::Audio:
            results.audioArrived(kCall, at);
            break;
        case Media::Stats:
            results.mediaReported(kCall, stats);
            break;
        case Media::NoRtt:
            results.mediaReported(kCall, MediaStats{250, 0.4, 1.5, std::nullopt});
            break;
        case Media::NoPackets:
            // A count of zero is a statement, not a gap: without earlier audio it makes audio
            // false, and it gives no MOS.
            results.mediaReported(kCall, MediaStats{0, 0.0, 0.0, std::nullopt});
            break;
        case Media::Released:
            results.released("we let go", true, at);
            break;
        case Media::Finished:
        // LateEnd follows a Released, so the held call takes the end, along with statistics that
        // came in between.
        case Media::LateEnd:
            results.finished(kCall, "the reason", at);
            break;
        }
    }
    ASSERT_EQ(records.size(), 1u);
    const CallRecord &r = records[0];
    EXPECT_EQ(r.audio, c.audio);
    EXPECT_EQ(r.firstAudioMs, c.firstAudio);
    if (c.mos) {
        EXPECT_EQ(r.media.rxPackets, 250u);
        EXPECT_EQ(r.media.lossPct, 0.4);
        EXPECT_EQ(r.media.jitterMs, 1.5);
        ASSERT_TRUE(r.mos.has_value());
        // The tolerance is kept below the gap between the MOS with and without the round trip,
        // about 0.00054, so a mix-up of the two would still fail.
        EXPECT_NEAR(*r.mos, *c.mos, 0.0005);
    } else {
        EXPECT_FALSE(r.mos);
    }
}

// With the fixture's statistics, L = 1 + 3 + 10 = 14, R = 93.2 - 0.35 - 1 = 91.85; without the
// round trip, L = 13, R = 91.875.
constexpr double kMos = 4.3816;
constexpr double kMosWithoutRtt = 4.3822;

// First audio at 53 after an answer at 50 gives 3.0; audio at 20, before the answer at 50, gives
// 0.0 and not -30. Packets counted prove that audio came even if its arrival was not reported, but
// they give no time for it. Without an answer the audio stays unknown although some arrived.
INSTANTIATE_TEST_SUITE_P(
    Calls,
    MediaCases,
    testing::Values(
        MediaCase{"audio after the answer, then statistics",
                  true,
                  {{Media::Connected, 50},
                   {Media::Audio, 53},
                   {Media::Stats, 5000},
                   {Media::Finished, 7000}},
                  true,
                  3.0,
                  kMos},
        MediaCase{"a round trip not measured yet counts as none",
                  true,
                  {{Media::Connected, 50}, {Media::NoRtt, 5000}, {Media::Finished, 7000}},
                  true,
                  none,
                  kMosWithoutRtt},
        MediaCase{"answered, audio never came",
                  true,
                  {{Media::Connected, 50}, {Media::Finished, 7000}},
                  false,
                  none,
                  none},
        MediaCase{"shorter than a report: audio, no statistics",
                  true,
                  {{Media::Connected, 50}, {Media::Audio, 52}, {Media::Finished, 2000}},
                  true,
                  2.0,
                  none},
        MediaCase{"early media counts from the answer",
                  true,
                  {{Media::Audio, 20}, {Media::Connected, 50}, {Media::Finished, 900}},
                  true,
                  0.0,
                  none},
        MediaCase{"never answered: nothing said of audio",
                  true,
                  {{Media::Audio, 20}, {Media::Finished, 900}},
                  none,
                  none,
                  none},
        MediaCase{"a service that only counts packets: some came",
                  false,
                  {{Media::Connected, 50}, {Media::Stats, 900}, {Media::Finished, 901}},
                  true,
                  none,
                  kMos},
        MediaCase{"a service that only counts packets: none came",
                  false,
                  {{Media::Connected, 50}, {Media::NoPackets, 900}, {Media::Finished, 901}},
                  false,
                  none,
                  none},
        MediaCase{"a service that cannot tell, and did not",
                  false,
                  {{Media::Connected, 50}, {Media::Finished, 900}},
                  none,
                  none,
                  none},
        MediaCase{"a count of none after audio came does not undo it",
                  true,
                  {{Media::Connected, 50},
                   {Media::Audio, 51},
                   {Media::NoPackets, 900},
                   {Media::Finished, 901}},
                  true,
                  1.0,
                  none},
        MediaCase{"statistics read as we let go reach the held call",
                  false,
                  {{Media::Connected, 50},
                   {Media::Released, 900},
                   {Media::Stats, 901},
                   {Media::LateEnd, 905}},
                  true,
                  none,
                  kMos}));

// Statistics from a far end or a phone system that reports nonsense, and what the record of an
// answered call then holds: each figure no line can give is left out, never written as a wrong
// figure, and a count left out is no proof that audio did not come.
struct RangeCase
{
    const char *name;
    std::optional<MediaStats> earlier; // an earlier report of the same call
    // The figures as the service gives them, in the order of the fixture above.
    MediaStats reported;
    // What must be left of them. Each figure is judged on its own, so a bad loss leaves the jitter
    // beside it in place.
    MediaStats recorded;
    std::optional<bool> audio;
    std::optional<double> mos;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class RangeCases : public testing::TestWithParam<RangeCase>
{
};

// Runs an answered call to its full duration with one or two reports, so that the figures are the
// only thing that differs between the rows.
TEST_P(RangeCases, FiguresNoLineCanGiveAreNotReported)
{
    const RangeCase &c = GetParam();
    CallResults results;
    results.setAudioReported(true); // as baresip: an answered call it said nothing of had none
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    const Clock::time_point t0 = Clock::now();
    results.dialled(kCall, "10", std::chrono::system_clock::now(), t0);
    results.reached(CallPhase::Connected, t0 + milliseconds(50));
    // The earlier report goes first because the later one must replace it, even where the later
    // figure is unusable.
    if (c.earlier)
        results.mediaReported(kCall, *c.earlier);
    results.mediaReported(kCall, c.reported);
    results.dropRequested(t0 + milliseconds(7000));
    // Makes the outcome Answered instead of Stopped, so the check of countsAsFailed below is about
    // a call that ran its course.
    results.hungUpForDuration();
    results.finished(kCall, "the reason", t0 + milliseconds(7010));
    ASSERT_EQ(records.size(), 1u);
    const CallRecord &r = records[0];
    EXPECT_EQ(r.media.rxPackets, c.recorded.rxPackets);
    EXPECT_EQ(r.media.lossPct, c.recorded.lossPct);
    EXPECT_EQ(r.media.jitterMs, c.recorded.jitterMs);
    EXPECT_EQ(r.media.rttMs, c.recorded.rttMs);
    EXPECT_EQ(r.audio, c.audio);
    // Holds for each row: a figure left out, or audio left unknown by it, must not turn an
    // answered call into a failed one.
    EXPECT_FALSE(countsAsFailed(r));
    // Loss and jitter are both needed for a MOS, so a row without either expects none. A missing
    // round trip counts as zero and still gives one.
    if (c.mos) {
        ASSERT_TRUE(r.mos.has_value());
        EXPECT_NEAR(*r.mos, *c.mos, 0.0005);
    } else {
        EXPECT_FALSE(r.mos);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is unequal to itself, so the expected figure has to be an empty optional; a NaN that got
// into the record could not match it.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// The largest count that is kept. One more, 2^53 + 1, is the first whole number a double cannot
// hold exactly.
constexpr std::uint64_t k2To53 = std::uint64_t{1} << 53;

// The rows sit at the edges: a loss of 100 is kept and 1000 is not, a jitter of 60000 is kept, a
// round trip of 60000.5 is not. The count plays no part in the MOS, so the row with 2^53 + 1
// packets still expects kMos while its audio becomes unknown. In the last row an unusable count
// follows a count of none: the zero no longer stands, and with it goes the proof that no audio
// came.
INSTANTIATE_TEST_SUITE_P(
    Statistics,
    RangeCases,
    testing::Values(
        RangeCase{"figures a line can give",
                  none,
                  {250, 0.4, 1.5, 2.0},
                  {250, 0.4, 1.5, 2.0},
                  true,
                  kMos},
        RangeCase{
            "a loss above 100 %", none, {250, 1000.0, 1.5, 2.0}, {250, none, 1.5, 2.0}, true, none},
        // R = 92.85 - 250: the lowest MOS.
        RangeCase{"a loss of all", none, {250, 100.0, 1.5, 2.0}, {250, 100.0, 1.5, 2.0}, true, 1.0},
        RangeCase{"a loss that is no number, a jitter far beyond a minute",
                  none,
                  {250, kNan, 1e308, 2.0},
                  {250, none, none, 2.0},
                  true,
                  none},
        RangeCase{
            "an infinite loss", none, {250, kInf, 1.5, 2.0}, {250, none, 1.5, 2.0}, true, none},
        RangeCase{
            "a negative jitter", none, {250, 0.4, -5.0, 2.0}, {250, 0.4, none, 2.0}, true, none},
        RangeCase{"an infinite jitter and round trip",
                  none,
                  {250, 0.4, kInf, kInf},
                  {250, 0.4, none, none},
                  true,
                  none},
        // L = 120 010 ms: the lowest MOS.
        RangeCase{"a jitter of a minute",
                  none,
                  {250, 0.4, 60000.0, 2.0},
                  {250, 0.4, 60000.0, 2.0},
                  true,
                  1.0},
        RangeCase{"a round trip of just over a minute, taken as not measured",
                  none,
                  {250, 0.4, 1.5, 60000.5},
                  {250, 0.4, 1.5, none},
                  true,
                  kMosWithoutRtt},
        RangeCase{"a negative round trip",
                  none,
                  {250, 0.4, 1.5, -2.0},
                  {250, 0.4, 1.5, none},
                  true,
                  kMosWithoutRtt},
        RangeCase{
            "a count of 2^53", none, {k2To53, 0.4, 1.5, 2.0}, {k2To53, 0.4, 1.5, 2.0}, true, kMos},
        RangeCase{"a count beyond 2^53 leaves the audio unknown",
                  none,
                  {k2To53 + 1, 0.4, 1.5, 2.0},
                  {none, 0.4, 1.5, 2.0},
                  none,
                  kMos},
        RangeCase{"a count beyond 2^53 after a count of none",
                  MediaStats{0, none, none, none},
                  {~std::uint64_t{0}, none, none, none},
                  {none, none, none, none},
                  none,
                  none}));

// Builds a record for the tally tests. Audio, MOS and voice check keep their defaults, so a test
// that needs them sets them afterwards.
CallRecord Record(CallOutcome outcome, std::optional<double> answerMs, const char *reason)
{
    CallRecord r;
    r.outcome = outcome;
    r.answerMs = answerMs;
    r.reason = reason;
    return r;
}

// What the service says of the far end's voice goes to the record as said, of an answered call
// only, with a time that cannot be (negative, not a number) or that comes without its yes left
// out; the latest report stands, also for a call let go of before its end.
struct VoiceCase
{
    // Becomes part of the test's name through the function at the end of the table, so it must be
    // unique and hold only letters, digits or underscores, unlike the free text in the other
    // tables.
    const char *name;
    bool answered;
    bool released; // the report comes after we let go of the call
    // Reported in this order after the answer and, if there is one, the release, and before the
    // end.
    std::vector<VoiceCheck> reports;
    VoiceCheck expected;
};

void PrintTo(const VoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class VoiceCases : public testing::TestWithParam<VoiceCase>
{
};

// Feeds the reports in by call id, which has to work for the current call as well as for one
// already let go of, and reads the result once the end closes the record.
TEST_P(VoiceCases, GoToTheRecordOfAnAnsweredCall)
{
    const VoiceCase &c = GetParam();
    CallResults results;
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    const Clock::time_point t0 = Clock::now();
    results.dialled(kCall, "10", std::chrono::system_clock::now(), t0);
    if (c.answered)
        results.reached(CallPhase::Connected, t0 + milliseconds(5));
    // From here on the call is held and no longer current; finished at 20 still closes it, as the
    // wait has not been run out.
    if (c.released)
        results.released("we let go", true, t0 + milliseconds(10));
    for (const VoiceCheck &report : c.reports)
        results.voiceReported(kCall, report);
    results.finished(kCall, "the reason", t0 + milliseconds(20));
    ASSERT_EQ(records.size(), 1u);
    const VoiceCheck &v = records[0].voiceCheck;
    EXPECT_EQ(v.voice, c.expected.voice);
    EXPECT_EQ(v.voiceMs, c.expected.voiceMs);
    EXPECT_EQ(v.echo, c.expected.echo);
    EXPECT_EQ(v.echoMs, c.expected.echoMs);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A report replaces the one before as a whole: in LatestStands the 12.5 ms of the first are gone
// after the second. A time of -1.0 or NaN is dropped while the yes it came with stays; a time that
// came with a no is dropped and the no stays.
INSTANTIATE_TEST_SUITE_P(
    Reports,
    VoiceCases,
    testing::Values(
        VoiceCase{"AsSaid", true, false, {{true, 12.5, true, 80.0}}, {true, 12.5, true, 80.0}},
        VoiceCase{"NothingSaid", true, false, {}, {}},
        VoiceCase{"NeverAnswered", false, false, {{true, 12.5, false, {}}}, {}},
        VoiceCase{"LatestStands",
                  true,
                  false,
                  {{true, 12.5, {}, {}}, {false, {}, false, {}}},
                  {false, {}, false, {}}},
        VoiceCase{
            "TimesThatCannotBe", true, false, {{true, -1.0, true, kNaN}}, {true, {}, true, {}}},
        VoiceCase{"TimesWithoutTheirYes",
                  true,
                  false,
                  {{false, 12.5, false, 80.0}},
                  {false, {}, false, {}}},
        VoiceCase{"AfterWeLetGo", true, true, {{true, 3.0, true, 40.0}}, {true, 3.0, true, 40.0}}),
    [](const testing::TestParamInfo<VoiceCase> &p) { return std::string(p.param.name); });

// Adds calls one at a time and checks the line as it grows: an outcome appears only once it has
// been counted, and the median only covers calls that have an answer time.
TEST(CallTally, SaysTheCallsInOneLine)
{
    CallTally tally;
    EXPECT_EQ(tally.summary(), "0 calls");
    tally.add(Record(CallOutcome::Answered, 2.0, "Connection reset by user"));
    EXPECT_EQ(tally.summary(),
              "1 call: 1 answered \u00b7 answer time median 2.0 ms \u00b7 last: Connection reset "
              "by user");
    // A call the far end ended counts as answered, which is how the line below comes to 3
    // answered, with times 2, 3 and 2500 and a median of 3.0.
    tally.add(Record(CallOutcome::FarEndEnded, 3.0, "Connection reset by peer"));
    tally.add(Record(CallOutcome::Answered, 2500.0, ""));
    tally.add(Record(CallOutcome::NotAnswered, std::nullopt, ""));
    tally.add(Record(CallOutcome::Failed, std::nullopt, "486 Busy Here"));
    EXPECT_EQ(tally.summary(),
              "5 calls: 3 answered, 1 not answered, 1 failed \u00b7 answer time median 3.0 ms "
              "\u00b7 last: 486 Busy Here");
    tally.add(Record(CallOutcome::Answered, 4000.0, ""));
    // The times are now 2, 3, 2500 and 4000. With an even number the median is the mean of the
    // middle two, 1251.5 ms, shown below as 1.25 s.
    EXPECT_DOUBLE_EQ(tally.medianAnswerMs(), (3.0 + 2500.0) / 2);
    // Has no answer time, so the median must stay as it was.
    tally.add(Record(CallOutcome::Stopped, std::nullopt, ""));
    EXPECT_THAT(tally.summary(), testing::HasSubstr("1 stopped \u00b7 answer time median 1.25 s"));
    EXPECT_THAT(tally.summary(), testing::EndsWith("last: stopped"));
    tally.reset();
    EXPECT_EQ(tally.summary(), "0 calls");
}

// Answered calls without audio are counted among the answered, and the last of them is said
// as such; the MOS median is of the calls that have one.
TEST(CallTally, SaysTheCallsWithoutAudioAndTheMosMedian)
{
    CallTally tally;
    CallRecord talked = Record(CallOutcome::Answered, 2.0, "Connection reset by user");
    talked.audio = true;
    talked.mos = 4.42;
    tally.add(talked);
    // The record is changed and added again. The tally must have kept the first 4.42 for itself,
    // as the median of 4.26 needs both values.
    talked.mos = 4.1;
    tally.add(talked);
    EXPECT_DOUBLE_EQ(tally.medianMos(), (4.42 + 4.1) / 2);
    CallRecord silent = Record(CallOutcome::FarEndEnded, 3.0, "Connection reset by peer");
    silent.audio = false;
    tally.add(silent);
    tally.add(Record(CallOutcome::NotAnswered, std::nullopt, ""));
    // Added after the unanswered call so that the last call is again an answered one without
    // audio; the line then ends with what it lacked, not with its reason. The answer times 2, 2, 3
    // and 3 give 2.5, and 4.26 is shown as 4.3.
    tally.add(silent);
    EXPECT_EQ(tally.summary(),
              "5 calls: 4 answered (2 without audio), 1 not answered \u00b7 answer time median "
              "2.5 ms \u00b7 MOS median 4.3 \u00b7 last: no audio");
    // A call cut short is no answered call, whatever its audio.
    CallRecord stopped = Record(CallOutcome::Stopped, 1.0, "Closed");
    stopped.audio = false;
    tally.add(stopped);
    EXPECT_THAT(tally.summary(),
                testing::HasSubstr("4 answered (2 without audio), 1 not "
                                   "answered, 1 stopped"));
    // For a call cut short the reason is shown, even with audio set to false.
    EXPECT_THAT(tally.summary(), testing::EndsWith("last: Closed"));
}

// Answered calls without voice, and those whose probe never came back, are counted apart from
// those without audio; the last call says the first thing it lacked.
TEST(CallTally, SaysTheCallsWithoutVoiceAndTheOneWayOnes)
{
    CallTally tally;
    CallRecord heard = Record(CallOutcome::Answered, 2.0, "Connection reset by user");
    heard.audio = true;
    heard.voiceCheck = VoiceCheck{true, 20.0, true, 60.0};
    tally.add(heard);
    // Still has audio, but neither voice nor an echo. Such a call is counted in both groups, hence
    // 2 without voice and 2 one-way after adding it twice.
    CallRecord mute = heard;
    mute.voiceCheck = VoiceCheck{false, {}, false, {}};
    tally.add(mute);
    tally.add(mute);
    EXPECT_EQ(tally.summary(),
              "3 calls: 3 answered (2 without voice, 2 one-way) \u00b7 answer time median 2.0 ms "
              "\u00b7 last: no voice");
    CallRecord oneWay = heard;
    oneWay.outcome = CallOutcome::FarEndEnded;
    // Only the answer is changed and echoMs keeps its 60.0: the count goes by echo, not by the
    // time.
    oneWay.voiceCheck.echo = false;
    tally.add(oneWay);
    // Lacks audio, voice and echo and is counted under each: 1 without audio, 3 without voice with
    // the two mute calls, 4 one-way with the mute calls and oneWay. As the last call it names the
    // audio, which comes before voice and echo.
    CallRecord silent = mute;
    silent.audio = false;
    tally.add(silent);
    EXPECT_THAT(tally.summary(),
                testing::StartsWith("5 calls: 5 answered (1 without audio, 3 without voice, "
                                    "4 one-way) \u00b7"));
    EXPECT_THAT(tally.summary(), testing::EndsWith("last: no audio"));
    tally.add(oneWay);
    EXPECT_THAT(tally.summary(), testing::EndsWith("last: no echo"));
}

// A call the far end ended carried voice as much as one we hung up: its MOS counts.
TEST(CallTally, MosMedianCountsCallsTheFarEndEnded)
{
    CallTally tally;
    // The far end's call has the lowest MOS so that leaving it out would show: 2.0, 4.0 and 4.4
    // have the median 4.0, while 4.0 and 4.4 alone would give 4.2.
    for (const auto &[outcome, mos] : {std::pair{CallOutcome::Answered, 4.4},
                                       std::pair{CallOutcome::FarEndEnded, 2.0},
                                       std::pair{CallOutcome::Answered, 4.0}}) {
        CallRecord r = Record(outcome, 2.0, "");
        r.audio = true;
        r.mos = mos;
        tally.add(r);
    }
    EXPECT_DOUBLE_EQ(tally.medianMos(), 4.0);
    EXPECT_THAT(tally.summary(), testing::HasSubstr("MOS median 4.0 \u00b7"));
}

// shown is the median as the summary writes it, with its unit.
struct MedianCase
{
    std::vector<double> answerMs; // in the order the calls ended
    const char *shown;
};

// The unit goes by the rounded value: 999.94 is shown as 999.9 ms, but 999.96 would round to
// 1000.0 ms and is shown as 1.00 s. The rows with several times are out of order, so the median
// has to sort them: 900, 30, 800, 20 and 10 give 30.0 ms.
TEST(CallTally, MedianOfTheAnswerTimesInItsUnit)
{
    for (const MedianCase &c : {
             MedianCase{{99.94}, "99.9 ms"},
             MedianCase{{100.0}, "100.0 ms"},
             MedianCase{{512.34}, "512.3 ms"},
             MedianCase{{999.94}, "999.9 ms"},
             MedianCase{{999.96}, "1.00 s"},
             MedianCase{{1000.0}, "1.00 s"},
             MedianCase{{3000.0, 100.0, 700.0}, "700.0 ms"},
             MedianCase{{2.0, 4000.0, 3.0, 2500.0}, "1.25 s"},
             MedianCase{{900.0, 30.0, 800.0, 20.0, 10.0}, "30.0 ms"},
         }) {
        CallTally tally;
        for (double ms : c.answerMs)
            tally.add(Record(CallOutcome::Answered, ms, ""));
        // The words before and the dot after pin the figure at both ends; a search for 99.9 ms
        // alone would also be found in 999.9 ms.
        EXPECT_THAT(tally.summary(),
                    testing::HasSubstr(std::string("answer time median ") + c.shown + " \u00b7"))
            << testing::PrintToString(c.answerMs);
    }
}

} // namespace
