#include "harkener-speech/Meetings/ReplaySamples.h"

#include "platform/audio/AudioFileReader.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace harkener {

std::vector<float> replayReaderSamples(const std::string &path) {
    platform::audio::AudioFileReader reader(path);
    auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 65536);
    if (!buffer)
        throw std::runtime_error("cannot read " + path);
    // The header's count is a hint: a file may announce far more than it holds, so the room made
    // before reading is capped (17 minutes at 16 kHz) and the vector grows past it for longer files.
    constexpr uint64_t reservedAtMost = uint64_t{1} << 24;
    std::vector<float> samples;
    samples.reserve(std::min(reader.estimatedLength(), reservedAtMost));
    while (const uint32_t frames = reader.read(*buffer, buffer->frameCapacity())) {
        const float *first = buffer->floatChannelData(0);
        samples.insert(samples.end(), first, first + frames);
    }
    return samples;
}

} // namespace harkener
