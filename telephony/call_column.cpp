/*
 * Defines the table that turns a finished call's record into named text columns. Small helpers
 * format the figures, and a value the record lacks becomes an empty string, which keeps it
 * distinct from a zero or a "no". all() exposes the table and named() searches it, both without
 * copying, so what they return stays valid for the life of the program.
 */
#include "call_column.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace {

// Fixed notation with a decimal point whatever the locale: 12.34 with one decimal gives "12.3",
// and a present zero gives "0.0" rather than nothing.
std::string figure(const std::optional<double> &value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals).toStdString() : std::string();
}

std::string milliseconds(const std::optional<double> &ms)
{
    return figure(ms, 1);
}

// Three results: "yes", "no", and empty when the service could not tell.
std::string yesNo(const std::optional<bool> &value)
{
    return value ? std::string(*value ? "yes" : "no") : std::string();
}

// Local time, ISO 8601 with milliseconds and the offset written out, also when it is zero.
std::string localTime(std::chrono::system_clock::time_point when)
{
    const qint64 ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = local.offsetFromUtc();
    // The sign is taken off before dividing, so that hours and minutes both come out positive: an
    // offset of -12600 seconds gives 210 minutes, written as "-03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return (local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
            + QStringLiteral("%1:%2")
                  .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                  .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toStdString();
}

using Record = CallRecord;

// The row order is the order of the output. The lambdas capture nothing, so they convert to the
// plain function pointers the struct holds. The flag after each one is true just for number and
// reason, whose text comes from outside; outcome is false because outcomeName() picks from fixed
// words.
constexpr CallColumn kColumns[] = {
    {"call", [](const Record &r) { return std::to_string(r.dial); }, false, CallColumn::InCallLine},
    {"dialled", [](const Record &r) { return localTime(r.dialled); }, false, CallColumn::InCallLog},
    {"number", [](const Record &r) { return r.number; }, true, CallColumn::Everywhere},
    {"outcome",
     [](const Record &r) { return std::string(outcomeName(r.outcome)); },
     false,
     CallColumn::Everywhere},
    {"reason", [](const Record &r) { return r.reason; }, true, CallColumn::Everywhere},
    {"ring_ms",
     [](const Record &r) { return milliseconds(r.ringMs); },
     false,
     CallColumn::Everywhere},
    {"answer_ms",
     [](const Record &r) { return milliseconds(r.answerMs); },
     false,
     CallColumn::Everywhere},
    {"talk_ms",
     [](const Record &r) { return milliseconds(r.talkMs); },
     false,
     CallColumn::Everywhere},
    {"hangup_ms",
     [](const Record &r) { return milliseconds(r.hangupMs); },
     false,
     CallColumn::Everywhere},
    {"audio", [](const Record &r) { return yesNo(r.audio); }, false, CallColumn::Everywhere},
    {"first_audio_ms",
     [](const Record &r) { return milliseconds(r.firstAudioMs); },
     false,
     CallColumn::InCallLog},
    {"rx_packets",
     [](const Record &r) {
         // Tests that a count is there, not that it is above zero, so a call that received nothing
         // shows "0" and not an empty value.
         return r.media.rxPackets ? std::to_string(*r.media.rxPackets) : std::string();
     },
     false,
     CallColumn::InCallLog},
    {"loss_pct",
     [](const Record &r) { return figure(r.media.lossPct, 2); },
     false,
     CallColumn::InCallLog},
    {"jitter_ms",
     [](const Record &r) { return milliseconds(r.media.jitterMs); },
     false,
     CallColumn::InCallLog},
    {"rtt_ms",
     [](const Record &r) { return milliseconds(r.media.rttMs); },
     false,
     CallColumn::InCallLog},
    {"mos", [](const Record &r) { return figure(r.mos, 2); }, false, CallColumn::Everywhere},
    {"voice",
     [](const Record &r) { return yesNo(r.voiceCheck.voice); },
     false,
     CallColumn::Everywhere},
    {"voice_ms",
     [](const Record &r) { return milliseconds(r.voiceCheck.voiceMs); },
     false,
     CallColumn::Everywhere},
    {"echo",
     [](const Record &r) { return yesNo(r.voiceCheck.echo); },
     false,
     CallColumn::Everywhere},
    {"echo_ms",
     [](const Record &r) { return milliseconds(r.voiceCheck.echoMs); },
     false,
     CallColumn::Everywhere},
};

} // namespace

std::span<const CallColumn> CallColumn::all()
{
    return kColumns;
}

// Compares the text exactly, case included. An unknown name is a programming error and ends the
// program, so callers need no check of the result.
const CallColumn &CallColumn::named(std::string_view name)
{
    for (const CallColumn &column : kColumns) {
        if (name == column.name)
            return column;
    }
    // The length is passed along because a string_view need not end in a null character.
    qFatal("tessaline: no call column is named %.*s", static_cast<int>(name.size()), name.data());
    std::abort(); // not reached: qFatal ends the program
}
