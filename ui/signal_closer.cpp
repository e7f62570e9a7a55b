#include "signal_closer.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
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

#endif

} // namespace

SignalCloser::SignalCloser(Target &target)
    : target_(target)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::onSignal);
    install(SIGTERM, writeToPipe);
    install(SIGINT, writeToPipe);
    // A closed terminal or ssh session ends the run as a logout does.
    installUnlessIgnored(SIGHUP, writeToPipe);
#endif
}

SignalCloser::~SignalCloser()
{
#ifdef Q_OS_UNIX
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
#endif
}

void SignalCloser::onSignal()
{
#ifdef Q_OS_UNIX
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(pipeFds[1], &byte, 1);
#endif
    closeNow();
}

void SignalCloser::closeNow()
{
    quitRequested_ = true;
    // A second signal while the close sequence runs begins nothing again: the hang-up and the
    // logout it is waiting on are not cut short.
    target_.closeOnSignal();
    // Ends the main loop when it runs, and every nested loop with it. Before it runs this does
    // nothing, and main sees quitRequested() instead: exit() would do no better, as exec()
    // clears it, and it would end every later nested loop at once.
    QCoreApplication::quit();
}
