#pragma once

#include <string>
#include <string_view>

// Writes UTF-8 text, whole, to a standard stream's file descriptor, waiting as long as the
// stream makes it wait. On a Windows console it goes in as UTF-16: the C runtime would hand the
// console its bytes to read in the console's code page (Wine's writes them one at a time), and a
// character outside ASCII would come out as two. Anything else (a file, a pipe, a terminal on
// Linux) gets the bytes as they are. False, with *error saying why, when the stream refused.
bool writeConsoleText(int fd, std::string_view text, std::string *error);
