/*
 * Writes the whole text by one of two builds of the same function, Windows or POSIX, dropping from
 * the front of the view whatever each byte write accepted until nothing is left.
 */
#include "console_text.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32

bool writeConsoleText(int fd, std::string_view text, std::string *error)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        *error = "not open";
        return false;
    }
    // MultiByteToWideChar fails on a zero length, so empty text succeeds here.
    if (text.empty())
        return true;
    DWORD mode = 0;
    // Succeeds only on a console handle; files and pipes take the byte loop.
    if (GetConsoleMode(handle, &mode)) {
        const int size = static_cast<int>(text.size());
        // UTF-16 never needs more units than UTF-8 has bytes: a two-byte "é" becomes one unit, a
        // four-byte character two.
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size);
        DWORD written = 0;
        if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written, nullptr))
            return true;
    } else {
        while (!text.empty()) {
            DWORD written = 0;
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

#else

bool writeConsoleText(int fd, std::string_view text, std::string *error)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        // A signal came before any byte was written: the same text is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin forever; errno has meaning only for a
        // negative result.
        if (written <= 0) {
            *error = written < 0 ? std::generic_category().message(errno) : "nothing written";
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

#endif
