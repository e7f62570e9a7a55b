/*
 * Writes straight to the descriptor, past the stdio buffer: what was printed to the same stream
 * earlier comes out later unless it is flushed first.
 */
#include "console.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

void useStartingConsole() {}

int descriptorOf(std::FILE *stream)
{
    return fileno(stream);
}

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool sameFile(int a, int b)
{
    struct stat first = {};
    struct stat second = {};
    // A descriptor that fstat() refuses, such as a closed one, matches nothing, not even itself.
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

bool writeConsoleText(int fd, std::string_view text, std::string *error)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written < 0 ? std::generic_category().message(errno) : "nothing written";
            return false;
        }
        // A write may take only part: 4 of 10 bytes taken leaves 6 for the next round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}
