/*
 * Turns raw bytes into messages and, separately, headers into bytes. A caller feeds each chunk as
 * it arrives, then asks for results until more input is needed, since one chunk may hold several
 * messages or only part of a line. An unfinished line and a half-built message are both kept
 * between calls. The first failure is final: later input is ignored and later requests give an
 * error.
 */
#include "ami_decoder.h"

#include <algorithm>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

bool holdsLineBreak(std::string_view text)
{
    // A NUL ends the line for Asterisk's C string handling, so it is as bad as a line break.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

const std::string *AmiDecoder::Message::value(std::string_view key) const
{
    for (const Header &header : headers) {
        if (equalsIgnoringCase(header.first, key))
            return &header.second;
    }
    return nullptr;
}

void AmiDecoder::feed(std::string_view bytes)
{
    if (failed_)
        return;
    // Drop what was decoded before growing, so the buffer stays within about one line.
    if (start_ > 0) {
        // scanned_ counts from start_, so it stays right after this shift.
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

AmiDecoder::Result AmiDecoder::next(Message *message)
{
    if (failed_)
        return Result::Error;
    for (;;) {
        // Searching resumes where it stopped: after 5000 bytes without a line end, the next chunk
        // is searched from byte 5000 on.
        const std::size_t end = buffer_.find('\n', start_ + scanned_);
        if (end == std::string::npos) {
            scanned_ = buffer_.size() - start_;
            // One more byte than a line may hold: the CR of its CRLF.
            if (scanned_ > kMaxLine + 1)
                return fail();
            return Result::NeedMore;
        }
        std::string_view line(buffer_.data() + start_, end - start_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A long line that arrives together with its line end never reaches the check above, so it
        // is measured here.
        if (line.size() > kMaxLine)
            return fail();
        start_ = end + 1;
        scanned_ = 0;

        if (!bannerSeen_) {
            bannerSeen_ = true;
            banner_.assign(line);
            return Result::Banner;
        }
        if (line.empty()) {
            if (pending_.headers.empty())
                continue;
            *message = std::move(pending_);
            pending_ = Message();
            pendingSize_ = 0;
            return Result::Message;
        }
        // Counted before the colon check, so skipped lines use up the limit too.
        pendingSize_ += line.size() + 2;
        if (pendingSize_ > kMaxMessage)
            return fail();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        if (pending_.headers.size() >= kMaxHeaders)
            return fail();
        std::string_view value = line.substr(colon + 1);
        // A value of spaces only gives npos, which min turns into the full length, leaving an
        // empty value.
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        pending_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
}

std::optional<std::string> AmiDecoder::encode(const std::vector<Header> &headers)
{
    std::string out;
    for (const auto &[key, value] : headers) {
        // One bad header rejects the whole message; the text built so far is dropped.
        if (key.empty() || key.find(':') != std::string::npos || holdsLineBreak(key)
            || holdsLineBreak(value))
            return std::nullopt;
        out += key;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// Drops the half-built message too, so no part of it is ever delivered.
AmiDecoder::Result AmiDecoder::fail()
{
    failed_ = true;
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    pending_ = Message();
    return Result::Error;
}
