#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <string>
#include <utility>

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

using Nemotron3Clock = std::chrono::steady_clock;

double nemotron3Lap(Nemotron3Clock::time_point &lap) {
    const auto now = Nemotron3Clock::now();
    const double seconds = std::chrono::duration<double>(now - lap).count();
    lap = now;
    return seconds;
}

// One NaN or infinite sample spreads through the mel frames into the FIFO and the speaker cache, and
// the speakers of the rest of the session vanish without a word. A finite sample far beyond full scale
// overflows the mel frames instead, and kept in the front end it failed every later call.
void nemotron3RequireFinite(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw Nemotron3Error(Nemotron3Error::Case::invalidState, "Audio samples must be finite numbers");
    if (const auto why = StreamIntake::untakeable(samples))
        throw Nemotron3Error(Nemotron3Error::Case::invalidState, *why);
}

} // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)), models_(std::move(models)), updater_(config_, models_.silenceEmbedding()),
      state_(config_), logger_("Nemotron3Diarizer"), frontend_(config_) {}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    finishBegun_ = false;
    streamedFrameCount_ = 0;
    undelivered_.clear();
}

std::int64_t Nemotron3Diarizer::leftContextFrames(std::int64_t leftOffsetMel) const {
    const std::int64_t S = config_.subsamplingFactor;
    return (leftOffsetMel + S / 2) / S;
}

std::int64_t Nemotron3Diarizer::rightContextFrames(std::int64_t rightOffsetMel) const {
    const std::int64_t S = config_.subsamplingFactor;
    return (rightOffsetMel + S - 1) / S;
}

Nemotron3Models::Output Nemotron3Diarizer::runModel(std::span<const float> features, std::int64_t length) {
    return config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                              : models_.run(features, length, state_, config_);
}

Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures,
                                             std::int64_t chunkMelLength, std::int64_t leftOffsetMel,
                                             std::int64_t rightOffsetMel) {
    // Length and context lie inside the window; a value past it would overflow the rounding to encoder
    // frames.
    for (const auto &[offset, name] : {std::pair{chunkMelLength, "chunkMelLength"},
                                       {leftOffsetMel, "leftOffsetMel"},
                                       {rightOffsetMel, "rightOffsetMel"}})
        if (offset < 0 || offset > config_.chunkMelFrames())
            throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                                 std::string(name) + " " + std::to_string(offset) + " is outside 0 to " +
                                     std::to_string(config_.chunkMelFrames()) + " mel frames");
    const auto output = runModel(chunkFeatures, chunkMelLength);
    return updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                           output.highResPredictions, leftContextFrames(leftOffsetMel),
                           rightContextFrames(rightOffsetMel));
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_ || finishBegun_)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "appendAudio after finishStream() without reset()");
    nemotron3RequireFinite(samples);
    frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runStreaming(bool final) {
    // Windows a failed call had run come first: the speaker state has already moved past them.
    std::vector<Nemotron3ChunkResult> results = std::exchange(undelivered_, {});
    try {
        while (auto window = frontend_.peekChunk(final)) {
            Nemotron3ChunkResult result =
                step(window->features, window->length, window->leftOffset, window->rightOffset);
            // Only a window that ran is left behind; a failed one is given again by the next call.
            frontend_.advance();
            if (final) {
                // Never more output frames than 10 ms mel frames were computed.
                const std::int64_t room =
                    std::max<std::int64_t>(frontend_.melFramesComputed() - streamedFrameCount_, 0);
                if (result.frameCount > room) {
                    result.frameCount = room;
                    result.probabilities.resize(static_cast<std::size_t>(room * result.numSpeakers));
                }
            }
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        undelivered_ = std::move(results);
        throw;
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    return runStreaming(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_)
        return {};
    // The end frames are computed now, padded with silence: audio appended after a finish that failed
    // would never reach them.
    finishBegun_ = true;
    auto results = runStreaming(true);
    // Set once the last window ran, so a finish that failed can be called again.
    streamFinished_ = true;
    return results;
}

Nemotron3Diarizer::CompleteResult
Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                   const std::optional<std::vector<bool>> &speechMask) {
    const std::int64_t n = config_.numSpeakers;
    if (n <= 0)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "processComplete needs at least one speaker, got " + std::to_string(n));
    nemotron3RequireFinite(samples);
    reset();
    const auto total = Nemotron3Clock::now();
    auto lap = total;
    PipelineProfile profile;

    const auto spectrogram = Nemotron3StreamingFrontend::makeSpectrogram(Nemotron3StreamingFrontend::preemph);
    auto mel = spectrogram->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                                  std::nullopt);
    const std::int64_t M = mel.melLength;
    profile.melSeconds = nemotron3Lap(lap);

    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), M, M);
    const std::int64_t S = config_.subsamplingFactor, u = config_.upsampleFactor;
    std::vector<float> output;
    std::int64_t coreStart = 0;
    while (true) {
        nemotron3Lap(lap);
        auto window = loader.next();
        profile.chunkSliceSeconds += nemotron3Lap(lap);
        if (!window)
            break;
        const std::int64_t coreEnd = std::min(M, coreStart + config_.chunkLen * S);
        bool speech = true;
        if (speechMask) {
            const std::int64_t end =
                std::min<std::int64_t>(coreEnd, static_cast<std::int64_t>(speechMask->size()));
            speech = false;
            for (std::int64_t i = coreStart; i < end && !speech; ++i)
                speech = (*speechMask)[static_cast<std::size_t>(i)];
        }
        coreStart = coreEnd;
        if (!speech) {
            // The frames this chunk would have given, as silence; the speaker state stays as it was.
            ++profile.skippedChunks;
            const std::int64_t lc = leftContextFrames(window->leftOffset),
                               rc = rightContextFrames(window->rightOffset);
            const std::int64_t valid = (window->length + S - 1) / S;
            const std::int64_t frames = std::max<std::int64_t>(
                std::min(config_.chunkEncFrames() - lc - rc, std::max<std::int64_t>(valid - lc, 0)), 0);
            output.resize(output.size() + static_cast<std::size_t>(u * n * frames), 0.0f);
            continue;
        }
        const auto modelOutput = runModel(window->features, window->length);
        profile.inferenceSeconds += nemotron3Lap(lap);
        profile.inputPrepSeconds += modelOutput.inputPrepSeconds;
        profile.projectionSeconds += modelOutput.projectionSeconds;
        profile.predictSeconds += modelOutput.predictSeconds;
        profile.readbackSeconds += modelOutput.readbackSeconds;
        const auto result =
            updater_.update(state_, modelOutput.chunkEmbeddings, modelOutput.chunkLength,
                            modelOutput.predictions, modelOutput.highResPredictions,
                            leftContextFrames(window->leftOffset), rightContextFrames(window->rightOffset));
        profile.stateUpdateSeconds += nemotron3Lap(lap);
        output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += nemotron3Lap(lap);
        ++profile.chunkCount;
    }
    const std::int64_t frames = static_cast<std::int64_t>(output.size()) / n;
    profile.totalSeconds = std::chrono::duration<double>(Nemotron3Clock::now() - total).count();
    lastProfile_ = profile;

    CompleteResult result;
    result.frameCount = std::min(frames, M);
    output.resize(static_cast<std::size_t>(result.frameCount * n));
    result.probabilities = std::move(output);
    return result;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    // A NaN threshold or frame length would find no segment at all and call that a result.
    const platform::sys::NumberCheck check("Nemotron3Diarizer.segments", [](const std::string &message) {
        throw Nemotron3Error(Nemotron3Error::Case::invalidState, message);
    });
    check.finite(threshold, "threshold");
    check.positive(frameSeconds, "frameSeconds");
    check.finite(minDurationSeconds, "minDurationSeconds");
    std::vector<Nemotron3Segment> found;
    if (frameCount <= 0 || numSpeakers <= 0)
        return found;
    // Segment times are frames x frameSeconds in single precision: the last must still be a number.
    if (!std::isfinite(static_cast<float>(frameCount) * frameSeconds))
        check.refuse("frameSeconds", platform::sys::numberText(frameSeconds),
                     "such that " + platform::sys::numberText(frameCount) + " frames last a finite time");
    if (static_cast<std::int64_t>(probabilities.size()) / numSpeakers < frameCount)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "segments needs " + std::to_string(frameCount) + " x " +
                                 std::to_string(numSpeakers) + " probabilities, got " +
                                 std::to_string(probabilities.size()));
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        std::int64_t start = -1;
        for (std::int64_t t = 0; t <= frameCount; ++t) {
            const bool active =
                t < frameCount && probabilities[static_cast<std::size_t>(t * numSpeakers + s)] > threshold;
            if (active && start < 0) {
                start = t;
            } else if (!active && start >= 0) {
                if (static_cast<float>(t - start) * frameSeconds >= minDurationSeconds)
                    found.push_back(
                        {s, static_cast<float>(start) * frameSeconds, static_cast<float>(t) * frameSeconds});
                start = -1;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Nemotron3Segment &a, const Nemotron3Segment &b) {
        return a.startSeconds < b.startSeconds;
    });
    return found;
}

} // namespace DuzezorEduzu
