/*
 * Cuts a byte stream into netstring frames and builds such frames. feed() appends bytes and next()
 * takes one frame per call, moving start_ past it, so a caller repeats next() until NeedMore.
 */
#include "netstring_decoder.h"

namespace {

// Digits needed for kMaxFrame, so a length can never overflow.
constexpr std::size_t kMaxLengthDigits = 7;

} // namespace

void NetstringDecoder::feed(std::string_view bytes)
{
    if (failed_)
        return;
    // Drop what was decoded before growing, so the buffer stays within one frame's size.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

NetstringDecoder::Result NetstringDecoder::next(std::string *frame)
{
    if (failed_)
        return Result::Error;
    std::size_t length = 0;
    std::size_t i = start_;
    for (; i < buffer_.size() && buffer_[i] != ':'; ++i) {
        const char c = buffer_[i];
        if (c < '0' || c > '9' || i - start_ >= kMaxLengthDigits) {
            failed_ = true;
            return Result::Error;
        }
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // No colon yet: start_ stays put, so the next call reads the length again from its first
    // digit.
    if (i == buffer_.size())
        return Result::NeedMore;
    if (i == start_ || length > kMaxFrame) {
        failed_ = true;
        return Result::Error;
    }
    const std::size_t payload = i + 1;
    // The extra byte is the closing comma. The subtraction cannot wrap, since the colon lies
    // inside the buffer.
    if (buffer_.size() - payload < length + 1)
        return Result::NeedMore;
    if (buffer_[payload + length] != ',') {
        failed_ = true;
        return Result::Error;
    }
    frame->assign(buffer_, payload, length);
    // For "5:hello," at 0, payload is 2 and start_ becomes 8.
    start_ = payload + length + 1;
    return Result::Frame;
}

std::string NetstringDecoder::encode(std::string_view payload)
{
    std::string out = std::to_string(payload.size());
    out += ':';
    out += payload;
    out += ',';
    return out;
}
