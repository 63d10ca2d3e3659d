#include "harkener-speech/SixteenKMono.h"

#include "platform/audio/AudioFileReader.h"

#include <cmath>

namespace harkener {

bool isSixteenKHzMono(const platform::audio::AudioFormat &format) {
    return std::trunc(format.sampleRate) == 16000 && format.channelCount == 1;
}

platform::audio::AudioFormat announcedFormat(const std::filesystem::path &file) {
    return platform::audio::AudioFileReader(file).processingFormat();
}

} // namespace harkener
