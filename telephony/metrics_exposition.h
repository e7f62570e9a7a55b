#pragma once

#include "call_record.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The figures of the calls since start-up, in the Prometheus text exposition format (version
// 0.0.4), as the node exporter's textfile collector reads it: counters by outcome, the failed
// calls, histograms of the answer time, the talk time and the MOS, the calls without audio,
// voice or echo, the end of the last call, whether the service is up, and an info series.
// The counters only grow: nothing here is reset by a new Start. Every series carries an
// `instance` label when the run has a name.
class MetricsExposition
{
public:
    // The bucket edges: post-dial delays and talk times from a tenth of a second to half a
    // minute; MOS from 1 to its top, 4.5, finest around the usual alerting threshold.
    static const std::vector<double> &secondsBuckets();
    static const std::vector<double> &mosBuckets();

    // `instance`: the run's name, or empty for none. `version` and `service` (the kind of CTI
    // service) go to the info series with the number dialled.
    MetricsExposition(const std::string &instance, std::string version, std::string service);

    // One finished call, which ended at `endSeconds` (Unix time).
    void add(const CallRecord &record, double endSeconds);
    void setServiceUp(bool up) { serviceUp_ = up; }
    // What is dialled now, for the info series.
    void setNumber(std::string number) { number_ = std::move(number); }

    std::string text() const;

    // A label value as the format writes it between its double quotes: `\`, `"` and a line
    // break escaped, and what is not UTF-8 (which the format must be) as U+FFFD.
    static std::string escapeLabelValue(const std::string &value);

private:
    struct Histogram
    {
        explicit Histogram(const std::vector<double> &edges);
        void observe(double value);

        const std::vector<double> &edges;
        std::vector<std::uint64_t> counts; // per edge, not cumulative
        std::uint64_t count = 0;
        double sum = 0;
    };

    void writeHistogram(std::string &out,
                        const char *name,
                        const char *help,
                        const Histogram &histogram) const;
    // `{instance="...",extra}`, or nothing when there is neither.
    std::string labels(const std::string &extra = {}) const;

    std::string instanceLabel_; // `instance="..."`, escaped once; empty without a name
    std::string version_;
    std::string service_;
    std::string number_;
    std::array<std::uint64_t, 5> outcomes_{}; // by CallOutcome
    std::uint64_t failed_ = 0;
    std::uint64_t withoutAudio_ = 0;
    std::uint64_t withoutVoice_ = 0;
    std::uint64_t withoutEcho_ = 0;
    Histogram answer_;
    Histogram talk_;
    Histogram mos_;
    double lastEnd_ = 0;
    bool anyCall_ = false;
    bool serviceUp_ = false;
};
