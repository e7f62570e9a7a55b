#pragma once

#include <cstdio>
#include <string_view>

// Writes UTF-8 text to a standard stream. On a Windows console it goes in as UTF-16: the C
// runtime would hand the console its bytes to read in the console's code page (Wine's writes
// them one at a time), and a character outside ASCII would come out as two. Anything else (a
// file, a pipe, a terminal on Linux) gets the bytes as they are.
void writeConsoleText(std::FILE *stream, std::string_view text);
