#pragma once

// A locale whose decimal separator is a comma (scripts/setup.sh generates it on Linux). Windows
// names its locales its own way, and there the C++ library has no named locales but "C": the C
// runtime's is the one.
#ifdef _WIN32
inline constexpr char kCommaLocale[] = "German_Germany.1252";
#else
inline constexpr char kCommaLocale[] = "de_DE.UTF-8";
#endif
