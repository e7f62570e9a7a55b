#include "display_start.h"
#include "cti_logging.h"
#include "exit_status.h"

#include <QMutex>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct HeldMessage
{
    QtMsgType type;
    const char *file; // Qt's own literals, which outlive the start
    int line;
    const char *function;
    const char *category;
    QString text;
};

QMutex mutex; // Qt's threads (the X11 event reader) may log while it starts
QtMessageHandler previous = nullptr;
std::vector<HeldMessage> held;
std::string noDisplay;

// One line that says what is needed, one that says what to do.
QString noDisplayMessage(const QString &platform, const QString &display)
{
    const QString named
        = !display.isEmpty()
              ? display
              : qEnvironmentVariable("DISPLAY", qEnvironmentVariable("WAYLAND_DISPLAY"));
    QString which;
    if (!platform.isEmpty())
        which = QStringLiteral("Qt's platform '%1' could not be started").arg(platform);
    else if (!named.isEmpty())
        which = QStringLiteral("cannot open display '%1'").arg(named);
    else
        which = QStringLiteral("DISPLAY is not set");
    return QStringLiteral("tessaline: the window needs a display, and none could be opened (%1)\n"
                          "tessaline: run it in a graphical session, or on a virtual X server: "
                          "xvfb-run tessaline\n")
        .arg(oneLine(which));
}

void hold(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QMutexLocker lock(&mutex);
    if (type != QtFatalMsg) {
        held.push_back(
            {type, context.file, context.line, context.function, context.category, text});
        return;
    }
    // Only the platform's start can fail this way while QApplication starts: nothing is open
    // yet, nothing is lost by ending here.
    std::fputs(noDisplay.c_str(), stderr);
    std::_Exit(ExitStatus::CouldNotRun);
}

} // namespace

DisplayStart::DisplayStart(const QString &platform, const QString &display)
{
    const QMutexLocker lock(&mutex);
    noDisplay = noDisplayMessage(platform, display).toLocal8Bit().toStdString();
    previous = qInstallMessageHandler(hold);
}

DisplayStart::~DisplayStart()
{
    std::vector<HeldMessage> messages;
    {
        const QMutexLocker lock(&mutex);
        qInstallMessageHandler(previous);
        messages.swap(held);
    }
    for (const HeldMessage &m : messages) {
        const QMessageLogContext context(m.file, m.line, m.function, m.category);
        qt_message_output(m.type, context, m.text);
    }
}
