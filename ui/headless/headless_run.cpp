#include "headless_run.h"
#include "call_line.h"
#include "cti_logging.h"
#include "exit_status.h"
#include "stream_writer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <utility>

namespace {

// Whatever the service said stays on one line, and nothing of it reaches a terminal as a
// control character.
std::string printable(const std::string &text)
{
    return oneLine(QString::fromStdString(text)).toStdString();
}

// A script reads each line as the call ends, not when a buffer fills; the line is handed to
// the stream's own thread, so that a stream nobody reads holds nothing up.
void printLine(StreamWriter &stream, const std::string &line)
{
    stream.write(printable(line) + '\n');
}

// How long the end of a run waits for its last lines to be read: a reader that takes none in
// that time is not going to, and a signal's close must not hang on it.
constexpr int kLastLinesMs = 500;

} // namespace

HeadlessRun::HeadlessRun(const HeadlessOptions &options,
                         ServiceProvider::Factory service,
                         QObject *parent)
    : QObject(parent)
    , options_(options)
    , host_(std::move(service), *this, this)
{
    host_.setCallLimit(options_.calls);
}

HeadlessRun::~HeadlessRun()
{
    // A run that ends without its close still releases the line while all of it is whole.
    host_.release();
}

std::optional<int> HeadlessRun::refuse(const HeadlessOptions &options)
{
    const std::pair<const char *, const std::string *> durations[]
        = {{"--call-duration", &options.callDuration}, {"--standby", &options.standby}};
    for (const auto &[name, text] : durations) {
        if (!CycleHost::durationAccepted(*text)) {
            std::fprintf(stderr,
                         "tessaline: Invalid parameters. %s takes seconds, at least 0.1, with a "
                         "full stop for decimals, not %s\n",
                         name,
                         quotedValue(*text).c_str());
            return ExitStatus::Usage;
        }
    }
    QString error;
    if (!options.junit.isEmpty() && !JunitReport::canWrite(options.junit, &error)) {
        std::fprintf(stderr,
                     "tessaline: cannot write the JUnit report %s: %s\n",
                     quotedValue(options.junit.toStdString()).c_str(),
                     qPrintable(oneLine(error)));
        return ExitStatus::Usage;
    }
    return std::nullopt;
}

int HeadlessRun::exec(bool anotherCopyRunning)
{
    // The report at that path is another copy's.
    if (anotherCopyRunning)
        options_.junit.clear();
    if (host_.load(anotherCopyRunning)) {
        // The service is reached once the event loop runs: a signal can then end the wait.
        QMetaObject::invokeMethod(this, &HeadlessRun::begin, Qt::QueuedConnection);
        QCoreApplication::exec();
    }
    // A quit that came before the close (a signal before the loop ran) still closes the line.
    host_.close();
    finish();
    return exitStatus();
}

void HeadlessRun::begin()
{
    report_.begin();
    host_.connectService();
    host_.start();
}

void HeadlessRun::finish()
{
    terminal_.finish();
    StreamWriter &out = StreamWriter::standardOutput();
    StreamWriter &err = StreamWriter::standardError();
    printLine(out,
              host_.tally().summary() + " \u00b7 " + std::to_string(failed_) + " failed, "
                  + std::to_string(options_.maxFailed) + " allowed");
    // Lines that were lost make the run's record untrue: its status and its report say so.
    // Each stream has its own time to be read: what standard output could not take is said on
    // standard error.
    for (StreamWriter *stream : {&out, &err}) {
        if (!stream->drain(kLastLinesMs)) {
            couldNotRun_ = true;
            report_.addError(stream->name() + " could not be written whole");
        }
    }
    if (options_.junit.isEmpty())
        return;
    QString error;
    if (!report_.write(options_.junit, &error)) {
        reportLost_ = true;
        printLine(err,
                  "tessaline: cannot write the JUnit report "
                      + quotedValue(options_.junit.toStdString()) + ": " + error.toStdString());
    }
    // A stream that lost text already is not waited for again.
    err.drain(err.lost() ? 0 : kLastLinesMs);
}

int HeadlessRun::exitStatus() const
{
    if (couldNotRun_ || reportLost_)
        return ExitStatus::CouldNotRun;
    return failed_ > options_.maxFailed ? ExitStatus::FailedCalls : 0;
}

void HeadlessRun::SetStatus(const std::string &text)
{
    status_ = text;
    showStatus();
}

void HeadlessRun::showStatus()
{
    std::string line = status_ + " \u00b7 " + std::to_string(host_.tally().calls());
    if (options_.calls > 0)
        line += " of " + std::to_string(options_.calls);
    line += host_.tally().calls() == 1 && options_.calls == 0 ? " call ended" : " calls ended";
    terminal_.show(printable(line));
}

// The messages are the window's: an error is the load's "already running" or the service
// that could not be opened, logged in to, or kept, and each ends the run.
void HeadlessRun::ShowMessage(const std::string &text, Icon icon)
{
    if (icon == Icon::Error) {
        couldNotRun_ = true;
        report_.addError(text);
    }
    terminal_.around([&] { printLine(StreamWriter::standardError(), "tessaline: " + text); });
}

void HeadlessRun::CloseWindow()
{
    if (host_.close())
        QCoreApplication::quit();
}

void HeadlessRun::closeOnSignal()
{
    CloseWindow();
}

std::string HeadlessRun::FieldText(Field field)
{
    switch (field) {
    case Field::Text1:
        return options_.number;
    case Field::Text2:
        return options_.callDuration;
    case Field::Text3:
        break;
    }
    return options_.standby;
}

void HeadlessRun::tallyChanged()
{
    showStatus();
}

void HeadlessRun::callKept(const CallRecord &record)
{
    const std::string line = callLine(record);
    const bool failed = countsAsFailed(record);
    failed_ += failed ? 1 : 0;
    report_.add(record, line);
    terminal_.around([&] { printLine(StreamWriter::standardOutput(), line); });
}
