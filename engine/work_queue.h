#pragma once

#include <deque>
#include <functional>

// Work that arrives while other work runs: it waits, in the order it came, and runs once the
// work in progress is over. Work in progress is marked by a Busy for as long as that lives;
// Busy ones may nest, and the work is over when the last of them ends. A wait that runs the
// event loop is how new work can arrive in the middle of other work.
class WorkQueue
{
public:
    enum class Policy {
        // The last Busy to end runs what waits, there and then, until nothing does. Work that
        // arrives while nothing is in progress runs at once, even while what waited runs; a
        // Busy that ends then starts no second run of its own.
        RunAtOnce,
        // The last Busy to end calls `wake`, which is to have drain() run later (from the event
        // loop). Work that arrives while other work waits waits behind it, so that all keep
        // their order until then.
        RunWhenWoken,
    };

    explicit WorkQueue(Policy policy, std::function<void()> wake = {});

    // Marks work in progress for as long as it lives.
    class Busy
    {
    public:
        explicit Busy(WorkQueue &queue);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        WorkQueue &queue_;
    };

    bool busy() const { return busy_ > 0; }
    // Whether work that arrives now has to wait.
    bool mustWait() const;
    // Keeps `work` to run after what waits already.
    void hold(std::function<void()> work);
    // Runs `work` as work in progress: now, or, when it has to wait, once its turn comes.
    void run(std::function<void()> work);
    // Runs what waits, oldest first, for as long as no work is in progress.
    void drain();
    // Gives up what waits.
    void clear() { held_.clear(); }

private:
    void leave();

    Policy policy_;
    std::function<void()> wake_;
    int busy_ = 0;
    bool draining_ = false;
    std::deque<std::function<void()>> held_;
};
