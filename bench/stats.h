/*
 * Picks percentiles out of sorted samples, without interpolating, and prints results as table
 * lines on standard output. Callers build the text cells with format() and pass them to row().
 * Nothing here keeps state between calls.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Percentiles and markdown rows for the benchmark programs.
struct Summary
{
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int early = 0;
    std::size_t count = 0;
};

// Takes its own copy to sort, so the caller's samples keep their order.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: for 20 samples the median is at 0.5 * 19 = 9.5, rounded to index 10, the upper
    // of the middle two.
    const auto i
        = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(v.size() - 1)));
    return v[std::min(i, v.size() - 1)];
}

inline Summary summarise(const std::vector<double> &errorsMs)
{
    Summary s;
    s.count = errorsMs.size();
    s.p50 = percentile(errorsMs, 50);
    s.p99 = percentile(errorsMs, 99);
    s.max = errorsMs.empty() ? 0 : *std::max_element(errorsMs.begin(), errorsMs.end());
    s.early = static_cast<int>(
        std::count_if(errorsMs.begin(), errorsMs.end(), [](double e) { return e < 0; }));
    return s;
}

inline double ratio(double a, double b)
{
    return b == 0 ? 0 : a / b;
}

// | what | program | reference | ratio | goal |
inline void row(const std::string &what,
                const std::string &program,
                const std::string &reference,
                double ratio,
                const std::string &goal)
{
    std::printf("| %s | %s | %s | %.2f | %s |\n",
                what.c_str(),
                program.c_str(),
                reference.c_str(),
                ratio,
                goal.c_str());
    // Flushed so that a row shows at once even through a pipe.
    std::fflush(stdout);
}

inline std::string format(const char *format, double a, double b = 0, double c = 0, double d = 0)
{
    // Longer text is cut to 159 characters.
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
    return buffer;
}
