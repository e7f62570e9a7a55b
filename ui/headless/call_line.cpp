/*
 * Builds the line for a finished call by joining its columns with spaces, quoting and escaping any
 * value that would break the key=value form.
 */
#include "call_line.h"
#include "call_column.h"

#include <cstdio>

namespace {

bool plain(const std::string &value)
{
    // Not plain, so that an empty value shows as a pair of quotes.
    if (value.empty())
        return false;
    for (const char c : value) {
        if (c <= ' ' || c > '~' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

std::string quotedValue(const std::string &value)
{
    if (plain(value))
        return value;
    std::string text = "\"";
    for (const char c : value) {
        // Unsigned, so that the UTF-8 bytes of é give \xC3\xA9; a negative char would widen to
        // more digits than `hex` holds.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (byte >= ' ' && byte <= '~') {
            text += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            text += hex;
        }
    }
    return text + '"';
}

std::string callLine(const CallRecord &record)
{
    return CallColumn::join(CallColumn::InCallLine, ' ', [&record](const CallColumn &column) {
        return column.name + ('=' + quotedValue(column.value(record)));
    });
}
