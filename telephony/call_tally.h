#pragma once

#include "call_record.h"
#include "running_median.h"

#include <string>
#include <vector>

// The running tally of the calls since the last Start, said in one line for the status
// line's tooltip: "12 calls: 11 answered (1 without audio, 2 without voice, 1 one-way), 1 not
// answered · answer time median 2.4 ms · MOS median 4.4 · last: no audio". One-way counts the
// calls whose voice probe never came back.
class CallTally
{
public:
    void add(const CallRecord &record);
    void reset();

    int calls() const { return calls_; }
    // The median answer time of the answered calls; 0 when none was answered.
    double medianAnswerMs() const;
    // The median estimated MOS of the calls that have one; 0 when none has.
    double medianMos() const;
    std::string summary() const;

private:
    int calls_ = 0;
    int counts_[5] = {};
    int withoutAudio_ = 0;
    int withoutVoice_ = 0;
    int oneWay_ = 0;
    RunningMedian answerMs_;
    RunningMedian mos_;
    std::string last_;
};
