#pragma once

#include <cstdint>
#include <string_view>

// The leading number of a text, read the same way whatever the user's locale: blanks,
// tabs and line feeds are skipped wherever they stand, '&H'/'&O' read hexadecimal and
// octal integers, reading stops at the first character that cannot continue the number,
// and a text with no leading number gives 0.
double ReadNumber(std::string_view text);
// Seconds to whole milliseconds, rounding half to even. Saturates to the 32-bit range, so
// a huge duration becomes the longest interval the timer can hold.
std::int32_t DurationToMs(std::string_view text);
