/*
 * Checks that a ServiceProvider tells its listeners of a call's phases only as the call moves
 * forward. A provider without a line feeds a list of phases to reportPhase, a lambda on
 * callStateChanged collects what comes out, and the result is compared with the list expected for
 * that case.
 */
#include "service_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

using testing::ElementsAreArray;

namespace {

// A provider with no line: it only tells the phases it is given.
class PhaseTeller : public ServiceProvider
{
public:
    bool open() override { return true; }
    bool login() override { return true; }
    void dial(CallId, const QString &) override {}
    void hangup(CallId) override {}
    void logout() override {}
    void close() override {}

    // The same reached_ is passed whatever the id, so one instance can follow one call only.
    void reach(CallId id, CallPhase phase) { reportPhase(id, reached_, phase); }

private:
    // A call starts out as Dialling, so being given Dialling again tells nothing.
    CallPhase reached_ = CallPhase::Dialling;
};

struct PhaseCase
{
    const char *name;
    std::vector<CallPhase> given;
    std::vector<CallPhase> told;
};

void PrintTo(const PhaseCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReportPhase : public testing::TestWithParam<PhaseCase>
{
};

TEST_P(ReportPhase, TellsEachPhaseOnceInOrder)
{
    PhaseTeller provider;
    std::vector<CallPhase> told;
    // Without a receiver object the lambda runs directly inside the emit, so told is complete
    // without an event loop.
    QObject::connect(&provider,
                     &ServiceProvider::callStateChanged,
                     [&told](ServiceProvider::CallId id, CallPhase phase) {
                         EXPECT_EQ(id, 7U);
                         told.push_back(phase);
                     });
    for (const CallPhase phase : GetParam().given)
        provider.reach(7, phase);
    EXPECT_THAT(told, ElementsAreArray(GetParam().told));
}

using P = CallPhase;

const PhaseCase kCases[] = {
    {"ringing then answered", {P::Ringing, P::Connected}, {P::Ringing, P::Connected}},
    {"a phase repeated",
     {P::Ringing, P::Ringing, P::Connected, P::Connected},
     {P::Ringing, P::Connected}},
    {"ringing after the answer", {P::Connected, P::Ringing}, {P::Connected}},
    {"the phase it starts in", {P::Dialling, P::None}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReportPhase, testing::ValuesIn(kCases));

} // namespace
