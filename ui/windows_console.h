#pragma once

// A Windows GUI program starts with no console, even from a Command Prompt, so what it prints
// goes nowhere. Called just before the program prints what a console run asks for (the answer
// to --help or --version, a refused command line, a headless run), this gives it the console it
// was started from; a windowed run never calls it, and stays apart from that console: a Ctrl+C
// typed there later, for the shell, must not close it. A standard stream that is already
// redirected (to a file or a pipe) keeps its target. Started from no console (the Start menu,
// Explorer), it does nothing. Only the first call does anything. Windows only.
void useStartingConsole();
