/*
 * Serialises closures: run() executes work under a Busy or parks it in held_, and when the
 * outermost Busy ends, leave() drains what waits or calls the wake function, depending on the
 * policy.
 */
#include "work_queue.h"

#include <utility>

WorkQueue::WorkQueue(Policy policy, std::function<void()> wake)
    : policy_(policy)
    , wake_(std::move(wake))
{
}

WorkQueue::Busy::Busy(WorkQueue &queue)
    : queue_(queue)
{
    ++queue_.busy_;
}

WorkQueue::Busy::~Busy()
{
    queue_.leave();
}

bool WorkQueue::mustWait() const
{
    return busy() || (policy_ == Policy::RunWhenWoken && !held_.empty());
}

void WorkQueue::hold(std::function<void()> work)
{
    held_.push_back(std::move(work));
}

void WorkQueue::run(std::function<void()> work)
{
    if (mustWait()) {
        // Its turn comes when nothing is in progress: it runs then, whatever waits behind it.
        hold([this, work = std::move(work)] {
            const Busy busy(*this);
            work();
        });
        return;
    }
    const Busy busy(*this);
    work();
}

void WorkQueue::drain()
{
    while (!busy() && !held_.empty()) {
        // Taken off the queue before it runs, because the work may itself hold more or clear the
        // queue.
        const std::function<void()> next = std::move(held_.front());
        held_.pop_front();
        next();
    }
}

void WorkQueue::leave()
{
    if (--busy_ > 0)
        return;
    if (policy_ == Policy::RunWhenWoken) {
        if (!held_.empty() && wake_)
            wake_();
        return;
    }
    // Work parked by run() ends its own Busy during the drain and lands here again; the flag stops
    // a nested drain.
    if (draining_)
        return;
    draining_ = true;
    drain();
    draining_ = false;
}
