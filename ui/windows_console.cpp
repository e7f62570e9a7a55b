#include "windows_console.h"

#include <cstdio>
#include <utility>

#include <windows.h>

namespace {

bool isRedirected(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void useStartingConsole()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    // Looked at before the attach, which may fill in the standard handles itself.
    const bool input = isRedirected(STD_INPUT_HANDLE);
    const bool output = isRedirected(STD_OUTPUT_HANDLE);
    const bool error = isRedirected(STD_ERROR_HANDLE);
    // Attached even with every stream redirected: a console run ends on the console's Ctrl+C.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C runtime set its streams up at start, when there was no console to write to.
    if (!input)
        static_cast<void>(std::freopen("CONIN$", "r", stdin));
    if (!output)
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!error)
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
}
