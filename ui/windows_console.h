#pragma once

// A Windows GUI program starts with no console, even from a Command Prompt, so what it prints
// goes nowhere. When its command line asks for console work (--help, --version, --headless, or
// any other long option, which is refused there), this gives it the console it was started
// from. A standard stream that is already redirected (to a file or a pipe) keeps its target.
// Started from no console (the Start menu, Explorer), it does nothing. Called first thing in
// main, before anything is printed. Windows only.
void useStartingConsole(int argc, char *argv[]);
