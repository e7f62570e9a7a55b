#include "mos_estimate.h"

#include <algorithm>
#include <cmath>

std::optional<double> MosEstimate::fromStatistics(double rttMs, double jitterMs, double lossPct)
{
    if (!std::isfinite(rttMs) || !std::isfinite(jitterMs) || !std::isfinite(lossPct))
        return std::nullopt;
    // Jitter counts twice: a jitter buffer that absorbs it delays every packet by about that.
    const double latency = std::max(rttMs, 0.0) / 2 + 2 * std::max(jitterMs, 0.0) + 10;
    double r = latency < 160 ? 93.2 - latency / 40 : 93.2 - (latency - 120) / 10;
    r -= 2.5 * std::max(lossPct, 0.0);
    return fromRating(r);
}

double MosEstimate::fromRating(double r)
{
    if (r < 0)
        return 1;
    if (r > 100)
        return 4.5;
    return 1 + 0.035 * r + 7e-6 * r * (r - 60) * (100 - r);
}
