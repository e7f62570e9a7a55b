/*
 * Turns call figures into text on the owner's thread and has a second thread write that text to
 * disk. The two sides meet in a one-slot mailbox guarded by mutex_: publish() fills it and wakes
 * writeLoop(), which empties it and reports back through lastFailure_. Exposition and probe are
 * used outside the lock, so they stay with the owner's thread.
 */
#include "metrics_file.h"
#include "cti_logging.h"

#include <QMetaObject>
#include <QSaveFile>

#include <chrono>
#include <utility>

namespace {

// One whole rewrite; answers why it failed, or empty.
QString writeWhole(const QString &path, const std::string &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(text.data(), static_cast<qint64>(text.size()))
        != static_cast<qint64>(text.size())) {
        QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// writer_ is declared last, so the mutex, conditions and flags exist before its thread starts
// using them.
MetricsFile::MetricsFile(QString path, MetricsExposition exposition, QObject *parent)
    : QObject(parent)
    , path_(std::move(path))
    , exposition_(std::move(exposition))
    , writer_([this] { writeLoop(); })
{
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &MetricsFile::publish);
    refresh_.start();
}

MetricsFile::~MetricsFile()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    // The last write's failure has no later turn of the event loop to be said in.
    if (!lastFailure_.isEmpty())
        tellFailure(lastFailure_);
}

void MetricsFile::publish()
{
    if (serviceUp_)
        exposition_.setServiceUp(serviceUp_());
    std::string text = exposition_.text();
    {
        const std::lock_guard lock(mutex_);
        // Replaces a text not yet taken: three calls during one slow write lead to one more write,
        // of the third text.
        pending_ = std::move(text);
        hasPending_ = true;
    }
    wake_.notify_one();
}

void MetricsFile::addCall(const CallRecord &record)
{
    exposition_.add(record, nowSeconds());
}

QString MetricsFile::flush()
{
    std::unique_lock lock(mutex_);
    written_.wait(lock, [this] { return !hasPending_ && !writing_; });
    return lastFailure_;
}

void MetricsFile::writeLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return hasPending_ || stopping_; });
        // Reached with nothing pending only when stopping, so a text handed over before
        // destruction is still written.
        if (!hasPending_)
            return;
        const std::string text = std::move(pending_);
        hasPending_ = false;
        // Set under the same lock that clears hasPending_, so flush() cannot return between taking
        // the text and writing it.
        writing_ = true;
        lock.unlock();
        const QString failure = writeWhole(path_, text);
        lock.lock();
        writing_ = false;
        const bool firstFailure = !failure.isEmpty() && lastFailure_.isEmpty();
        // A success stores an empty string, clearing the earlier failure.
        lastFailure_ = failure;
        written_.notify_all();
        // When stopping, the destructor reports it after the join instead.
        if (firstFailure && !stopping_) {
            // Said from the thread that says everything else.
            QMetaObject::invokeMethod(
                this, [this, failure] { tellFailure(failure); }, Qt::QueuedConnection);
        }
    }
}

void MetricsFile::tellFailure(const QString &reason)
{
    if (std::exchange(told_, true))
        return;
    qWarning("tessaline: cannot write the metrics file %s: %s; the run goes on, and each "
             "rewrite tries again",
             qPrintable(oneLine(path_)),
             qPrintable(oneLine(reason)));
}
