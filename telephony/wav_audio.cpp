/*
 * Reads and writes WAV bytes in memory, with every number put together byte by byte in
 * little-endian order, so the host's own order plays no part. Reading walks the chunks after the
 * 12-byte RIFF header, takes the rate from the format chunk and returns at the first data chunk,
 * which must come after it. Writing gives a fixed 44-byte header and then the samples.
 */
#include "wav_audio.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

std::uint32_t little32(std::span<const std::uint8_t> at)
{
    // Each byte is widened before its shift: a byte of 128 or more shifted by 24 would not fit a
    // signed int.
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
           | std::uint32_t(at[3]) << 24;
}

std::uint16_t little16(std::span<const std::uint8_t> at)
{
    return std::uint16_t(at[0] | at[1] << 8);
}

void put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

bool isTag(std::span<const std::uint8_t> at, std::string_view tag)
{
    return std::memcmp(at.data(), tag.data(), 4) == 0;
}

} // namespace

std::optional<WavAudio> WavAudio::parse(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || !isTag(bytes, "RIFF") || !isTag(bytes.subspan(8), "WAVE"))
        return std::nullopt;
    std::optional<WavAudio> audio;
    bool format = false;
    // The subtraction is unsigned, so at must not pass the end, or it would wrap to a huge count.
    for (std::size_t at = 12; bytes.size() - at >= 8;) {
        const std::span<const std::uint8_t> header = bytes.subspan(at, 8);
        const std::size_t room = bytes.size() - at - 8;
        // A data chunk that claims more than is there (a dump still being written) holds what
        // is there.
        const std::uint32_t claimed = little32(header.subspan(4));
        const bool open = claimed == 0 && isTag(header, "data");
        const std::size_t size = open ? room : std::min<std::size_t>(claimed, room);
        const std::span<const std::uint8_t> body = bytes.subspan(at + 8, size);
        if (isTag(header, "fmt ")) {
            // The size test comes first, since the reads after it go up to byte 15 of the body
            // unchecked.
            if (size < 16 || little16(body) != 1 || little16(body.subspan(2)) != 1
                || little16(body.subspan(14)) != 16)
                return std::nullopt;
            const std::uint32_t rate = little32(body.subspan(4));
            if (rate == 0 || rate > 192000)
                return std::nullopt;
            audio.emplace();
            audio->sampleRate = int(rate);
            format = true;
        } else if (isTag(header, "data")) {
            if (!format)
                return std::nullopt;
            // An odd last byte is dropped: 5 bytes give 2 samples.
            audio->samples.resize(size / 2);
            for (std::size_t i = 0; i < audio->samples.size(); ++i)
                audio->samples[i] = std::int16_t(little16(body.subspan(2 * i)));
            return audio;
        }
        // Chunks are padded to an even length.
        at += 8 + size + (size & 1);
        // The padding byte may be absent at the end of the file: a 3-byte chunk at 12 in a file of
        // 23 bytes moves at to 24.
        if (at > bytes.size())
            break;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> WavAudio::bytes() const
{
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    const auto rate = std::uint32_t(sampleRate);
    std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
    out.reserve(44 + dataBytes);
    // The RIFF length leaves out its own tag and length field, 8 of the 44 header bytes: 3 samples
    // make 6 data bytes, a length of 42 and a file of 50.
    put32(out, 36 + dataBytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, dataBytes);
    for (const std::int16_t sample : samples)
        put16(out, std::uint16_t(sample));
    return out;
}
