#pragma once

#include "cti_control.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Log = std::vector<std::string>;

// Records each notification with the CallState the control answered at that moment, and
// checks that none is raised from inside an operation.
class Recorder : public TelephonyLink::Listener
{
public:
    explicit Recorder(CtiControl &control)
        : control_(control)
    {
        control.setListener(this);
    }

    void CallProgress() override { Add("progress"); }
    void CallEnded() override { Add("ended"); }
    void CallCleared(const std::string &reason) override { Add("cleared " + reason); }
    void ServiceStopped(const std::string &reason) override
    {
        stopReason = reason;
        Add("stopped");
    }

    // Runs an operation; any notification raised inside it is a fault.
    template<typename F>
    void Operate(F &&operation)
    {
        inOperation_ = true;
        operation();
        inOperation_ = false;
    }

    bool WaitFor(const std::string &entry)
    {
        return QTest::qWaitFor([&] { return !log.empty() && log.back() == entry; }, 5000);
    }

    // Waits until every report the control had queued so far has been delivered: they come
    // in order, so a call queued now runs after them.
    void Drain()
    {
        bool drained = false;
        QMetaObject::invokeMethod(
            &control_, [&drained] { drained = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return drained; }, 5000));
    }

    Log log;
    std::string stopReason;
    int raisedInsideOperation = 0;

private:
    void Add(const std::string &what)
    {
        if (inOperation_)
            ++raisedInsideOperation;
        log.push_back(what + " @" + std::to_string(control_.CallState()));
    }

    CtiControl &control_;
    bool inOperation_ = false;
};
