// libFuzzer target for reading durations. Under ASan and UBSan any overflow or invalid
// conversion aborts; the checks below hold for every text.
#include "read_number.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const double value = ReadNumber(text);
    const std::int32_t ms = DurationToMs(text);

    if (std::isnan(value))
        std::abort();
    // 'x' never continues a number, wherever the text stops.
    if (ReadNumber(text + "x") != value)
        std::abort();
    // Blanks, tabs and line feeds are skipped wherever they stand.
    std::string spaced;
    for (char c : text) {
        spaced += c;
        spaced += " \t\n"[static_cast<unsigned char>(c) % 3];
    }
    if (ReadNumber(spaced) != value)
        std::abort();
    // Saturation keeps the sign and the order of magnitude.
    if ((value > 0 && ms < 0) || (value < 0 && ms > 0))
        std::abort();
    if (std::abs(value) < 1e6 && std::abs(ms - value * 1000) > 0.5)
        std::abort();
    return 0;
}
