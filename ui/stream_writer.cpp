/*
 * Queues text for the standard streams, so that a caller does not wait for a slow reader.
 * StreamWriter::write() puts a chunk in its Channel, whose one thread takes the chunks in order
 * and hands them to writeConsoleText(). Writers can share a channel, and with it one queue, one
 * bound and one mutex, which also guards their loss counts and handlers. noteLoss() counts what
 * did not fit or could not be written, and tell() passes on a writer's first loss once the mutex
 * is free. The two standard writers are never destroyed, so drain() has to be called before the
 * process ends.
 */
#include "stream_writer.h"
#include "console_text.h"
#include "cti_logging.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#endif

// A queue and the thread that empties it, held through a shared_ptr: it lives until the last
// writer on it is gone.
class StreamWriter::Channel
{
public:
    explicit Channel(std::size_t maxBytes);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    struct Chunk
    {
        // Not owned: a writer has to outlive its chunks, so its destructor drains the channel
        // first.
        StreamWriter *writer;
        std::string text;
        bool redraw;
    };

    void run();

    const std::size_t bound;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Chunk> queue;
    // Counts the queue alone; the chunk being written has already been taken off.
    std::size_t queuedBytes = 0;
    // True while a chunk is out of the queue but still being written, so an empty queue alone does
    // not mean that all is out.
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};

namespace {

// What may wait for a stream: a night's call lines take a few hundred bytes each, so this holds
// thousands of them, and at worst a few dozen lines of a 20 000-digit number.
constexpr std::size_t kBound = std::size_t{1} << 20;
// A redraw of the status line is left out once this much waits: the stream is not keeping up.
constexpr std::size_t kRedrawBound = std::size_t{64} << 10;

// Qt may call this from any thread; write() takes the lock itself.
void toStandardError(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    StreamWriter::standardError().write(
        oneLine(qFormatLogMessage(type, context, text)).toStdString() + '\n');
}

int descriptorOf(std::FILE *stream)
{
#ifdef _WIN32
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

// Whether two descriptors write to the same file: a terminal, say, or a console, that both
// streams share.
bool sameFile(int a, int b)
{
#ifdef _WIN32
    const auto first = reinterpret_cast<HANDLE>(_get_osfhandle(a));
    const auto second = reinterpret_cast<HANDLE>(_get_osfhandle(b));
    DWORD mode = 0;
    // GetConsoleMode() succeeds for console handles only, so two that pass count as one console
    // and their file information is not asked for.
    if (GetConsoleMode(first, &mode) && GetConsoleMode(second, &mode))
        return true;
    BY_HANDLE_FILE_INFORMATION one = {};
    BY_HANDLE_FILE_INFORMATION other = {};
    return GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &other)
           && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber
           && one.nFileIndexHigh == other.nFileIndexHigh
           && one.nFileIndexLow == other.nFileIndexLow;
#else
    struct stat first = {};
    struct stat second = {};
    // Device and inode together identify a file. A descriptor that fstat() refuses, such as a
    // closed one, counts as not shared.
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
#endif
}

} // namespace

StreamWriter::Channel::Channel(std::size_t maxBytes)
    : bound(maxBytes)
{
#ifndef _WIN32
    // The thread takes no signal: a SIGTERM goes to the UI thread, whose close it is.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so all signals are blocked just while it is
    // made, and then the caller's mask is put back.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread = std::thread(&Channel::run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#else
    thread = std::thread(&Channel::run, this);
#endif
}

// Stopping does not discard the queue: run() returns only once it is empty, so join() waits until
// each chunk left has been tried.
StreamWriter::Channel::~Channel()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

// Holds the mutex except while it writes or tells of a loss, so that callers can go on queueing
// during a slow write.
void StreamWriter::Channel::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        Chunk chunk = std::move(queue.front());
        queue.pop_front();
        queuedBytes -= chunk.text.size();
        busy = true;
        lock.unlock();
        std::string error;
        const bool written = writeConsoleText(chunk.writer->fd_, chunk.text, &error);
        lock.lock();
        busy = false;
        std::string sentence;
        // A redraw that fails is not counted as a loss.
        if (!written && !chunk.redraw)
            sentence = chunk.writer->noteLoss(1,
                                              "tessaline: cannot write to " + chunk.writer->name_
                                                  + " (" + error + "): what goes there is lost");
        if (queue.empty())
            idle.notify_all();
        if (!sentence.empty()) {
            lock.unlock();
            chunk.writer->tell(sentence);
            lock.lock();
        }
    }
}

StreamWriter &StreamWriter::standardOutput()
{
    static auto *writer = new StreamWriter(descriptorOf(stdout), "standard output", kBound);
    return *writer;
}

StreamWriter &StreamWriter::standardError()
{
    // On a shared terminal or file both streams use one queue, which keeps their lines in the
    // order they were written. Separate targets get a thread each, so one that is stuck does not
    // hold up the other.
    static auto *writer
        = sameFile(descriptorOf(stdout), descriptorOf(stderr))
              ? new StreamWriter(descriptorOf(stderr), "standard error", standardOutput())
              : new StreamWriter(descriptorOf(stderr), "standard error", kBound);
    return *writer;
}

// Losses on standard output are reported on standard error. Standard error gets no handler here,
// so its own losses are only counted.
void StreamWriter::takeStandardStreams()
{
    qInstallMessageHandler(&toStandardError);
    standardOutput().setLossHandler(
        [](const std::string &sentence) { standardError().write(sentence + '\n'); });
}

StreamWriter::StreamWriter(int fd, std::string name, std::size_t bound)
    : fd_(fd)
    , name_(std::move(name))
    , channel_(std::make_shared<Channel>(bound))
{
}

StreamWriter::StreamWriter(int fd, std::string name, StreamWriter &other)
    : fd_(fd)
    , name_(std::move(name))
    , channel_(other.channel_)
{
}

StreamWriter::~StreamWriter()
{
    // What waits is written first: the chunks point here.
    drain(-1);
}

void StreamWriter::setLossHandler(std::function<void(const std::string &)> handler)
{
    const std::lock_guard lock(channel_->mutex);
    lossHandler_ = std::move(handler);
}

// Returns once the text is queued or refused. With 1 048 500 bytes waiting, a text of 100 would
// make 1 048 600, over the 1 048 576 of kBound, and is refused whole; a refused redraw is not
// counted.
void StreamWriter::write(std::string text, bool redraw)
{
    Channel &c = *channel_;
    std::string sentence;
    {
        const std::lock_guard lock(c.mutex);
        if (redraw && c.queuedBytes >= kRedrawBound)
            return;
        if (c.queuedBytes + text.size() > c.bound) {
            if (!redraw)
                sentence = noteLoss(1,
                                    "tessaline: " + name_
                                        + " has not been read for a while: what does not fit in "
                                          "what waits for it is lost");
        } else {
            // The size is added before the move, which leaves text with no dependable size.
            c.queuedBytes += text.size();
            c.queue.push_back({this, std::move(text), redraw});
        }
    }
    c.wake.notify_one();
    tell(sentence);
}

// Waits until the queue is empty and no write is under way: without limit for a negative ms,
// otherwise for at most ms milliseconds, after which the queue is thrown away.
bool StreamWriter::drain(int ms)
{
    Channel &c = *channel_;
    std::vector<std::pair<StreamWriter *, std::string>> sentences;
    bool whole = false;
    {
        std::unique_lock lock(c.mutex);
        const auto done = [&c] {
            return c.queue.empty() && !c.busy;
        };
        if (ms < 0)
            c.idle.wait(lock, done);
        else if (!c.idle.wait_for(lock, std::chrono::milliseconds(ms), done)) {
            // Every writer on the thread loses what it still had waiting.
            std::vector<std::pair<StreamWriter *, std::size_t>> waiting;
            // Losses are counted per writer, redraws left out: two lines and a redraw for one
            // writer and a line for another give counts of 2 and 1.
            for (const Channel::Chunk &chunk : c.queue) {
                if (chunk.redraw)
                    continue;
                auto it = std::find_if(waiting.begin(), waiting.end(), [&](const auto &w) {
                    return w.first == chunk.writer;
                });
                if (it == waiting.end())
                    waiting.emplace_back(chunk.writer, 1);
                else
                    ++it->second;
            }
            c.queue.clear();
            c.queuedBytes = 0;
            for (const auto &[writer, count] : waiting)
                sentences.emplace_back(writer,
                                       writer->noteLoss(count,
                                                        "tessaline: " + writer->name_
                                                            + " was not read to the end: what "
                                                              "still waited for it is lost"));
        }
        // Covers this writer's whole life, not just this call: one earlier loss makes every later
        // drain() return false.
        whole = lostWrites_ == 0;
    }
    for (const auto &[writer, sentence] : sentences)
        writer->tell(sentence);
    return whole;
}

bool StreamWriter::lost() const
{
    const std::lock_guard lock(channel_->mutex);
    return lostWrites_ > 0;
}

// The caller holds the channel's mutex. Only the first loss gives back the sentence; later ones
// give an empty string, which tell() ignores.
std::string StreamWriter::noteLoss(std::size_t writes, const std::string &why)
{
    const bool first = lostWrites_ == 0;
    lostWrites_ += writes;
    return first && writes > 0 ? why : std::string();
}

// Call it without the mutex, which it takes itself. The handler is copied under the lock and run
// outside it, because it may write to a writer on this same channel and would otherwise deadlock.
// It can run on the channel's thread or on that of a caller of write() or drain().
void StreamWriter::tell(const std::string &sentence)
{
    if (sentence.empty())
        return;
    std::function<void(const std::string &)> handler;
    {
        const std::lock_guard lock(channel_->mutex);
        handler = lossHandler_;
    }
    if (handler)
        handler(sentence);
}
