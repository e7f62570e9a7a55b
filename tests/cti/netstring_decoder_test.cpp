/*
 * Feeds NetstringDecoder byte chunks cut in various ways and compares the frames it yields and its
 * last result with a table. A frame is the payload length in decimal, a colon, the payload and a
 * comma, as in "5:hello,". A separate test decodes what encode() produces.
 */
#include "netstring_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using testing::ElementsAreArray;

namespace {

struct StreamCase
{
    const char *name;
    std::vector<std::string> chunks; // fed one after another
    std::vector<std::string> frames; // decoded before the end
    NetstringDecoder::Result last;
};

void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class NetstringStream : public testing::TestWithParam<StreamCase>
{
};

TEST_P(NetstringStream, DecodesFramesAndStopsAtTheFirstFault)
{
    NetstringDecoder decoder;
    std::vector<std::string> frames;
    // Holds the latest answer of next(), so after the loops it tells whether the decoder was
    // waiting or had failed.
    NetstringDecoder::Result result = NetstringDecoder::Result::NeedMore;
    for (const std::string &chunk : GetParam().chunks) {
        decoder.feed(chunk);
        std::string frame;
        // One chunk may complete several frames or none, so next() is called until it returns
        // something other than Frame.
        while ((result = decoder.next(&frame)) == NetstringDecoder::Result::Frame)
            frames.push_back(frame);
        if (result == NetstringDecoder::Result::Error)
            break;
    }
    EXPECT_THAT(frames, ElementsAreArray(GetParam().frames));
    EXPECT_EQ(result, GetParam().last);
}

using R = NetstringDecoder::Result;
// The limit counts the payload alone, without length and punctuation: exactly kMaxFrame bytes must
// pass. One more is refused as soon as the length is read, before any payload arrives.
const std::string kBig(NetstringDecoder::kMaxFrame, 'x');

// "3:abc" merely waits, as its comma may still come, but "2:abc" fails because "c" stands where
// the comma belongs. Frames completed before a fault still count: "2:ok,x1:a," yields "ok" and
// then the error.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    NetstringStream,
    testing::Values(
        StreamCase{"two in one chunk", {"2:{},5:hello,"}, {"{}", "hello"}, R::NeedMore},
        StreamCase{
            "split everywhere", {"1", "1:hello", " wor", "ld", ","}, {"hello world"}, R::NeedMore},
        StreamCase{"empty payload", {"0:,"}, {""}, R::NeedMore},
        StreamCase{"payload with colon and comma", {"3:a:,,"}, {"a:,"}, R::NeedMore},
        StreamCase{"waits for the comma", {"3:abc"}, {}, R::NeedMore},
        StreamCase{
            "largest frame", {std::to_string(kBig.size()) + ":" + kBig + ","}, {kBig}, R::NeedMore},
        StreamCase{"over the limit", {std::to_string(kBig.size() + 1) + ":"}, {}, R::Error},
        StreamCase{"length too long to be read", {"99999999999999999999:"}, {}, R::Error},
        StreamCase{"length not a number", {"2:ok,x1:a,"}, {"ok"}, R::Error},
        StreamCase{"no length", {":abc,"}, {}, R::Error},
        StreamCase{"negative length", {"-1:a,"}, {}, R::Error},
        StreamCase{"missing comma", {"2:abc"}, {}, R::Error},
        StreamCase{"stays failed", {"x", "2:ok,"}, {}, R::Error}));

// Both encoded frames go in with one feed, so the empty payload must come out as a frame of its
// own, not as a request for more.
TEST(NetstringEncode, RoundTrips)
{
    NetstringDecoder decoder;
    decoder.feed(NetstringDecoder::encode("{\"a\":1}") + NetstringDecoder::encode(""));
    std::string frame;
    ASSERT_EQ(decoder.next(&frame), NetstringDecoder::Result::Frame);
    EXPECT_EQ(frame, "{\"a\":1}");
    ASSERT_EQ(decoder.next(&frame), NetstringDecoder::Result::Frame);
    EXPECT_EQ(frame, "");
    EXPECT_EQ(NetstringDecoder::encode("abc"), "3:abc,");
}

} // namespace
