/*
 * Checks the AMI decoder from both sides: bytes fed in arbitrary pieces must come out as one
 * banner and then whole messages, and encoded messages must be readable again or be refused. The
 * stream cases are a table run by one parameterised test, which feeds each chunk, takes out all
 * that is ready and compares the rendered text and the last result. Limits are built from the
 * decoder's own constants, so the cases follow when those change. The last test watches how much
 * the decoder keeps over a long session.
 */
#include "ami_decoder.h"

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
    std::vector<std::string> out;    // "banner TEXT" or a message as "Key=Value|Key=Value"
    // What the final call of next() gave: NeedMore when the input was used up without a fault,
    // Error when a limit was passed.
    AmiDecoder::Result last;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the case, some of which run to the length limits.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

// Nothing is escaped, so a value with its own "=" reads as "ChanVariable=a=1". Headers stay in the
// order they were decoded, which lets the cases check order and repeated keys.
std::string render(const AmiDecoder::Message &message)
{
    std::string out;
    for (const auto &[key, value] : message.headers)
        out.append(out.empty() ? "" : "|").append(key).append("=").append(value);
    return out;
}

class AmiStream : public testing::TestWithParam<StreamCase>
{
};

TEST_P(AmiStream, DecodesBannerAndMessagesAndStopsAtTheFirstFault)
{
    AmiDecoder decoder;
    std::vector<std::string> out;
    AmiDecoder::Result result = AmiDecoder::Result::NeedMore;
    for (const std::string &chunk : GetParam().chunks) {
        decoder.feed(chunk);
        AmiDecoder::Message message;
        // One chunk may complete several messages or none, so next() is called until it gives
        // neither a banner nor a message. The same message object is passed each time: headers
        // left over from the message before would show in the rendered text.
        for (;;) {
            result = decoder.next(&message);
            if (result == AmiDecoder::Result::Banner)
                out.push_back("banner " + decoder.banner());
            else if (result == AmiDecoder::Result::Message)
                out.push_back(render(message));
            else
                break;
        }
        if (result == AmiDecoder::Result::Error)
            break;
    }
    // Order and number count too, so a message that is missing, doubled or delivered before its
    // blank line fails the case.
    EXPECT_THAT(out, ElementsAreArray(GetParam().out));
    EXPECT_EQ(result, GetParam().last);
}

using R = AmiDecoder::Result;
const std::string kBanner = "Asterisk Call Manager/13.0.0\r\n";
// The CRLF does not count towards the limit: this line with its ending is accepted, and one more
// "v" makes it an error.
const std::string kLongValue(AmiDecoder::kMaxLine - 3, 'v'); // "K: " + value fills a line

// The keys are numbered, so a lost or swapped header shows. The closing blank line is left to the
// caller: n = 2 gives "H0: x" and "H1: x", each with its CRLF, and the message stays open until
// another CRLF follows.
std::string manyHeaders(std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "H" + std::to_string(i) + ": x\r\n";
    return out;
}

// Each limit is tried from both sides, at the largest accepted size and just above it. The unended
// line has kMaxLine + 2 characters, one more than a full line whose CR still waits for its LF, so
// it is too long whatever comes next.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    AmiStream,
    testing::Values(
        StreamCase{"banner alone", {kBanner}, {"banner Asterisk Call Manager/13.0.0"}, R::NeedMore},
        StreamCase{"banner, then two messages in one chunk",
                   {kBanner
                    + "Response: Success\r\nActionID: 1\r\n\r\n"
                      "Event: Hangup\r\nUniqueid: a\r\nCause: 16\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0",
                    "Response=Success|ActionID=1",
                    "Event=Hangup|Uniqueid=a|Cause=16"},
                   R::NeedMore},
        StreamCase{"split inside the CRLF and the blank line",
                   {"Asterisk Call Manager/1", "3.0.0\r", "\nEvent: Ne", "wstate\r", "\n\r", "\n"},
                   {"banner Asterisk Call Manager/13.0.0", "Event=Newstate"},
                   R::NeedMore},
        StreamCase{"a message waits for its blank line",
                   {kBanner + "Event: Newchannel\r\nChannel: PJSIP/x\r\n"},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::NeedMore},
        StreamCase{"value keeps colons and inner spaces, loses leading ones",
                   {kBanner + "Message:   Originate successfully queued: x  \r\nEmpty:\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0",
                    "Message=Originate successfully queued: x  |Empty="},
                   R::NeedMore},
        StreamCase{
            "repeated keys kept in order",
            {kBanner + "Event: X\r\nChanVariable: a=1\r\nChanVariable: b=2\r\n\r\n"},
            {"banner Asterisk Call Manager/13.0.0", "Event=X|ChanVariable=a=1|ChanVariable=b=2"},
            R::NeedMore},
        StreamCase{"lone LF ends lines too; a CR elsewhere stays",
                   {kBanner + "Event: A\nKey: a\rb\n\n"},
                   {"banner Asterisk Call Manager/13.0.0", "Event=A|Key=a\rb"},
                   R::NeedMore},
        StreamCase{"lines without a colon or key are skipped",
                   {kBanner + "Event: A\r\nno colon here\r\n: no key\r\nB: b\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0", "Event=A|B=b"},
                   R::NeedMore},
        StreamCase{"blank lines between messages give no empty messages",
                   {kBanner + "\r\n\r\nEvent: A\r\n\r\n\r\n\r\nEvent: B\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0", "Event=A", "Event=B"},
                   R::NeedMore},
        StreamCase{"empty banner line is still the banner",
                   {"\r\nEvent: A\r\n\r\n"},
                   {"banner ", "Event=A"},
                   R::NeedMore},
        StreamCase{"longest line",
                   {kBanner + "K: " + kLongValue + "\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0", "K=" + kLongValue},
                   R::NeedMore},
        StreamCase{"line over the limit",
                   {kBanner + "K: " + kLongValue + "v\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::Error},
        StreamCase{"unended line over the limit fails before its end comes",
                   {kBanner, std::string(AmiDecoder::kMaxLine + 2, 'x')},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::Error},
        StreamCase{"banner over the limit",
                   {std::string(AmiDecoder::kMaxLine + 1, 'x') + "\r\n"},
                   {},
                   R::Error},
        StreamCase{"most headers",
                   {kBanner + manyHeaders(AmiDecoder::kMaxHeaders) + "\r\n"},
                   {"banner Asterisk Call Manager/13.0.0", render({[] {
                        // Builds the headers that manyHeaders writes as text, so the expected
                        // string grows with kMaxHeaders.
                        std::vector<AmiDecoder::Header> h;
                        for (std::size_t i = 0; i < AmiDecoder::kMaxHeaders; ++i)
                            h.emplace_back("H" + std::to_string(i), "x");
                        return h;
                    }()})},
                   R::NeedMore},
        StreamCase{"too many headers",
                   {kBanner + manyHeaders(AmiDecoder::kMaxHeaders + 1) + "\r\n"},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::Error},
        StreamCase{"message over the size limit, even in lines without headers",
                   {kBanner,
                    [] {
                        // Every line adds 1002 bytes and has no colon, so it gives no header and
                        // the header limit cannot be what fails. No blank line ends the message,
                        // and the loop stops at the first size above kMaxMessage. The 1000
                        // characters must fit in kMaxLine, or the line limit would fail the case
                        // first.
                        std::string s;
                        while (s.size() <= AmiDecoder::kMaxMessage)
                            s += std::string(1000, 'x') + "\r\n";
                        return s;
                    }()},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::Error},
        StreamCase{"stays failed",
                   {kBanner + std::string(AmiDecoder::kMaxLine + 2, 'x'), "\r\nEvent: A\r\n\r\n"},
                   {"banner Asterisk Call Manager/13.0.0"},
                   R::Error}));

TEST(AmiMessage, ValueIsTheFirstOfItsKeyWhateverTheCase)
{
    // "Cause" and "cause" are the same key to value(), so the first one's 16 must win over 19.
    const AmiDecoder::Message message{{{"Event", "Hangup"}, {"Cause", "16"}, {"cause", "19"}}};
    // Ends the test on null, as the next line dereferences the result.
    ASSERT_NE(message.value("CAUSE"), nullptr);
    EXPECT_EQ(*message.value("CAUSE"), "16");
    EXPECT_EQ(*message.value("event"), "Hangup");
    // One letter short and one letter long: a comparison by prefix in either direction would find
    // "Cause" here.
    EXPECT_EQ(message.value("Caus"), nullptr);
    EXPECT_EQ(message.value("Causes"), nullptr);
}

TEST(AmiEncode, WritesCrlfLinesAndABlankLine)
{
    // Characters that channel names use, such as "/", "@" and ";", must pass through unchanged.
    EXPECT_EQ(AmiDecoder::encode({{"Action", "Hangup"}, {"Channel", "Local/10@x-0001;1"}}),
              "Action: Hangup\r\nChannel: Local/10@x-0001;1\r\n\r\n");
    AmiDecoder decoder;
    // The banner has to come first, or the decoder would take "Action: Ping" for it. The empty
    // value checks that such a header survives the round trip.
    decoder.feed(kBanner + *AmiDecoder::encode({{"Action", "Ping"}, {"Empty", ""}}));
    AmiDecoder::Message message;
    ASSERT_EQ(decoder.next(&message), R::Banner);
    ASSERT_EQ(decoder.next(&message), R::Message);
    EXPECT_EQ(render(message), "Action=Ping|Empty=");
}

TEST(AmiEncode, RefusesWhatWouldAddHeadersOrEndTheMessage)
{
    // A bare LF ends a line for the decoder just as CRLF does, so it is refused too, along with a
    // lone CR and a NUL. Keys are held to more: "Act:ion" would be read back as the key "Act", and
    // an empty key would be skipped. The NUL case gives its length, 4, since a plain literal would
    // stop at "10".
    for (const std::vector<AmiDecoder::Header> &headers :
         std::vector<std::vector<AmiDecoder::Header>>{
             {{"Action", "Originate"}, {"Exten", "10\r\nTimeout: 1000"}},
             {{"Action", "Originate"}, {"Exten", "10\r\n\r\nAction: Ping"}},
             {{"Action", "Originate"}, {"Exten", "10\n"}},
             {{"Action", "Originate"}, {"Exten", "10\r"}},
             {{"Action", "Originate"}, {"Exten", std::string("10\0x", 4)}},
             {{"Action\r\nX", "Originate"}},
             {{"Act:ion", "Originate"}},
             {{"", "Originate"}}})
        EXPECT_EQ(AmiDecoder::encode(headers), std::nullopt);
}

// A session's events go through the decoder for hours: it holds what it has not decoded
// yet, never what it has.
TEST(AmiDecoderMemory, HoldsOnlyWhatIsNotDecodedYet)
{
    AmiDecoder decoder;
    decoder.feed("Asterisk Call Manager/13.0.0\r\n");
    AmiDecoder::Message message;
    ASSERT_EQ(decoder.next(&message), AmiDecoder::Result::Banner);
    // 59 bytes in all. The cut at 20 falls after the 17 bytes of the first line, inside the key
    // "Uniqueid".
    const std::string event = "Event: Newstate\r\nUniqueid: tessaline-1\r\nChannelState: 6\r\n\r\n";
    for (int n = 0; n < 10000; ++n) {
        // Each event in two pieces, so that part of one is always waiting.
        decoder.feed(event.substr(0, 20));
        // Without its blank line the event must not come out yet, though its first header is
        // complete.
        EXPECT_EQ(decoder.next(&message), AmiDecoder::Result::NeedMore);
        decoder.feed(event.substr(20));
        ASSERT_EQ(decoder.next(&message), AmiDecoder::Result::Message);
    }
    // About 590,000 bytes have gone through by now, and at most 118 may remain. The bound is above
    // zero, so the decoder may discard used bytes a little late, but a buffer that grew with the
    // session would fail.
    EXPECT_LE(decoder.bufferedBytes(), 2 * event.size());
}

} // namespace
