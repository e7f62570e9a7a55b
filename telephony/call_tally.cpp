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
    ++counts_[static_cast<int>(record.outcome)];
    if (record.answerMs)
        answerMs_.push_back(*record.answerMs);
    last_ = record.reason.empty() ? outcomeName(record.outcome) : record.reason;
}

void CallTally::reset()
{
    *this = CallTally();
}

double CallTally::medianAnswerMs() const
{
    if (answerMs_.empty())
        return 0;
    std::vector<double> sorted = answerMs_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

std::string CallTally::summary() const
{
    std::string text = std::to_string(calls_) + (calls_ == 1 ? " call" : " calls");
    if (calls_ == 0)
        return text;
    // Answered counts every call that was answered, whoever ended it.
    const int answered = counts_[static_cast<int>(CallOutcome::Answered)]
                         + counts_[static_cast<int>(CallOutcome::FarEndEnded)];
    const std::pair<int, const char *> parts[] = {
        {answered, "answered"},
        {counts_[static_cast<int>(CallOutcome::NotAnswered)], "not answered"},
        {counts_[static_cast<int>(CallOutcome::Failed)], "failed"},
        {counts_[static_cast<int>(CallOutcome::Stopped)], "stopped"},
    };
    const char *separator = ": ";
    for (const auto &[count, name] : parts) {
        if (count == 0)
            continue;
        text += separator + std::to_string(count) + " " + name;
        separator = ", ";
    }
    if (!answerMs_.empty())
        text += " \u00b7 answer time median " + formatMs(medianAnswerMs());
    text += " \u00b7 last: " + last_;
    return text;
}
