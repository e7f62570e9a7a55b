#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The standard streams, and the terminal or console they may be written to.

// A Windows GUI program starts with no console, even from a Command Prompt, so what it prints
// goes nowhere. Called just before the program prints what a console run asks for (the answer
// to --help or --version, a refused command line, a headless run), this gives it the console it
// was started from; a windowed run never calls it, and stays apart from that console: a Ctrl+C
// typed there later, for the shell, must not close it. A standard stream that is already
// redirected (to a file or a pipe) keeps its target. Started from no console (the Start menu,
// Explorer), it does nothing. Only the first call does anything. Elsewhere a program has the
// terminal it was started from all along, and this does nothing.
void useStartingConsole();

// The C runtime's file descriptor of a standard stream.
int descriptorOf(std::FILE *stream);

// Whether a descriptor writes to a terminal (on Windows, a character device: a console).
bool isTerminal(int fd);

// Whether two descriptors write to the same file: a terminal, say, or a console, that both
// streams share.
bool sameFile(int a, int b);

// Writes UTF-8 text, whole, to a standard stream's file descriptor, waiting as long as the
// stream makes it wait. On a Windows console it goes in as UTF-16: the C runtime would hand the
// console its bytes to read in the console's code page (Wine's writes them one at a time), and a
// character outside ASCII would come out as two. Anything else (a file, a pipe, a terminal on
// Linux) gets the bytes as they are. False, with *error saying why, when the stream refused.
bool writeConsoleText(int fd, std::string_view text, std::string *error);
