#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Splits the byte stream of an Asterisk Manager Interface connection into its banner line and
// then messages of "Key: Value" lines, each message ended by a blank line. Lines end in CRLF;
// a lone LF is taken as a line end too (the CR before it is dropped, any other CR is kept),
// since nothing in the protocol gives a bare LF another meaning and being lenient here costs
// nothing. A line without a colon carries no header and is skipped; blank lines between
// messages give no empty messages.
//
// Bounded: a line, a message or a header count over the limit is an error, after which the
// stream cannot be trusted and the decoder stays failed. Pure C++, so it can be fuzzed on its
// own. Used by AmiService.
class AmiDecoder
{
public:
    using Header = std::pair<std::string, std::string>;

    // One message's headers in the order they came. Keys may repeat (Asterisk repeats some,
    // such as ChanVariable); value() gives the first, as Asterisk itself reads an action.
    struct Message
    {
        std::vector<Header> headers;
        // The value of the first header named `key` (compared without regard to case), or
        // nullptr.
        const std::string *value(std::string_view key) const;
        bool operator==(const Message &) const = default;
    };

    enum class Result { Banner, Message, NeedMore, Error };

    static constexpr std::size_t kMaxLine = std::size_t{8} * 1024;
    static constexpr std::size_t kMaxHeaders = 256;
    static constexpr std::size_t kMaxMessage = std::size_t{64} * 1024;

    void feed(std::string_view bytes);
    // Banner: the stream's first line is in banner(). Message: *message holds the next one.
    // NeedMore: wait for more bytes. Error: give up on the stream.
    Result next(Message *message);
    const std::string &banner() const { return banner_; }
    // Bytes held for decoding: what was fed and not yet decoded, and at most the last chunk's
    // worth already decoded. A session's stream goes through, it is not kept.
    std::size_t bufferedBytes() const { return buffer_.size(); }

    // The wire form of a message, or nullopt when a key or value holds a CR or LF (which
    // would add headers or end the message early) or a key is empty or holds a colon.
    static std::optional<std::string> encode(const std::vector<Header> &headers);

private:
    Result fail();

    std::string buffer_;
    std::size_t start_ = 0;   // first byte of buffer_ not yet decoded
    std::size_t scanned_ = 0; // bytes from start_ already searched for a line end
    bool bannerSeen_ = false;
    bool failed_ = false;
    std::string banner_;
    Message pending_;
    std::size_t pendingSize_ = 0;
};
