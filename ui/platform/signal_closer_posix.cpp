#include "signal_closer.h"

#include <QSocketNotifier>

#include <csignal>
#include <thread>
#include <utility>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void writeToPipe(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[0], &byte, 1);
}

void install(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// A hang-up that was ignored when the program started (nohup) stays ignored.
void installUnlessIgnored(int signal, void (*handler)(int))
{
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    install(signal, handler);
}

} // namespace

// The handlers write to one end of a socket pair; the UI thread reads the other.
class SignalCloser::Handlers
{
public:
    explicit Handlers(SignalCloser &closer)
    {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
            return;
        auto *notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, &closer);
        QObject::connect(notifier, &QSocketNotifier::activated, &closer, [&closer] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(pipeFds[1], &byte, 1);
            closer.closeNow();
        });
        install(SIGTERM, writeToPipe);
        install(SIGINT, writeToPipe);
        // A closed terminal or ssh session ends the run as a logout does.
        installUnlessIgnored(SIGHUP, writeToPipe);
    }

    ~Handlers()
    {
        // The close has run and the program is on its way out with its status: a signal now (a
        // Ctrl+C pressed twice) would only take that status away, and the summary with it.
        install(SIGTERM, SIG_IGN);
        install(SIGINT, SIG_IGN);
        install(SIGHUP, SIG_IGN);
        if (pipeFds[0] >= 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            pipeFds[0] = pipeFds[1] = -1;
        }
    }

    Handlers(const Handlers &) = delete;
    Handlers &operator=(const Handlers &) = delete;
};

SignalCloser::SignalCloser(Target &target)
    : target_(target)
    , handlers_(std::make_unique<Handlers>(*this))
{
}

SignalCloser::~SignalCloser() = default;

void keepRunningOnFailedWrites()
{
    // A reader that goes away (of a pipe on stderr, of a FIFO) raises SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    // A file that may grow no further (`ulimit -f`) raises SIGXFSZ; the call log keeps its row
    // as it does on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
}

void runDetachedWithoutSignals(std::function<void()> work)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(std::move(work)).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
