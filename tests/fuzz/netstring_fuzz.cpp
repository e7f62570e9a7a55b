// libFuzzer target for the baresip frame decoder: the same bytes give the same frames whether
// they come in one piece or in chunks, and every frame re-encodes to what it was.
#include "netstring_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Decoded
{
    std::vector<std::string> frames;
    NetstringDecoder::Result last = NetstringDecoder::Result::NeedMore;
};

Decoded Decode(const std::string &bytes, std::size_t chunk)
{
    Decoded out;
    NetstringDecoder decoder;
    for (std::size_t at = 0; at < bytes.size() && out.last != NetstringDecoder::Result::Error;
         at += chunk) {
        decoder.feed(std::string_view(bytes).substr(at, chunk));
        std::string frame;
        while ((out.last = decoder.next(&frame)) == NetstringDecoder::Result::Frame) {
            if (frame.size() > NetstringDecoder::kMaxFrame)
                std::abort();
            out.frames.push_back(frame);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 17;
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

    const Decoded whole = Decode(bytes, bytes.size() + 1);
    const Decoded pieces = Decode(bytes, chunk);
    if (whole.frames != pieces.frames || whole.last != pieces.last)
        std::abort();

    std::string again;
    for (const std::string &frame : whole.frames)
        again += NetstringDecoder::encode(frame);
    if (Decode(again, again.size() + 1).frames != whole.frames)
        std::abort();
    return 0;
}
