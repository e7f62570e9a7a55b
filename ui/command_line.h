#pragma once

#include <QStringList>

#include <optional>

// The program takes no arguments of its own beyond --help and --version: its settings are
// TESSALINE_* environment variables. Both functions return the exit status when the program
// must end at once, and nothing when it goes on to its window.

// Answers --help and --version. Runs before QApplication exists, so that both work without a
// display.
std::optional<int> answerInfoRequest(int argc, char *argv[]);

// Refuses whatever QApplication left of the command line once it took its own options
// (-platform, -display, -style, ...). The first entry is the program's name.
std::optional<int> refuseLeftoverArguments(const QStringList &arguments);
