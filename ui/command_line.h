#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The program's exit statuses besides 0, each listed in the man page.
namespace ExitStatus {
inline constexpr int Usage = 2;     // the command line was not understood
inline constexpr int NoDisplay = 3; // no display could be opened for the window
inline constexpr int NoLock = 4;    // the one-copy lock could not be made
} // namespace ExitStatus

// The program takes no arguments of its own beyond --help and --version: its settings are
// TESSALINE_* environment variables. Qt's own options (-platform, -display, -style, ...) go to
// Qt. All of it is decided before any display is opened, so that a mistake is told apart from
// a missing display.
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

private:
    // Says why, with the usage, on stderr.
    void refuse(const char *before, std::string_view argument, const char *after);

    std::optional<int> exitStatus_;
    std::vector<std::string> qtArguments_;
    std::vector<char *> qtArgv_;
    int qtArgc_ = 0;
    QString platform_;
    QString display_;
};

// Refuses whatever QApplication left of the command line once it took its own options: an
// option that only some platforms take (-display under another platform than X11, say). The
// first entry is the program's name.
std::optional<int> refuseLeftoverArguments(const QStringList &arguments);
