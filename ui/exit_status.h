#pragma once

// The program's exit statuses besides 0, the same for the window and a headless run, each
// listed in --help, docs/headless.md and the man page.
namespace ExitStatus {
inline constexpr int FailedCalls = 1; // a headless run had more failed calls than it allows
inline constexpr int Usage = 2;       // the command line, or a value on it, was not understood
// The program could not start or could not go on: no display for the window, a one-copy lock
// that cannot be made; for a headless run also another copy, a CTI service that failed to open
// or log in, or stopped, standard output or error that could not be written whole, and a JUnit
// report that could not be written whole at the end. (The window says those in a message box,
// and ends with 0 once it is closed.)
inline constexpr int CouldNotRun = 3;
} // namespace ExitStatus
