#include "HarkenerCore/Segmenter.h"

#include "HarkenerCore/FrameEnergy.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace HarkenerCore::Segmenter {

namespace {

// The middle frame of the longest run of quiet frames (the later among equals), if any is quiet.
std::optional<int64_t> quietestMiddleFrame(const std::vector<float> &energies) {
    if (energies.empty())
        return std::nullopt;
    const float reference = FrameEnergy::orderStatistic(energies, energies.size() / 10);
    const float limit = 4 * reference + 1e-9f;
    int64_t bestStart = -1, bestLength = 0, runStart = 0, runLength = 0;
    for (std::size_t i = 0; i < energies.size(); ++i) {
        if (!(energies[i] <= limit)) {
            runLength = 0;
            continue;
        }
        if (runLength == 0)
            runStart = static_cast<int64_t>(i);
        ++runLength;
        if (runLength >= bestLength) {
            bestStart = runStart;
            bestLength = runLength;
        }
    }
    if (bestStart < 0)
        return std::nullopt;
    return bestStart + bestLength / 2;
}

} // namespace

void requireCutLengths(int sampleRate, double maxSeconds, double minSeconds) {
    const double minimum = static_cast<double>(sampleRate) * minSeconds;
    const double maximum = static_cast<double>(sampleRate) * maxSeconds;
    // Written so that NaN fails too; the bound keeps the truncation to 64 bits defined.
    if (!(minimum >= 1 && maximum >= std::trunc(minimum) && maximum < 9.2e18)) {
        std::ostringstream message;
        message
            << "cutting needs minSeconds of at least one sample and maxSeconds at least as long (minSeconds "
            << minSeconds << ", maxSeconds " << maxSeconds << ", sampleRate " << sampleRate << ")";
        throw std::invalid_argument(message.str());
    }
}

std::vector<SampleRange> pieces(std::span<const float> samples, int sampleRate, double maxSeconds,
                                double minSeconds) {
    requireCutLengths(sampleRate, maxSeconds, minSeconds);
    const auto total = static_cast<int64_t>(samples.size());
    const auto maximum = static_cast<int64_t>(static_cast<double>(sampleRate) * maxSeconds);
    if (total <= maximum)
        return {{0, total}};
    const auto minimum = static_cast<int64_t>(static_cast<double>(sampleRate) * minSeconds);
    const int64_t frame = FrameEnergy::frameLength(sampleRate);
    std::vector<SampleRange> ranges;
    int64_t start = 0;
    while (true) {
        const int64_t windowStart = start + minimum;
        const std::span<const float> window = samples.subspan(static_cast<std::size_t>(windowStart),
                                                              static_cast<std::size_t>(maximum - minimum));
        const std::optional<int64_t> middle = quietestMiddleFrame(FrameEnergy::meanSquares(window, frame));
        const int64_t cut = middle ? windowStart + frame * *middle : start + maximum;
        ranges.push_back({start, cut});
        if (total - cut <= maximum) {
            ranges.push_back({cut, total});
            return ranges;
        }
        start = cut;
    }
}

} // namespace HarkenerCore::Segmenter
