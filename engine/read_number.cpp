#include "read_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

bool isSkipped(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// The text without the characters that are skipped wherever they stand.
std::string squeezed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!isSkipped(c))
            out.push_back(c);
    }
    return out;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

double readRadixInteger(std::string_view digits, int radix)
{
    double value = 0;
    for (char c : digits) {
        const int d = digitValue(c);
        if (d >= radix)
            break;
        value = value * radix + d;
    }
    return value;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of the longest prefix of s that has the shape [sign] digits [. digits] [E [sign]
// digits], with at least one digit in the mantissa; 0 if there is none.
std::size_t decimalPrefix(std::string_view s, std::size_t *exponentSignAt)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        const std::size_t signAt = j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j]))
                ++j;
            end = j;
            *exponentSignAt = signAt;
        }
    }
    return end;
}

} // namespace

double ReadNumber(std::string_view text)
{
    const std::string s = squeezed(text);
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return readRadixInteger(std::string_view(s).substr(2), 16);
        if (s[1] == 'O' || s[1] == 'o')
            return readRadixInteger(std::string_view(s).substr(2), 8);
        return 0;
    }

    std::size_t exponentSignAt = std::string::npos;
    const std::size_t length = decimalPrefix(s, &exponentSignAt);
    if (length == 0)
        return 0;
    // from_chars reads the C locale's format whatever the process locale, but takes no '+'.
    const std::size_t begin = s[0] == '+' ? 1 : 0;
    double value = 0;
    const auto [end, error] = std::from_chars(s.data() + begin, s.data() + length, value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        const bool negative = s[0] == '-';
        const bool tiny = exponentSignAt != std::string::npos && exponentSignAt < length
                          && s[exponentSignAt] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    return value;
}

std::int32_t DurationToMs(std::string_view text)
{
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    const double ms = std::nearbyint(ReadNumber(text) * 1000.0);
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(ms))
        return 0;
    if (ms <= lowest)
        return std::numeric_limits<std::int32_t>::min();
    if (ms >= highest)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ms);
}
