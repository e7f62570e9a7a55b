#include "command_line.h"
#include "console.h"
#include "cti_logging.h"
#include "display_start.h"
#include "environment_settings.h"
#include "headless_run.h"
#include "main_window.h"
#include "signal_closer.h"
#include "single_instance.h"
#include "stream_writer.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

namespace {

// The one-copy lock, for either front end. Empty when the lock cannot be made, which is said.
std::optional<bool> anotherCopyRunning(SingleInstance &instance)
{
    const SingleInstance::Outcome lock = instance.tryAcquire();
    if (lock == SingleInstance::Outcome::Failed) {
        useStartingConsole();
        std::fprintf(stderr,
                     "tessaline: cannot make the one-copy lock %s: %s\n",
                     qPrintable(oneLine(instance.path())),
                     qPrintable(oneLine(instance.failure())));
        return std::nullopt;
    }
    return lock == SingleInstance::Outcome::AnotherCopyRuns;
}

// Qt Core alone: no display is opened and no platform plugin is loaded.
int runHeadless(CommandLine &commandLine)
{
    // Its lines, its live status and its Ctrl+C belong to the console that started it.
    useStartingConsole();
    QCoreApplication app(commandLine.qtArgc(), commandLine.qtArgv());
    QCoreApplication::setApplicationName(QStringLiteral("tessaline"));
    // Its lines and messages never wait for a reader.
    StreamWriter::takeStandardStreams();
    const HeadlessOptions &options = commandLine.headlessOptions();
    if (const auto status = HeadlessRun::refuse(options))
        return *status;

    SingleInstance instance(options.instance);
    const std::optional<bool> another = anotherCopyRunning(instance);
    if (!another)
        return ExitStatus::CouldNotRun;

    HeadlessRun run(options, serviceFromEnvironment());
    // The files at those paths are another copy's.
    if (!*another) {
        run.host().setCallLog(callLogFromEnvironment());
        run.host().setMetrics(metricsFromSettings(commandLine.metrics(), options.instance));
    }
    SignalCloser closer(run);
    return run.exec(*another);
}

int runWindow(CommandLine &commandLine)
{
    std::optional<DisplayStart> start(std::in_place, commandLine.platform(), commandLine.display());
    QApplication app(commandLine.qtArgc(), commandLine.qtArgv());
    start.reset();
    if (const auto status = refuseLeftoverArguments(QCoreApplication::arguments()))
        return *status;
    QApplication::setApplicationName(QStringLiteral("tessaline"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.tessaline.Tessaline"));

    SingleInstance instance;
    const std::optional<bool> another = anotherCopyRunning(instance);
    if (!another)
        return ExitStatus::CouldNotRun;

    MainWindow window(serviceFromEnvironment());
    if (!*another) {
        window.setCallLog(callLogFromEnvironment());
        window.setMetrics(metricsFromSettings(commandLine.metrics(), {}));
    }
    // Before the load: a signal must also end a copy whose load shows a message.
    SignalCloser closer(window);
    // A window that was never shown does not end the event loop when it closes.
    if (!window.Load(*another) || closer.quitRequested())
        return 0;
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything is written: a write that fails must not end the program.
    keepRunningOnFailedWrites();
    // Where a build's console comes in: whatever is printed from here on (--help, --version,
    // refusals, a headless run's lines) must reach the console that started the program.
    CommandLine commandLine(argc, argv);
    if (const auto status = commandLine.exitStatus())
        return *status;
    return commandLine.headless() ? runHeadless(commandLine) : runWindow(commandLine);
}
