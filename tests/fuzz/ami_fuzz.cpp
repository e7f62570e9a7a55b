// libFuzzer target for the Manager Interface decoder: the same bytes give the same banner and
// messages whether they come in one piece or in chunks, nothing decoded breaks the limits or
// holds a line break, and every message that can be sent re-encodes to what it was.
#include "ami_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What one pass over the input produced. last is the result that ended the reading, and it stays
// NeedMore when there were no bytes at all.
struct Decoded
{
    std::string banner;
    std::vector<AmiDecoder::Message> messages;
    AmiDecoder::Result last = AmiDecoder::Result::NeedMore;
};

// Aborts on a message that breaks the decoder's promises, which libFuzzer reports as a crash.
void check(const AmiDecoder::Message &message)
{
    if (message.headers.empty() || message.headers.size() > AmiDecoder::kMaxHeaders)
        std::abort();
    for (const auto &[key, value] : message.headers) {
        // A key may not contain the colon that separates it from its value, but a value may
        // contain one. The 1 counts that colon towards the line limit.
        if (key.empty() || key.find_first_of(":\n") != std::string::npos
            || value.find('\n') != std::string::npos
            || key.size() + 1 + value.size() > AmiDecoder::kMaxLine
            || (!value.empty() && value.front() == ' '))
            std::abort();
    }
}

// chunk must be at least 1, or the loop would never advance. The last piece may be shorter.
Decoded decode(const std::string &bytes, std::size_t chunk)
{
    Decoded out;
    AmiDecoder decoder;
    for (std::size_t at = 0; at < bytes.size() && out.last != AmiDecoder::Result::Error;
         at += chunk) {
        decoder.feed(std::string_view(bytes).substr(at, chunk));
        AmiDecoder::Message message;
        // One piece can complete several messages, so the decoder is asked until it has neither a
        // banner nor a message to give.
        for (;;) {
            out.last = decoder.next(&message);
            if (out.last == AmiDecoder::Result::Banner) {
                // The banner may only come before the first message.
                if (decoder.banner().size() > AmiDecoder::kMaxLine || !out.messages.empty())
                    std::abort();
                out.banner = decoder.banner();
            } else if (out.last == AmiDecoder::Result::Message) {
                check(message);
                out.messages.push_back(message);
            } else {
                break;
            }
        }
    }
    return out;
}

bool sendable(const AmiDecoder::Message &message)
{
    for (const auto &[key, value] : message.headers) {
        // The length is given because the set contains a zero character, at which a plain literal
        // would end.
        if ((key + value).find_first_of(std::string("\r\0", 2)) != std::string::npos)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks a chunk of 1 to 17 bytes and is not decoded itself: 20 gives 1 + 20 %
    // 17 = 4.
    const std::size_t chunk = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

    // One more than the length puts everything in one piece and keeps the chunk above 0 for an
    // empty input.
    const Decoded whole = decode(bytes, bytes.size() + 1);
    const Decoded pieces = decode(bytes, chunk);
    if (whole.banner != pieces.banner || whole.messages != pieces.messages
        || whole.last != pieces.last)
        std::abort();

    // Supplies the banner that precedes the messages; only the messages of this round are
    // compared.
    std::string again = "banner\r\n";
    std::vector<AmiDecoder::Message> expected;
    for (const AmiDecoder::Message &message : whole.messages) {
        const auto encoded = AmiDecoder::encode(message.headers);
        // Checked both ways: encode must refuse a message with a carriage return or zero
        // character, and must accept every other decoded one.
        if (encoded.has_value() != sendable(message))
            std::abort();
        if (encoded) {
            again += *encoded;
            // Refused messages are left out of both the bytes and the expected list, so the two
            // stay in step.
            expected.push_back(message);
        }
    }
    const Decoded round = decode(again, again.size() + 1);
    if (round.messages != expected || round.last == AmiDecoder::Result::Error)
        std::abort();
    return 0;
}
