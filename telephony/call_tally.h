#pragma once

#include "call_record.h"

#include <string>
#include <vector>

// The running tally of the calls since the last Start, said in one line for the status
// line's tooltip: "12 calls: 11 answered, 1 not answered · answer time median 2.4 ms · last:
// 486 Busy Here".
class CallTally
{
public:
    void add(const CallRecord &record);
    void reset();

    int calls() const { return calls_; }
    // The median answer time of the answered calls; 0 when none was answered.
    double medianAnswerMs() const;
    std::string summary() const;

private:
    int calls_ = 0;
    int counts_[5] = {};
    std::vector<double> answerMs_;
    std::string last_;
};
