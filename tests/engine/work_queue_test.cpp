/*
 * Checks in which order a work queue runs what arrives while other work is in progress. Each case
 * is a script run against a fresh fixture, after which a small loop drains the queue for as long
 * as it has been woken, and the log must match line by line. Under RunAtOnce, waiting work runs as
 * soon as the outermost work ends; under RunWhenWoken, the queue only calls its wake function then
 * and runs nothing until it is drained. Wakes go into the same log as the work, so a missing or
 * surplus wake fails a case too.
 */
#include "work_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using testing::ElementsAreArray;

namespace {

using Log = std::vector<std::string>;

// A queue, the one log of what ran and when the queue woke, and a stand-in for the event loop
// that drains a woken queue.
struct Fixture
{
    // The wake function uses log and woken, which are declared after the queue and so built later.
    // It must not be called while the queue is being constructed.
    explicit Fixture(WorkQueue::Policy policy)
        : queue(policy, [this] {
            log.push_back("wake");
            woken = true;
        })
    {
    }

    // How the window's host takes work: as work in progress, now or in its turn.
    void run(const std::string &name, const std::function<void()> &body = {})
    {
        // Name and body are captured by value, because the work may run long after this call has
        // returned.
        queue.run([this, name, body] {
            log.push_back(name);
            if (body)
                body();
        });
    }

    // How the CTI control takes a report: not as work in progress, now or in its turn.
    void deliver(const std::string &name, const std::function<void()> &body = {})
    {
        std::function<void()> delivery = [this, name, body] {
            log.push_back(name);
            if (body)
                body();
        };
        // Work that need not wait is called directly, without marking the queue busy, so whatever
        // it starts is not nested in other work.
        if (queue.mustWait())
            queue.hold(std::move(delivery));
        else
            delivery();
    }

    void loop()
    {
        while (woken) {
            // Cleared before the drain, because work run by the drain may wake the queue again.
            // Clearing it afterwards would lose that wake and leave work waiting.
            woken = false;
            queue.drain();
        }
    }

    WorkQueue queue;
    Log log;
    bool woken = false;
};

struct Case
{
    const char *name;
    WorkQueue::Policy policy;
    std::function<void(Fixture &)> script;
    Log expected;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class WorkQueueTest : public testing::TestWithParam<Case>
{
};

TEST_P(WorkQueueTest, RunsWhatArrivesInItsTurn)
{
    const Case &c = GetParam();
    Fixture f(c.policy);
    // Busy objects made in a script end with it, so the queue is idle again before the loop
    // starts.
    c.script(f);
    f.loop();
    EXPECT_THAT(f.log, ElementsAreArray(c.expected));
    EXPECT_FALSE(f.queue.busy());
    // An empty queue is part of every case, whatever its log says.
    EXPECT_FALSE(f.queue.mustWait()) << "something was left waiting";
}

using Policy = WorkQueue::Policy;

const Case kCases[]
    = {Case{"idle work runs at once",
            Policy::RunAtOnce,
            [](Fixture &f) {
                f.run("a");
                f.log.push_back("after");
            },
            {"a", "after"}},
       Case{"nested arrivals wait for the outermost work, in order",
            Policy::RunAtOnce,
            [](Fixture &f) {
                // The end of the inner work runs nothing, since the outer is still in progress.
                // "a" and "b" run when outer is destroyed at the end of the script, after "outer
                // ending" is logged.
                const WorkQueue::Busy outer(f.queue);
                {
                    const WorkQueue::Busy inner(f.queue);
                    f.run("a");
                }
                f.log.push_back("inner over");
                f.run("b");
                f.log.push_back("outer ending");
            },
            {"inner over", "outer ending", "a", "b"}},
       Case{"what waiting work brings waits behind the rest, not inside it",
            Policy::RunAtOnce,
            [](Fixture &f) {
                const WorkQueue::Busy busy(f.queue);
                f.run("a", [&f] {
                    // "a" was started by run and so counts as work in progress: "c" is queued
                    // behind "b" and does not run before "a over".
                    f.run("c");
                    f.log.push_back("a over");
                });
                f.run("b");
            },
            {"a", "a over", "b", "c"}},
       Case{"held plain work runs outside any work, and what it starts runs at once",
            Policy::RunAtOnce,
            [](Fixture &f) {
                const WorkQueue::Busy busy(f.queue);
                // hold does not make the work count as in progress, so "x" runs at once inside
                // "close", even though "b" is already waiting.
                f.queue.hold([&f] {
                    f.log.push_back("close");
                    f.run("x");
                });
                f.run("b");
            },
            {"close", "x", "b"}},
       Case{"clearing while draining drops the rest",
            Policy::RunAtOnce,
            [](Fixture &f) {
                const WorkQueue::Busy busy(f.queue);
                // Only what still waits is dropped; "a" itself runs to its end.
                f.run("a", [&f] { f.queue.clear(); });
                f.run("b");
            },
            {"a"}},
       Case{"the last work out wakes, and nothing runs until the drain",
            Policy::RunWhenWoken,
            [](Fixture &f) {
                {
                    // Two levels of work end here but only one wake is logged, when the outer one
                    // goes.
                    const WorkQueue::Busy outer(f.queue);
                    const WorkQueue::Busy inner(f.queue);
                    f.deliver("a");
                    f.deliver("b");
                }
                f.log.push_back("after");
            },
            {"wake", "after", "a", "b"}},
       Case{"an idle arrival waits behind what waits",
            Policy::RunWhenWoken,
            [](Fixture &f) {
                {
                    const WorkQueue::Busy busy(f.queue);
                    f.deliver("a");
                }
                // No work is in progress any more, but "a" has not been drained yet. "b" must
                // queue behind it or it would overtake it, and it needs no second wake.
                f.deliver("b");
            },
            {"wake", "a", "b"}},
       Case{"work a delivery starts holds what arrives, and wakes again when over",
            Policy::RunWhenWoken,
            [](Fixture &f) {
                const WorkQueue::Busy busy(f.queue);
                f.deliver("a", [&f] {
                    // "c" arrives during this work and goes behind "b". As both still wait when
                    // the work ends, the queue wakes a second time.
                    const WorkQueue::Busy operation(f.queue);
                    f.deliver("c");
                });
                f.deliver("b");
            },
            {"wake", "a", "wake", "b", "c"}},
       Case{"a drain during work delivers nothing",
            Policy::RunWhenWoken,
            [](Fixture &f) {
                const WorkQueue::Busy busy(f.queue);
                f.deliver("a", [&f] {
                    const WorkQueue::Busy operation(f.queue);
                    // "b" is waiting, but the operation is still in progress, so this drain must
                    // leave it alone. It runs only after the operation's end has woken the queue
                    // again.
                    f.queue.drain();
                    f.log.push_back("a over");
                });
                f.deliver("b");
            },
            {"wake", "a", "a over", "wake", "b"}},
       Case{"run keeps its turn when more waits behind it",
            Policy::RunWhenWoken,
            [](Fixture &f) {
                // Work started by run counts as in progress while it runs, so the end of "a" wakes
                // the queue for "b". Two plain deliveries would share one wake.
                const WorkQueue::Busy busy(f.queue);
                f.run("a");
                f.run("b");
            },
            {"wake", "a", "wake", "b"}}};

INSTANTIATE_TEST_SUITE_P(Cases, WorkQueueTest, testing::ValuesIn(kCases));

} // namespace
