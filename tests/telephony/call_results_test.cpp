#include "telephony/call_results.h"
#include "telephony/call_tally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace {

using Clock = CallResults::Clock;
using std::chrono::milliseconds;

// One step of a call's life, at a time in ms after the dial.
enum class Step { Ringing, Connected, Drop, Stop, Finished, Released };

struct Event
{
    Step step;
    int atMs;
};

struct ResultCase
{
    const char *name;
    std::vector<Event> events;
    CallOutcome outcome;
    std::optional<double> ring;
    std::optional<double> answer;
    std::optional<double> talk;
    std::optional<double> hangup;
};

void PrintTo(const ResultCase &c, std::ostream *os)
{
    *os << c.name;
}

class CallResultsCases : public testing::TestWithParam<ResultCase>
{
};

TEST_P(CallResultsCases, GiveTheOutcomeAndTheTimes)
{
    CallResults results;
    std::vector<CallRecord> records;
    results.setSink([&](const CallRecord &r) { records.push_back(r); });
    const Clock::time_point t0 = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    results.dialled("10", wall, t0);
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
        case Step::Stop:
            results.stopRequested();
            break;
        case Step::Finished:
            results.finished("the reason", at);
            break;
        case Step::Released:
            results.released("the reason", at);
            break;
        }
    }
    ASSERT_EQ(records.size(), 1u);
    const CallRecord &r = records[0];
    EXPECT_EQ(r.number, "10");
    EXPECT_EQ(r.dialled, wall);
    EXPECT_EQ(r.reason, "the reason");
    EXPECT_EQ(r.outcome, GetParam().outcome) << outcomeName(r.outcome);
    EXPECT_EQ(r.ringMs, GetParam().ring);
    EXPECT_EQ(r.answerMs, GetParam().answer);
    EXPECT_EQ(r.talkMs, GetParam().talk);
    EXPECT_EQ(r.hangupMs, GetParam().hangup);
    EXPECT_FALSE(results.callInProgress());
}

using S = Step;
using O = CallOutcome;
const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Calls,
    CallResultsCases,
    testing::Values(
        ResultCase{"answered, hung up by us",
                   {{S::Ringing, 20}, {S::Connected, 50}, {S::Drop, 1050}, {S::Finished, 1060}},
                   O::Answered,
                   20.0,
                   50.0,
                   1010.0,
                   10.0},
        ResultCase{"answered, ended by the far end",
                   {{S::Ringing, 20}, {S::Connected, 50}, {S::Finished, 700}},
                   O::FarEndEnded,
                   20.0,
                   50.0,
                   650.0,
                   none},
        ResultCase{"rang out the call duration",
                   {{S::Ringing, 20}, {S::Drop, 1000}, {S::Finished, 1005}},
                   O::NotAnswered,
                   20.0,
                   none,
                   none,
                   5.0},
        ResultCase{"refused", {{S::Finished, 30}}, O::Failed, none, none, none, none},
        ResultCase{"refused after ringing",
                   {{S::Ringing, 20}, {S::Finished, 30}},
                   O::Failed,
                   20.0,
                   none,
                   none,
                   none},
        ResultCase{"Stop while ringing",
                   {{S::Ringing, 20}, {S::Stop, 300}, {S::Drop, 300}, {S::Finished, 310}},
                   O::Stopped,
                   20.0,
                   none,
                   none,
                   10.0},
        ResultCase{"Stop in mid-call",
                   {{S::Connected, 50}, {S::Stop, 300}, {S::Drop, 300}, {S::Finished, 310}},
                   O::Stopped,
                   none,
                   50.0,
                   260.0,
                   10.0},
        ResultCase{"Stop while our hang-up is on its way keeps the outcome",
                   {{S::Connected, 50}, {S::Drop, 1050}, {S::Stop, 1052}, {S::Finished, 1060}},
                   O::Answered,
                   none,
                   50.0,
                   1010.0,
                   10.0},
        ResultCase{"closed in mid-call",
                   {{S::Connected, 50}, {S::Released, 400}},
                   O::Stopped,
                   none,
                   50.0,
                   350.0,
                   none},
        ResultCase{"hang-up never confirmed, the next dial let go of it",
                   {{S::Connected, 50}, {S::Drop, 1050}, {S::Released, 2050}},
                   O::Answered,
                   none,
                   50.0,
                   2000.0,
                   none}));

TEST(CallResults, ReportsNothingWithoutACallAndOnlyOncePerCall)
{
    CallResults results;
    int records = 0;
    results.setSink([&](const CallRecord &) { ++records; });
    const Clock::time_point t = Clock::now();
    results.finished("x", t);
    results.released("x", t);
    results.reached(CallPhase::Connected, t);
    EXPECT_EQ(records, 0);
    results.dialled("10", std::chrono::system_clock::now(), t);
    results.finished("x", t);
    results.finished("x", t);
    results.released("x", t);
    EXPECT_EQ(records, 1);
}

CallRecord Record(CallOutcome outcome, std::optional<double> answerMs, const char *reason)
{
    CallRecord r;
    r.outcome = outcome;
    r.answerMs = answerMs;
    r.reason = reason;
    return r;
}

TEST(CallTally, SaysTheCallsInOneLine)
{
    CallTally tally;
    EXPECT_EQ(tally.summary(), "0 calls");
    tally.add(Record(CallOutcome::Answered, 2.0, "Connection reset by user"));
    EXPECT_EQ(tally.summary(),
              "1 call: 1 answered \u00b7 answer time median 2.0 ms \u00b7 last: Connection reset "
              "by user");
    tally.add(Record(CallOutcome::FarEndEnded, 3.0, "Connection reset by peer"));
    tally.add(Record(CallOutcome::Answered, 2500.0, ""));
    tally.add(Record(CallOutcome::NotAnswered, std::nullopt, ""));
    tally.add(Record(CallOutcome::Failed, std::nullopt, "486 Busy Here"));
    EXPECT_EQ(tally.summary(),
              "5 calls: 3 answered, 1 not answered, 1 failed \u00b7 answer time median 3.0 ms "
              "\u00b7 last: 486 Busy Here");
    tally.add(Record(CallOutcome::Answered, 4000.0, ""));
    EXPECT_DOUBLE_EQ(tally.medianAnswerMs(), (3.0 + 2500.0) / 2);
    tally.add(Record(CallOutcome::Stopped, std::nullopt, ""));
    EXPECT_THAT(tally.summary(), testing::HasSubstr("1 stopped \u00b7 answer time median 1.25 s"));
    EXPECT_THAT(tally.summary(), testing::EndsWith("last: stopped"));
    tally.reset();
    EXPECT_EQ(tally.summary(), "0 calls");
}

} // namespace
