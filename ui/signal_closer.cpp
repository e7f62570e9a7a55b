#include "ui/signal_closer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void WriteToPipe(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[0], &byte, 1);
}

void Install(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

SignalCloser::SignalCloser(QWidget &window)
    : window_(window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::OnSignal);
    Install(SIGTERM, WriteToPipe);
    Install(SIGINT, WriteToPipe);
}

SignalCloser::~SignalCloser()
{
    Install(SIGTERM, SIG_DFL);
    Install(SIGINT, SIG_DFL);
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
    }
}

void SignalCloser::OnSignal()
{
    char byte;
    [[maybe_unused]] const ssize_t got = ::read(pipeFds[1], &byte, 1);
    window_.close();
    // A message box may hold a nested event loop, or the window may never have been shown:
    // either way the program must end now, not when someone clicks OK.
    QCoreApplication::quit();
}
