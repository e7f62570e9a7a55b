#include "running_median.h"

#include <cmath>

// The lower half holds as many values as the upper one, or one more. A value that is no number
// has no place in either, and is left out.
void RunningMedian::add(double value)
{
    if (!std::isfinite(value))
        return;
    if (lower_.empty() || value <= lower_.top())
        lower_.push(value);
    else
        upper_.push(value);
    if (lower_.size() > upper_.size() + 1) {
        upper_.push(lower_.top());
        lower_.pop();
    } else if (upper_.size() > lower_.size()) {
        lower_.push(upper_.top());
        upper_.pop();
    }
}

double RunningMedian::median() const
{
    if (lower_.empty())
        return 0;
    if (lower_.size() > upper_.size())
        return lower_.top();
    return (lower_.top() + upper_.top()) / 2;
}
