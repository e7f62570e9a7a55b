#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Splits a byte stream into netstrings ("<length>:<payload>,"), the framing of baresip's
// control connection. Bounded: a frame over the size limit, a length that is not a number or
// a missing comma is an error, after which the stream cannot be trusted and the decoder stays
// failed. Pure C++, so it can be fuzzed on its own. Used by BaresipService.
class NetstringDecoder
{
public:
    enum class Result { Frame, NeedMore, Error };

    static constexpr std::size_t kMaxFrame = std::size_t{256} * 1024;

    void feed(std::string_view bytes);
    // Frame: *frame holds the next payload. NeedMore: wait for more bytes. Error: give up.
    Result next(std::string *frame);

    static std::string encode(std::string_view payload);

private:
    std::string buffer_;
    std::size_t start_ = 0; // first byte of buffer_ not yet decoded
    bool failed_ = false;
};
