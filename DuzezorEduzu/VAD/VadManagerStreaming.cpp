// Streaming detection of VadManager: speech start and end events chunk by chunk.
#include "DuzezorEduzu/VAD/VadManager.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {

// Seconds to samples, truncated toward zero; saturates on absurdly long settings.
int64_t streamingSampleCount(double seconds) {
    const double samples = seconds * static_cast<double>(VadManager::sampleRate);
    constexpr double limit = 9.0e18;
    if (!(samples < limit))
        return static_cast<int64_t>(limit);
    return static_cast<int64_t>(samples);
}

// The sample position in seconds at `decimals` places, halves away from zero. More places than a double
// holds leave the time as it is; a unit beyond any time (the scale underflows) gives 0.
double streamingEventSeconds(int64_t sampleIndex, int decimals) {
    const double scale = std::pow(10.0, static_cast<double>(decimals));
    const double seconds = static_cast<double>(sampleIndex) / static_cast<double>(VadManager::sampleRate);
    if (scale == 0)
        return 0;
    const double scaled = seconds * scale;
    if (!std::isfinite(scaled))
        return seconds;
    return std::round(scaled) / scale;
}

} // namespace

VadStreamState VadManager::makeStreamState() const {
    return VadStreamState::initial();
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState &state,
                                                  const VadSegmentationConfig &config, bool returnSeconds,
                                                  int timeResolution) {
    // A failing model step throws before anything of the caller's state is touched.
    VadResult scored = processChunk(chunk, state.modelState);
    const VadThresholds thresholds = config.thresholds(config_.defaultThreshold);
    const int64_t padding = streamingSampleCount(config.speechPadding());
    const int64_t minSilence = streamingSampleCount(config.minSilenceDuration());
    const auto n = static_cast<int64_t>(chunk.size());
    const int64_t end = state.processedSamples + n;
    const float p = scored.probability;

    VadStreamState next(std::move(scored.outputState), state.triggered, state.tempEndSample, end);
    std::optional<VadStreamEvent> event;
    const auto emit = [&](VadStreamEvent::Kind kind, int64_t sampleIndex) {
        std::optional<double> time;
        if (returnSeconds)
            time = streamingEventSeconds(sampleIndex, timeResolution);
        event = VadStreamEvent(kind, sampleIndex, time);
    };

    if (p >= thresholds.speech) {
        if (!state.triggered)
            emit(VadStreamEvent::Kind::speechStart, std::max<int64_t>(state.processedSamples - padding, 0));
        next.triggered = true;
        next.tempEndSample.reset();
    } else if (p < thresholds.silence && state.triggered) {
        const int64_t pending = state.tempEndSample.value_or(end);
        if (end - pending < minSilence) {
            next.tempEndSample = pending;
        } else {
            emit(VadStreamEvent::Kind::speechEnd, std::max<int64_t>(pending + padding - n, 0));
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    return VadStreamResult(std::move(next), event, p);
}

} // namespace DuzezorEduzu
