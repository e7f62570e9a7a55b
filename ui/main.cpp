#include "ui/command_line.h"
#include "ui/environment_settings.h"
#include "ui/main_window.h"
#include "ui/signal_closer.h"
#include "ui/single_instance.h"
#ifdef _WIN32
#include "ui/windows_closer.h"
#include "ui/windows_console.h"
#endif

#include <QApplication>

int main(int argc, char *argv[])
{
#ifdef _WIN32
    useStartingConsole(argc, argv);
#endif
    if (const auto status = answerInfoRequest(argc, argv))
        return *status;
    QApplication app(argc, argv);
    if (const auto status = refuseLeftoverArguments(QCoreApplication::arguments()))
        return *status;
    QApplication::setApplicationName(QStringLiteral("tessaline"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tessaline.Tessaline"));

    SingleInstance instance;
    const bool anotherCopyRunning = !instance.tryAcquire();

    MainWindow window(serviceFromEnvironment());
    if (!anotherCopyRunning)
        window.setCallLog(callLogFromEnvironment());
    // Before the load: a signal must also end a copy whose load shows a message.
    SignalCloser closer(window);
#ifdef _WIN32
    WindowsCloser windowsCloser(closer);
#endif
    // A window that was never shown does not end the event loop when it closes.
    if (!window.Load(anotherCopyRunning) || closer.quitRequested())
        return 0;
    window.show();
    return QApplication::exec();
}
