#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The samples of a WAV file as baresip writes its call dumps: PCM, 16 bits, mono. Anything else,
// or a file cut short or malformed, gives nothing; no length in the file is trusted beyond the
// bytes that are there. A data chunk that claims no length holds every byte after it: the
// dump's writer puts the length in only as it closes the file, and a call's dump is read as the
// call ends, while the file may still be open.
struct WavAudio
{
    int sampleRate = 0;
    std::vector<std::int16_t> samples;

    static std::optional<WavAudio> parse(std::span<const std::uint8_t> bytes);
    // The file that holds these samples, in the form parse reads.
    std::vector<std::uint8_t> bytes() const;
};
