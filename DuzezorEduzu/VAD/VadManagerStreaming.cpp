// Streaming detection of VadManager: speech start and end events piece by piece.
#include "DuzezorEduzu/VAD/VadManager.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu {

namespace {

constexpr int64_t largestPosition = std::numeric_limits<int64_t>::max();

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

// A state the caller built or kept must describe a stream that can go on: positions that wrapped, or
// that lie outside the samples given, would come back as events at nonsense places.
// `finishing`: the held samples are about to be scored as a whole chunk.
void requireStreamCanAdvance(const VadStreamState &state, int64_t added, bool finishing) {
    const platform::sys::NumberCheck check("VadStreamState");
    const int64_t processed = state.processedSamples;
    if (processed < 0)
        check.refuse("processedSamples", platform::sys::numberText(processed), "at least 0");
    if (processed > largestPosition - added)
        check.refuse("processedSamples", platform::sys::numberText(processed),
                     "at most " + platform::sys::numberText(largestPosition - added) + " to take " +
                         platform::sys::numberText(added) + " more samples");
    const auto held = static_cast<int64_t>(state.pendingSamples.size());
    if (held > processed)
        check.refuse("processedSamples", platform::sys::numberText(processed),
                     "at least the " + platform::sys::numberText(held) + " pending samples");
    // The last chunk of the stream ends a whole chunk after its start, even when the stream ends inside it.
    if (finishing && held > 0 && processed - held > largestPosition - VadManager::chunkSize)
        check.refuse("processedSamples", platform::sys::numberText(processed),
                     "at most " + platform::sys::numberText(largestPosition - VadManager::chunkSize + held) +
                         " with " + platform::sys::numberText(held) + " pending samples");
    if (state.tempEndSample && (*state.tempEndSample < 0 || *state.tempEndSample > processed))
        check.refuse("tempEndSample", platform::sys::numberText(*state.tempEndSample),
                     "within 0..." + platform::sys::numberText(processed) + " (processedSamples)");
}

// Scores a stream's chunks one at a time and decides its events, on a copy of the caller's state.
class StreamStep {
public:
    StreamStep(VadManager &vad, const VadStreamState &state, const VadSegmentationConfig &config,
               float defaultThreshold, bool returnSeconds, int timeResolution)
        : vad_(vad), next_(state), thresholds_(config.thresholds(defaultThreshold)),
          padding_(streamingSampleCount(config.speechPadding())),
          minSilence_(streamingSampleCount(config.minSilenceDuration())), returnSeconds_(returnSeconds),
          timeResolution_(timeResolution),
          chunkStart_(state.processedSamples - static_cast<int64_t>(state.pendingSamples.size())) {}

    // Adds a piece to the held samples and scores every whole chunk.
    void take(std::span<const float> piece) {
        std::vector<float> &held = next_.pendingSamples;
        while (true) {
            if (held.empty() && piece.size() >= static_cast<std::size_t>(VadManager::chunkSize)) {
                score(piece.first(VadManager::chunkSize));
                piece = piece.subspan(VadManager::chunkSize);
                continue;
            }
            const std::size_t room = static_cast<std::size_t>(
                std::max<int64_t>(VadManager::chunkSize - static_cast<int64_t>(held.size()), 0));
            const std::size_t taken = std::min(room, piece.size());
            held.insert(held.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
            piece = piece.subspan(taken);
            if (held.size() < static_cast<std::size_t>(VadManager::chunkSize))
                return;
            score(std::span<const float>(held).first(VadManager::chunkSize));
            held.erase(held.begin(), held.begin() + VadManager::chunkSize);
        }
    }

    // Scores what is held back as the stream's last chunk and ends speech still in progress at the
    // stream's end.
    void finish() {
        std::vector<float> &held = next_.pendingSamples;
        if (!held.empty()) {
            score(held);
            held.clear();
        }
        if (next_.triggered)
            emit(VadStreamEvent::Kind::speechEnd, next_.processedSamples);
        next_.triggered = false;
        next_.tempEndSample.reset();
    }

    VadStreamResult result(int64_t processedSamples) {
        next_.processedSamples = processedSamples;
        const float probability = next_.lastProbability;
        return VadStreamResult(std::move(next_), std::move(events_), probability);
    }

private:
    // One chunk starting at chunkStart_; a short one is extended by the model step.
    void score(std::span<const float> chunk) {
        VadResult scored = vad_.processChunk(chunk, next_.modelState);
        next_.modelState = std::move(scored.outputState);
        next_.lastProbability = scored.probability;
        decide(scored.probability);
        chunkStart_ += VadManager::chunkSize;
    }

    void decide(float p) {
        const int64_t chunkEnd = chunkStart_ + VadManager::chunkSize;
        if (p >= thresholds_.speech) {
            if (!next_.triggered)
                emit(VadStreamEvent::Kind::speechStart, std::max<int64_t>(chunkStart_ - padding_, 0));
            next_.triggered = true;
            next_.tempEndSample.reset();
        } else if (p < thresholds_.silence && next_.triggered) {
            const int64_t pending = next_.tempEndSample.value_or(chunkEnd);
            if (chunkEnd - pending < minSilence_) {
                next_.tempEndSample = pending;
            } else {
                // The first silent chunk's start, moved forward by the padding.
                const int64_t silenceStart = std::max<int64_t>(pending - VadManager::chunkSize, 0);
                emit(VadStreamEvent::Kind::speechEnd,
                     silenceStart > largestPosition - padding_ ? largestPosition : silenceStart + padding_);
                next_.triggered = false;
                next_.tempEndSample.reset();
            }
        }
    }

    void emit(VadStreamEvent::Kind kind, int64_t sampleIndex) {
        std::optional<double> time;
        if (returnSeconds_)
            time = streamingEventSeconds(sampleIndex, timeResolution_);
        events_.emplace_back(kind, sampleIndex, time);
    }

    VadManager &vad_;
    VadStreamState next_;
    const VadThresholds thresholds_;
    const int64_t padding_;
    const int64_t minSilence_;
    const bool returnSeconds_;
    const int timeResolution_;
    // Where the next chunk to score starts in the stream.
    int64_t chunkStart_;
    std::vector<VadStreamEvent> events_;
};

} // namespace

VadStreamState VadManager::makeStreamState() const {
    return VadStreamState::initial();
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState &state,
                                                  const VadSegmentationConfig &config, bool returnSeconds,
                                                  int timeResolution) {
    const auto n = static_cast<int64_t>(chunk.size());
    requireStreamCanAdvance(state, n, false);
    // Works on a copy: a failing model step throws before anything of the caller's state is touched.
    StreamStep step(*this, state, config, config_.defaultThreshold, returnSeconds, timeResolution);
    step.take(chunk);
    return step.result(state.processedSamples + n);
}

VadStreamResult VadManager::finishStream(const VadStreamState &state, const VadSegmentationConfig &config,
                                         bool returnSeconds, int timeResolution) {
    requireStreamCanAdvance(state, 0, true);
    StreamStep step(*this, state, config, config_.defaultThreshold, returnSeconds, timeResolution);
    // A state built by hand may hold whole chunks back.
    step.take({});
    step.finish();
    return step.result(state.processedSamples);
}

} // namespace DuzezorEduzu
