#include "signal_closer.h"

#include <QCoreApplication>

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
