#pragma once

#include <QString>

// Watches the start of QApplication on the display, for as long as it lives. Qt aborts when no
// display can be opened, with a message that blames the installation; instead the program says
// plainly that it needs a display, and ends with ExitStatus::CouldNotRun. What Qt says while it
// starts is kept back until the start has gone well, then passed on as it was.
class DisplayStart
{
public:
    // `platform` and `display` are what the command line named for Qt, empty when nothing.
    DisplayStart(const QString &platform, const QString &display);
    ~DisplayStart();
    DisplayStart(const DisplayStart &) = delete;
    DisplayStart &operator=(const DisplayStart &) = delete;
};
