#pragma once

#include <cstddef>
#include <string>

// One standard stream, written on a thread of its own. The UI thread hands its text over and
// goes on at once: a stream that nobody reads for a while (a pipe whose reader is busy, a
// terminal stopped with Ctrl+S) never holds up a dial, a hang-up or the close that a signal
// asks for. What waits is bounded. Text that does not fit, that the stream refuses (a full
// disk, a file size limit, a reader gone) or that is still waiting when the program has to end
// is lost, and the first loss is said, once, on standard error.
//
// There are two, made on first use and kept to the end of the process: a write still blocked
// then stays blocked on its thread, never in the way of the exit.
class StreamWriter
{
public:
    // Standard output and standard error (a Windows build takes them once it has its console).
    // When both are the same file (one terminal) they share one thread, so that what is written
    // to them keeps its order there.
    static StreamWriter &standardOutput();
    static StreamWriter &standardError();
    // From here on Qt's messages (the services' warnings, the call log's) go to standard error
    // through its writer, each on one line, and a loss on standard output is said there.
    static void takeStandardStreams();

    const std::string &name() const { return name_; }

    // Queues text. `redraw`: text that the next redraw makes good (the live status line): left
    // out while much else waits, and never counted as lost.
    void write(std::string text, bool redraw = false);
    // Waits up to `ms` for everything queued on the thread to be written. What is still waiting
    // then is lost. True when nothing of this stream was lost, ever.
    bool drain(int ms);
    // Whether anything meant for this stream was not written.
    bool lost() const;

private:
    // The thread that writes, in order, for one or both streams.
    class Channel;

    StreamWriter(int fd, std::string name, Channel &channel);

    // Counts a loss, with the channel's lock held; answers the sentence to say when it is the
    // first, for the caller to say once the lock is let go.
    std::string noteLoss(const std::string &why);
    void tell(const std::string &sentence);

    const int fd_;
    const std::string name_;
    Channel &channel_;
    std::size_t lostWrites_ = 0; // under the channel's lock
    StreamWriter *tellLossTo_ = nullptr;
};
