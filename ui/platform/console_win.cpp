/*
 * Joins the parent's console and writes through the Win32 handles behind the C runtime's
 * descriptors. For a stream that starts without a target, useStartingConsole() has to run first,
 * as its freopen() is what points that stream at the console. Output here passes by the stdio
 * buffers, so text still held in them comes out later.
 */
#include "console.h"

#include <system_error>
#include <utility>

#include <io.h>
#include <windows.h>

namespace {

// GetStdHandle() gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
// fails; both count as not redirected.
bool isRedirected(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

void useStartingConsole()
{
    // The flag is set before the attach is tried, so an attach that fails is not tried again.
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

int descriptorOf(std::FILE *stream)
{
    return _fileno(stream);
}

bool isTerminal(int fd)
{
    return _isatty(fd) != 0;
}

bool sameFile(int a, int b)
{
    const HANDLE first = handleOf(a);
    const HANDLE second = handleOf(b);
    DWORD mode = 0;
    // GetConsoleMode() succeeds only on a console handle, and a process has at most one console,
    // so two successes settle it without comparing files.
    if (GetConsoleMode(first, &mode) && GetConsoleMode(second, &mode))
        return true;
    BY_HANDLE_FILE_INFORMATION one = {};
    BY_HANDLE_FILE_INFORMATION other = {};
    return GetFileInformationByHandle(first, &one) && GetFileInformationByHandle(second, &other)
           && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber
           && one.nFileIndexHigh == other.nFileIndexHigh
           && one.nFileIndexLow == other.nFileIndexLow;
}

bool writeConsoleText(int fd, std::string_view text, std::string *error)
{
    const HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "not open";
        return false;
    }
    // MultiByteToWideChar() treats a length of zero as an error, so empty text has to succeed
    // before it.
    if (text.empty())
        return true;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const int size = static_cast<int>(text.size());
        // UTF-16 never takes more units than UTF-8 takes bytes: a two-byte letter becomes one
        // unit, a four-byte character two. The byte count is therefore room enough.
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size);
        DWORD written = 0;
        if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written, nullptr))
            return true;
    } else {
        while (!text.empty()) {
            DWORD written = 0;
            // Leaving the loop here keeps text non-empty, which is how the check below tells a
            // failure from a finished write.
            if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
                break;
            text.remove_prefix(written);
        }
        if (text.empty())
            return true;
    }
    *error = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
}
