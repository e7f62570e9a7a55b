/*
 * Folds call records into counters and two running medians, and turns them into one line of text
 * on request. Records come in one at a time, and of the latest one a short description is kept for
 * the end of that line. The medians cover only calls that carried the figure, so they may rest on
 * fewer calls than the total.
 */
#include "call_tally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string formatMs(double ms)
{
    char text[32];
    // Decided on the shown value, so that 999.96 ms reads "1.00 s", never "1000.0 ms".
    if (std::round(ms * 10) < 10000)
        std::snprintf(text, sizeof text, "%.1f ms", ms);
    else
        std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
    return text;
}

} // namespace

void CallTally::add(const CallRecord &record)
{
    ++calls_;
    // The outcome's number is the index, so it has to stay within 0 to 4: the array has five
    // slots.
    ++counts_[static_cast<int>(record.outcome)];
    if (record.answerMs)
        answerMs_.add(*record.answerMs);
    if (record.mos)
        mos_.add(*record.mos);
    // A line that connects and carries no voice, or carries it one way only, is what a tester
    // most needs to see.
    const bool answered
        = record.outcome == CallOutcome::Answered || record.outcome == CallOutcome::FarEndEnded;
    const bool silent = answered && record.audio == false;
    // An unset check is not equal to false, so a call whose voice was never measured is not
    // counted as mute.
    const bool mute = answered && record.voiceCheck.voice == false;
    const bool oneWay = answered && record.voiceCheck.echo == false;
    // One call can raise all three counts, so together they may exceed the number answered; the
    // text below names just the first that applies.
    withoutAudio_ += silent;
    withoutVoice_ += mute;
    oneWay_ += oneWay;
    last_ = silent                  ? std::string("no audio")
            : mute                  ? std::string("no voice")
            : oneWay                ? std::string("no echo")
            : record.reason.empty() ? outcomeName(record.outcome)
                                    : record.reason;
}

void CallTally::reset()
{
    *this = CallTally();
}

double CallTally::medianAnswerMs() const
{
    return answerMs_.median();
}

double CallTally::medianMos() const
{
    return mos_.median();
}

std::string CallTally::summary() const
{
    std::string text = std::to_string(calls_) + (calls_ == 1 ? " call" : " calls");
    if (calls_ == 0)
        return text;
    // Answered counts every call that was answered, whoever ended it.
    const int answered = counts_[static_cast<int>(CallOutcome::Answered)]
                         + counts_[static_cast<int>(CallOutcome::FarEndEnded)];
    std::string faults;
    for (const auto &[count, words] : {std::pair{withoutAudio_, " without audio"},
                                       std::pair{withoutVoice_, " without voice"},
                                       std::pair{oneWay_, " one-way"}}) {
        if (count > 0)
            faults += (faults.empty() ? "" : ", ") + std::to_string(count) + words;
    }
    const std::string answeredName = faults.empty() ? "answered" : "answered (" + faults + ")";
    const std::pair<int, std::string> parts[] = {
        {answered, answeredName},
        {counts_[static_cast<int>(CallOutcome::NotAnswered)], "not answered"},
        {counts_[static_cast<int>(CallOutcome::Failed)], "failed"},
        {counts_[static_cast<int>(CallOutcome::Stopped)], "stopped"},
    };
    // The separator changes only once a part is printed: when 2 calls both failed, the line starts
    // "2 calls: 2 failed".
    const char *separator = ": ";
    for (const auto &[count, name] : parts) {
        if (count == 0)
            continue;
        text += separator + std::to_string(count) + " " + name;
        separator = ", ";
    }
    // Without samples the median would read as a measured 0, so it is left out.
    if (!answerMs_.empty())
        text += " \u00b7 answer time median " + formatMs(medianAnswerMs());
    if (!mos_.empty()) {
        char mos[16];
        std::snprintf(mos, sizeof mos, "%.1f", medianMos());
        text += std::string(" \u00b7 MOS median ") + mos;
    }
    text += " \u00b7 last: " + last_;
    return text;
}
