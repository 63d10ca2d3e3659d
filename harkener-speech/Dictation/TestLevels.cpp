#include "harkener-speech/Dictation/TestLevels.h"

#include "harkener-speech/Rounding.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PCMBuffer.h"

#include <algorithm>
#include <cmath>

namespace harkener {

std::optional<TestLevels> TestLevels::fromSamples(std::span<const float> samples) {
    if (samples.size() < frameSamples)
        return std::nullopt;
    TestLevels t;
    for (std::size_t start = 0; start + frameSamples <= samples.size(); start += frameSamples) {
        float peak = 0;
        double squares = 0;
        for (std::size_t k = start; k < start + frameSamples; ++k) {
            peak = std::max(peak, std::fabs(samples[k]));
            // A NaN counts as silence, as it does for the peak: the level stays a number.
            if (!std::isnan(samples[k]))
                squares += static_cast<double>(samples[k]) * samples[k];
        }
        const double mean = squares / frameSamples;
        const double level = (10.0 * std::log10(std::max(mean, 1e-10)) + 50.0) / 40.0;
        t.peaks_.push_back(std::min(peak, 1.0f));
        t.levels_.push_back(static_cast<float>(std::clamp(level, 0.0, 1.0)));
    }
    return t;
}

std::optional<TestLevels> TestLevels::read(const std::filesystem::path &file) {
    try {
        platform::audio::AudioFileReader reader(file);
        auto buffer = platform::audio::PCMBuffer::make(reader.processingFormat(), 4096);
        if (!buffer)
            return std::nullopt;
        std::vector<float> samples;
        while (const uint32_t got = reader.read(*buffer, 4096)) {
            const float *channel = buffer->floatChannelData(0);
            if (!channel)
                return std::nullopt;
            samples.insert(samples.end(), channel, channel + got);
        }
        return fromSamples(samples);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

nlohmann::json TestLevels::nextTick() {
    nlohmann::json peaks = nlohmann::json::array();
    std::size_t last = 0;
    for (std::size_t k = 0; k < framesPerTick; ++k) {
        last = (cursor_ + k) % peaks_.size();
        peaks.push_back(roundToFourDecimals(peaks_[last]));
    }
    cursor_ += framesPerTick;
    return {{"level", roundToFourDecimals(levels_[last])}, {"peaks", std::move(peaks)}};
}

} // namespace harkener
