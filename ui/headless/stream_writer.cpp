/*
 * Moves writes to the standard streams off the calling thread. write() queues a chunk on a
 * Channel, whose thread takes chunks in order and writes each to its writer's descriptor. Text
 * that is refused, fails or outlasts drain() is counted by noteLoss() under the channel's mutex,
 * and the sentence that may return goes to tell() after the mutex is released.
 * takeStandardStreams() has to run before a loss on standard output can be reported.
 */
#include "stream_writer.h"
#include "console.h"
#include "cti_logging.h"
#include "signal_closer.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

class StreamWriter::Channel
{
public:
    // Starts the thread, which lives as long as the process.
    Channel();

    struct Chunk
    {
        // Two writers can share a channel, so each chunk carries the one whose descriptor and loss
        // count it concerns.
        StreamWriter *writer;
        std::string text;
        bool redraw;
    };

    void run();

    // Guards the queue, its byte count and `busy`, and also lostWrites_ and tellLossTo_ of every
    // writer on this channel.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Chunk> queue;
    std::size_t queuedBytes = 0;
    // A chunk leaves the queue before it is written, so an empty queue alone does not mean that
    // the thread is idle.
    bool busy = false;
};

namespace {

// What may wait for a stream: a night's call lines take a few hundred bytes each, so this holds
// thousands of them, and at worst a few dozen lines of a 20 000-digit number.
constexpr std::size_t kBound = std::size_t{1} << 20;
// A redraw of the status line is left out once this much waits: the stream is not keeping up.
constexpr std::size_t kRedrawBound = std::size_t{64} << 10;

void toStandardError(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    StreamWriter::standardError().write(
        oneLine(qFormatLogMessage(type, context, text)).toStdString() + '\n');
}

} // namespace

StreamWriter::Channel::Channel()
{
    // Started in the body, when the mutex, conditions and queue that run() uses are already
    // constructed.
    runDetachedWithoutSignals([this] { run(); });
}

void StreamWriter::Channel::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return !queue.empty(); });
        Chunk chunk = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= chunk.text.size();
        busy = true;
        // The write may block for long; holding the mutex through it would block write() callers
        // too.
        lock.unlock();
        std::string error;
        const bool written = writeConsoleText(chunk.writer->fd_, chunk.text, &error);
        lock.lock();
        busy = false;
        std::string sentence;
        if (!written && !chunk.redraw)
            sentence = chunk.writer->noteLoss("tessaline: cannot write to " + chunk.writer->name_
                                              + " (" + error + "): what goes there is lost");
        // Comes after noteLoss() under the same lock, so a drain() that wakes here already sees a
        // failed last write.
        if (queue.empty())
            idle.notify_all();
        if (!sentence.empty()) {
            // tell() takes this same mutex, which is not recursive.
            lock.unlock();
            chunk.writer->tell(sentence);
            lock.lock();
        }
    }
}

StreamWriter &StreamWriter::standardOutput()
{
    // Never deleted, because the detached thread may still be using the writer and its channel
    // while the process exits.
    static auto *writer = new StreamWriter(descriptorOf(stdout), "standard output", *new Channel);
    return *writer;
}

StreamWriter &StreamWriter::standardError()
{
    static auto *writer = new StreamWriter(descriptorOf(stderr),
                                           "standard error",
                                           sameFile(descriptorOf(stdout), descriptorOf(stderr))
                                               ? standardOutput().channel_
                                               : *new Channel);
    return *writer;
}

void StreamWriter::takeStandardStreams()
{
    qInstallMessageHandler(&toStandardError);
    StreamWriter &out = standardOutput();
    StreamWriter &err = standardError();
    // The output's thread may already be running, and tell() reads the pointer under this lock.
    const std::lock_guard lock(out.channel_.mutex);
    // Standard error's own pointer stays null, so a loss there is counted without a message that
    // would have to go to the same stream.
    out.tellLossTo_ = &err;
}

StreamWriter::StreamWriter(int fd, std::string name, Channel &channel)
    : fd_(fd)
    , name_(std::move(name))
    , channel_(channel)
{
}

void StreamWriter::write(std::string text, bool redraw)
{
    Channel &c = channel_;
    std::string sentence;
    {
        const std::lock_guard lock(c.mutex);
        if (redraw && c.queuedBytes >= kRedrawBound)
            return;
        // Text is taken whole or not at all: with 1,048,000 bytes waiting, 1,000 more would pass
        // the 1,048,576 limit and are refused, while 500 still fit.
        if (c.queuedBytes + text.size() > kBound) {
            if (!redraw)
                sentence = noteLoss("tessaline: " + name_
                                    + " has not been read for a while: what does not fit in "
                                      "what waits for it is lost");
        } else {
            c.queuedBytes += text.size();
            c.queue.push_back({this, std::move(text), redraw});
        }
    }
    c.wake.notify_one();
    tell(sentence);
}

bool StreamWriter::drain(int ms)
{
    Channel &c = channel_;
    // Collected under the lock and told after it: telling may queue text on this very channel.
    std::vector<std::pair<StreamWriter *, std::string>> sentences;
    bool whole = false;
    {
        std::unique_lock lock(c.mutex);
        if (!c.idle.wait_for(
                lock, std::chrono::milliseconds(ms), [&c] { return c.queue.empty() && !c.busy; })) {
            // Every writer on the thread loses what it still had waiting.
            for (const Channel::Chunk &chunk : c.queue) {
                if (!chunk.redraw)
                    sentences.emplace_back(
                        chunk.writer,
                        chunk.writer->noteLoss("tessaline: " + chunk.writer->name_
                                               + " was not read to the end: what still waited "
                                                 "for it is lost"));
            }
            c.queue.clear();
            c.queuedBytes = 0;
        }
        // Asks about this writer alone, though the loop above may have counted losses for the
        // other one on the channel.
        whole = lostWrites_ == 0;
    }
    for (const auto &[writer, sentence] : sentences)
        writer->tell(sentence);
    return whole;
}

bool StreamWriter::lost() const
{
    const std::lock_guard lock(channel_.mutex);
    return lostWrites_ > 0;
}

std::string StreamWriter::noteLoss(const std::string &why)
{
    // The count before the increment decides: 0 gives the sentence, 1 or more gives an empty
    // string, which tell() ignores.
    return lostWrites_++ == 0 ? why : std::string();
}

void StreamWriter::tell(const std::string &sentence)
{
    if (sentence.empty())
        return;
    StreamWriter *to = nullptr;
    {
        // Only the pointer is read under the lock; the write below locks the target's channel,
        // which may be this one.
        const std::lock_guard lock(channel_.mutex);
        to = tellLossTo_;
    }
    if (to)
        to->write(sentence + '\n');
}
