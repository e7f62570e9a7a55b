#pragma once

#include <cstddef>
#include <functional>
#include <queue>
#include <vector>

// The median of the values added so far, kept as they come: the lower half in a max-heap, the
// upper half in a min-heap. Adding costs O(log n) and the median O(1), where sorting a copy
// at every call took milliseconds once a night's calls had come in.
class RunningMedian
{
public:
    void add(double value);
    // The middle value, or the mean of the two middle ones; 0 when there is none.
    double median() const;
    bool empty() const { return lower_.empty(); }
    std::size_t size() const { return lower_.size() + upper_.size(); }

private:
    std::priority_queue<double> lower_;
    std::priority_queue<double, std::vector<double>, std::greater<>> upper_;
};
