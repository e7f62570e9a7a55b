#pragma once

#include "exit_status.h"
#include "headless_options.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The window takes no arguments of its own beyond --help, --version and --metrics: its settings are
// TESSALINE_* environment variables, and Qt's own options (-platform, -display, -style, ...) go
// to Qt. --headless runs without a display, on options of its own and no Qt options. All of it
// is decided before any display is opened, so that a mistake is told apart from a missing
// display.
class CommandLine
{
public:
    CommandLine(int argc, char *argv[]);

    // Set when the program must end at once: --help and --version answered (0), or an
    // argument refused with the usage on stderr (ExitStatus::Usage).
    std::optional<int> exitStatus() const { return exitStatus_; }

    // The arguments for QApplication, Qt's -option=value forms given as Qt reads them (the
    // option, then its value). They live as long as this object.
    int &qtArgc() { return qtArgc_; }
    char **qtArgv() { return qtArgv_.data(); }

    // What the command line names for Qt's platform and X display; empty when nothing.
    QString platform() const { return platform_; }
    QString display() const { return display_; }

    // A run without a display, on these options.
    bool headless() const { return headless_; }
    const HeadlessOptions &headlessOptions() const { return headlessOptions_; }
    // --metrics FILE, for either front end; empty when not given.
    const QString &metrics() const { return metrics_; }

private:
    void readQtOptions(int argc, char *argv[]);
    void readHeadlessOptions(int argc, char *argv[]);
    // Says why, in these pieces, with the usage, on stderr.
    void refuse(std::initializer_list<std::string_view> why);

    std::optional<int> exitStatus_;
    bool headless_ = false;
    HeadlessOptions headlessOptions_;
    std::vector<std::string> qtArguments_;
    std::vector<char *> qtArgv_;
    int qtArgc_ = 0;
    QString platform_;
    QString display_;
    QString metrics_;
};

// Refuses whatever QApplication left of the command line once it took its own options: an
// option that only some platforms take (-display under another platform than X11, say). The
// first entry is the program's name.
std::optional<int> refuseLeftoverArguments(const QStringList &arguments);
