/*
 * Builds WAV files byte by byte in memory and checks what WavAudio::parse makes of them: the rate
 * and samples of a mono 16-bit PCM file, or nullopt. The small writers stack up, with numbers
 * going into chunk bodies, bodies into chunks and chunks into a RIFF file, so a case can bend one
 * field and leave the rest sound. A table of such files drives one parameterised test. A last test
 * sends samples through bytes() and back through parse().
 */
#include "wav_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first, as RIFF wants: 8000, which is 0x1F40, becomes 40 1F 00 00.
void put32(Bytes &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

void put16(Bytes &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

// A claimed size replaces only the number in the header. The body is still written whole, so the
// two can disagree.
void chunk(Bytes &out,
           const char *tag,
           const Bytes &body,
           std::optional<std::uint32_t> claimed = {})
{
    // One byte at a time: GCC 12's -O3 takes an insert of the tag into an empty vector for an
    // overflow (-Wstringop-overflow), and the Windows build makes that an error.
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(tag[i]));
    put32(out, claimed.value_or(std::uint32_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // RIFF chunks start at even offsets. The pad byte is not counted in the size: a body of 3
    // bytes says 3 and takes up 4.
    if (body.size() % 2 != 0)
        out.push_back(0);
}

Bytes format(std::uint16_t kind, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    Bytes body;
    put16(body, kind);
    put16(body, channels);
    put32(body, rate);
    // Bytes per second, then bytes per frame: 8000 Hz mono at 16 bits gives 16000 and 2.
    put32(body, rate * channels * bits / 8);
    put16(body, std::uint16_t(channels * bits / 8));
    put16(body, bits);
    return body;
}

// The samples 1, -2, 32767, -32768.
Bytes data()
{
    Bytes body;
    for (const int sample : {1, -2, 32767, -32768})
        put16(body, std::uint16_t(sample));
    return body;
}

Bytes wav(const Bytes &chunks)
{
    Bytes out{'R', 'I', 'F', 'F'};
    // The size covers the WAVE tag and the chunks but not the first 8 bytes: a 24-byte format
    // chunk and a 16-byte data chunk give 44 in a file of 52.
    put32(out, std::uint32_t(4 + chunks.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

Bytes chunks(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes one(const char *tag, const Bytes &body, std::optional<std::uint32_t> claimed = {})
{
    Bytes out;
    chunk(out, tag, body, claimed);
    return out;
}

struct WavCase
{
    const char *name;
    Bytes bytes;
    // With nullopt the file must be refused; an empty vector means it must be accepted and hold no
    // samples.
    std::optional<std::vector<std::int16_t>> samples;
};

void PrintTo(const WavCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<std::int16_t> kAll{1, -2, 32767, -32768};

class Wav : public testing::TestWithParam<WavCase>
{
};

TEST_P(Wav, ReadsMono16BitPcmOnly)
{
    const std::optional<WavAudio> audio = WavAudio::parse(GetParam().bytes);
    ASSERT_EQ(audio.has_value(), GetParam().samples.has_value());
    // The rate is fixed here, so a case that is to be accepted has to be built with 8000.
    if (audio) {
        EXPECT_EQ(audio->sampleRate, 8000);
        EXPECT_EQ(audio->samples, *GetParam().samples);
    }
}

// Stands after kAll because the cases copy it while they are initialised. In the half-sample case
// the bytes 1, 0, 7 give the sample 1 and the lone 7 is dropped; the pad byte after it must not
// complete a second sample.
const WavCase kCases[] = {
    {"a dump", wav(chunks({one("fmt ", format(1, 1, 8000, 16)), one("data", data())})), kAll},
    {"an odd chunk before the data",
     wav(chunks(
         {one("fmt ", format(1, 1, 8000, 16)), one("LIST", Bytes{1, 2, 3}), one("data", data())})),
     kAll},
    {"data still being written (claims more)",
     wav(chunks({one("fmt ", format(1, 1, 8000, 16)), one("data", data(), 4000)})),
     kAll},
    {"data still being written (claims none)",
     wav(chunks({one("fmt ", format(1, 1, 8000, 16)), one("data", data(), 0)})),
     kAll},
    {"an empty dump", wav(chunks({one("fmt ", format(1, 1, 8000, 16)), one("data", {})})), {{}}},
    {"half a sample at the end",
     wav(chunks({one("fmt ", format(1, 1, 8000, 16)), one("data", Bytes{1, 0, 7})})),
     std::vector<std::int16_t>{1}},
    {"stereo",
     wav(chunks({one("fmt ", format(1, 2, 8000, 16)), one("data", data())})),
     std::nullopt},
    {"8 bits",
     wav(chunks({one("fmt ", format(1, 1, 8000, 8)), one("data", data())})),
     std::nullopt},
    {"not PCM",
     wav(chunks({one("fmt ", format(3, 1, 8000, 16)), one("data", data())})),
     std::nullopt},
    {"a rate of 0",
     wav(chunks({one("fmt ", format(1, 1, 0, 16)), one("data", data())})),
     std::nullopt},
    {"data before its format",
     wav(chunks({one("data", data()), one("fmt ", format(1, 1, 8000, 16))})),
     std::nullopt},
    {"a chunk claiming 4 GiB",
     wav(chunks({one("fmt ", format(1, 1, 8000, 16)),
                 one("junk", Bytes{1, 2}, 0xffffffffU),
                 one("data", data())})),
     std::nullopt},
    {"a cut format", wav(one("fmt ", Bytes{1, 0, 1, 0})), std::nullopt},
    {"no data", wav(one("fmt ", format(1, 1, 8000, 16))), std::nullopt},
    {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
    {"nothing", Bytes{}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, Wav, testing::ValuesIn(kCases));

TEST(WavAudio, WhatItWritesReadsBackTheSame)
{
    const WavAudio written{16000, kAll};
    const std::optional<WavAudio> read = WavAudio::parse(written.bytes());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->sampleRate, 16000);
    EXPECT_EQ(read->samples, kAll);
    // 12 bytes of RIFF header, 24 of format chunk and 8 of data header make 44; four samples of 2
    // bytes bring the file to 52.
    EXPECT_EQ(written.bytes().size(), 44u + 2 * kAll.size());
}

} // namespace
