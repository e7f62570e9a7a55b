/*
 * Tallies finished calls and renders the tallies as a page of Prometheus text. add() folds one
 * record into the outcome counts, the failure and media counters and three histograms; text() only
 * reads that state, so it can be called repeatedly and before the first call. Series names and
 * values pass through header() and sample(), labels through labels(), and free text through
 * escapeLabelValue(), which walks it with utf8Sequence(). Nothing here locks, so calls from
 * several threads need ordering by the caller.
 */
#include "metrics_exposition.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace {

// The shortest text that reads back as the same double, as the format's floats are written;
// the infinities as the format spells them.
std::string number(double value)
{
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value))
        return "NaN";
    // The shortest form of a double takes at most 24 characters, so the conversion cannot run out
    // of room. No terminator is written, hence the string built from two pointers.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {text, result.ptr};
}

void header(std::string &out, const char *name, const char *help, const char *type)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(std::string &out, const char *name, const std::string &labels, const std::string &value)
{
    out += name;
    out += labels;
    out += ' ';
    out += value;
    out += '\n';
}

// Sets which outcomes text() writes and in what order: one left out here would still be counted by
// add() but never shown.
constexpr CallOutcome kOutcomes[] = {CallOutcome::Answered,
                                     CallOutcome::FarEndEnded,
                                     CallOutcome::NotAnswered,
                                     CallOutcome::Failed,
                                     CallOutcome::Stopped};

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none
// (a stray continuation byte, a sequence cut short, an overlong form, a surrogate, beyond
// U+10FFFF).
std::size_t utf8Sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    // Reads the first byte unconditionally, so `text` must not be empty.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the second byte's bounds, which rule out the bad forms
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; like stray
    // continuation bytes, they end in the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits in
        // two bytes; after 0xED one above 0x9F would be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The same idea for four bytes: F0 8F would fall below U+10000, and F4 90 would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must come first, since it is what makes reading byte(1) and the later bytes
    // valid.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

const std::vector<double> &MetricsExposition::secondsBuckets()
{
    // Edges must ascend, because observe() stops at the first that fits and writeHistogram() adds
    // up in this order. The vector is static because each Histogram keeps a reference to it.
    static const std::vector<double> edges{0.1, 0.25, 0.5, 1, 2, 3, 5, 10, 20, 30};
    return edges;
}

const std::vector<double> &MetricsExposition::mosBuckets()
{
    static const std::vector<double> edges{1, 1.5, 2, 2.5, 3, 3.3, 3.6, 3.9, 4.1, 4.3, 4.5};
    return edges;
}

MetricsExposition::Histogram::Histogram(const std::vector<double> &bucketEdges)
    : edges(bucketEdges)
    , counts(bucketEdges.size(), 0)
{
}

void MetricsExposition::Histogram::observe(double value)
{
    // Counts the value under the first edge it does not exceed: with the seconds edges, 0.3 goes
    // to 0.5 and exactly 0.5 does too. A value of 40 fits no edge and shows only in `count` and
    // `sum`.
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (value <= edges[i]) {
            ++counts[i];
            break;
        }
    }
    ++count;
    sum += value;
}

MetricsExposition::MetricsExposition(const std::string &instance,
                                     std::string version,
                                     std::string service)
    : instanceLabel_(instance.empty() ? std::string()
                                      : "instance=\"" + escapeLabelValue(instance) + '"')
    , version_(std::move(version))
    , service_(std::move(service))
    , answer_(secondsBuckets())
    , talk_(secondsBuckets())
    , mos_(mosBuckets())
{
}

void MetricsExposition::add(const CallRecord &record, double endSeconds)
{
    // at() throws for an outcome outside the array, before any figure has changed.
    ++outcomes_.at(static_cast<std::size_t>(record.outcome));
    failed_ += countsAsFailed(record) ? 1U : 0U;
    // The tally's rule: a call that was answered, whoever ended it.
    const bool answered
        = record.outcome == CallOutcome::Answered || record.outcome == CallOutcome::FarEndEnded;
    withoutAudio_ += answered && record.audio == false ? 1U : 0U;
    // An unset result does not equal false, so a call whose voice or echo was never judged is not
    // counted as lacking it.
    withoutVoice_ += answered && record.voiceCheck.voice == false ? 1U : 0U;
    withoutEcho_ += answered && record.voiceCheck.echo == false ? 1U : 0U;
    // The record holds milliseconds, the buckets seconds. An unset time is skipped, so a
    // histogram's count can be lower than the number of calls.
    if (record.answerMs)
        answer_.observe(*record.answerMs / 1000);
    if (record.talkMs)
        talk_.observe(*record.talkMs / 1000);
    if (record.mos)
        mos_.observe(*record.mos);
    // The call added last wins, even if an earlier one carried a later time.
    lastEnd_ = endSeconds;
    anyCall_ = true;
}

std::string MetricsExposition::escapeLabelValue(const std::string &value)
{
    std::string escaped;
    escaped.reserve(value.size());
    std::string_view rest = value;
    while (!rest.empty()) {
        const char c = rest.front();
        const std::size_t length = utf8Sequence(rest);
        // Only one byte is skipped, so valid text right after a bad byte survives. A three-byte
        // sequence cut to E2 82 before an `x` gives two replacement characters, then `x`.
        if (length == 0) {
            escaped += "\xef\xbf\xbd"; // U+FFFD: a reader refuses a whole file for one bad byte
            rest.remove_prefix(1);
            continue;
        }
        // Testing the first byte is enough: in well-formed UTF-8 these three characters are always
        // sequences of length 1.
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped.append(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return escaped;
}

std::string MetricsExposition::labels(const std::string &extra) const
{
    std::string text = instanceLabel_;
    // `extra` is inserted as it stands, so callers escape its values first. The comma appears only
    // after an instance label: instance `a` with `le="1"` gives `{instance="a",le="1"}`.
    if (!extra.empty())
        text += (text.empty() ? "" : ",") + extra;
    return text.empty() ? text : '{' + text + '}';
}

void MetricsExposition::writeHistogram(std::string &out,
                                       const char *name,
                                       const char *help,
                                       const Histogram &histogram) const
{
    header(out, name, help, "histogram");
    const std::string base = name;
    const std::string bucket = base + "_bucket";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < histogram.edges.size(); ++i) {
        // The format wants each bucket to include all smaller ones. Answers of 0.2, 0.4 and 40
        // seconds give 0 at 0.1, 1 at 0.25, then 2 from 0.5 up to 30.
        cumulative += histogram.counts[i];
        sample(out,
               bucket.c_str(),
               labels("le=\"" + number(histogram.edges[i]) + '"'),
               std::to_string(cumulative));
    }
    // Taken from `count` and not `cumulative`, which misses values above the last edge; in that
    // example it is 3, equal to `_count` as the format requires.
    sample(out, bucket.c_str(), labels("le=\"+Inf\""), std::to_string(histogram.count));
    sample(out, (base + "_sum").c_str(), labels(), number(histogram.sum));
    sample(out, (base + "_count").c_str(), labels(), std::to_string(histogram.count));
}

std::string MetricsExposition::text() const
{
    std::string out;
    out.reserve(4096);
    header(out, "tessaline_calls_total", "Calls ended, by outcome.", "counter");
    for (const CallOutcome outcome : kOutcomes) {
        sample(out,
               "tessaline_calls_total",
               labels(std::string("outcome=\"") + outcomeName(outcome) + '"'),
               std::to_string(outcomes_.at(static_cast<std::size_t>(outcome))));
    }
    const auto counter = [&](const char *name, const char *help, std::uint64_t value) {
        header(out, name, help, "counter");
        sample(out, name, labels(), std::to_string(value));
    };
    counter("tessaline_calls_failed_total",
            "Calls that count as failed, as for --max-failed.",
            failed_);
    counter("tessaline_calls_without_audio_total",
            "Answered calls with no audio from the far end.",
            withoutAudio_);
    counter("tessaline_calls_without_voice_total",
            "Answered calls whose audio carried no voice.",
            withoutVoice_);
    counter("tessaline_calls_without_echo_total",
            "Answered calls whose voice probe never came back.",
            withoutEcho_);
    writeHistogram(out,
                   "tessaline_answer_seconds",
                   "Time from the dial to the answer, of the answered calls.",
                   answer_);
    writeHistogram(
        out, "tessaline_talk_seconds", "Time from the answer to the end of the call.", talk_);
    writeHistogram(out, "tessaline_mos", "Estimated MOS of the calls that have one.", mos_);
    // Left out until a call has ended, since a 0 would read as an end in 1970.
    if (anyCall_) {
        header(out,
               "tessaline_last_call_end_timestamp_seconds",
               "When the last call ended, in seconds since the Unix epoch.",
               "gauge");
        sample(out, "tessaline_last_call_end_timestamp_seconds", labels(), number(lastEnd_));
    }
    header(out,
           "tessaline_service_up",
           "1 while the CTI service is open and logged in, else 0.",
           "gauge");
    sample(out, "tessaline_service_up", labels(), serviceUp_ ? "1" : "0");
    header(
        out, "tessaline_info", "The program's version, its CTI service and the number.", "gauge");
    // The value is a constant 1 and the facts sit in the labels, so a new number starts a new
    // series. These strings are stored raw and escaped only here, unlike the instance label.
    sample(out,
           "tessaline_info",
           labels("version=\"" + escapeLabelValue(version_) + "\",service=\""
                  + escapeLabelValue(service_) + "\",number=\"" + escapeLabelValue(number_) + '"'),
           "1");
    return out;
}
