#include "console_text.h"

#ifdef _WIN32
#include <io.h>
#include <string>
#include <windows.h>
#endif

void writeConsoleText(std::FILE *stream, std::string_view text)
{
#ifdef _WIN32
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) && !text.empty()) {
        const int size = static_cast<int>(text.size());
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size);
        // What the stream holds goes first, so that the order stays.
        std::fflush(stream);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(length), &written, nullptr);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
}
