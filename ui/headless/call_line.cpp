#include "call_line.h"

#include <cstdio>

namespace {

bool plain(const std::string &value)
{
    if (value.empty())
        return false;
    for (const char c : value) {
        if (c <= ' ' || c > '~' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

std::string figure(const std::optional<double> &value, int decimals = 1)
{
    if (!value)
        return "\"\"";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

std::string yesNo(const std::optional<bool> &value)
{
    return value ? (*value ? "yes" : "no") : "\"\"";
}

} // namespace

std::string quotedValue(const std::string &value)
{
    if (plain(value))
        return value;
    std::string text = "\"";
    for (const char c : value) {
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
    return "call=" + std::to_string(record.dial) + " number=" + quotedValue(record.number)
           + " outcome=" + quotedValue(outcomeName(record.outcome))
           + " reason=" + quotedValue(record.reason) + " ring_ms=" + figure(record.ringMs)
           + " answer_ms=" + figure(record.answerMs) + " talk_ms=" + figure(record.talkMs)
           + " hangup_ms=" + figure(record.hangupMs) + " audio=" + yesNo(record.audio)
           + " mos=" + figure(record.mos, 2);
}
