#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ChunkResult.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Segment.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// Speaker probabilities for every 10 ms of 16 kHz mono audio, for a whole recording in one call or
// for a stream fed piece by piece. No locks: one caller at a time, and streaming and whole-recording
// calls share the speaker state.
class Nemotron3Diarizer {
public:
    // Timings of the last whole-recording run, in seconds.
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double projectionSeconds = 0; // of inputPrepSeconds, the split graph's projection
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };

    struct CompleteResult {
        std::vector<float> probabilities; // frameCount x numSpeakers, frame-major
        std::int64_t frameCount = 0;
    };

    // The models must have been loaded with the same configuration.
    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    void reset();

    // A whole recording; the speech mask has one entry per 10 ms mel frame, and chunks without
    // speech are not run (their frames come out as zeros).
    CompleteResult processComplete(std::span<const float> samples,
                                   const std::optional<std::vector<bool>> &speechMask = std::nullopt);

    // Refused with invalidState once finishStream() was called, even one that failed, until reset().
    void appendAudio(std::span<const float> samples);
    // Every window the buffered audio completes. When a window fails, the error propagates and that
    // window waits for the next call, which first hands out the windows run before it.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // The remaining windows; never more output frames in all than mel frames computed. A second
    // call returns nothing.
    std::vector<Nemotron3ChunkResult> finishStream();

    // One window through the model and the speaker-cache update.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

    // Runs of frames strictly above the threshold per speaker, at least minDurationSeconds long,
    // sorted by start (speaker order among equal starts).
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities,
                                                  std::int64_t frameCount, std::int64_t numSpeakers,
                                                  float threshold, float frameSeconds,
                                                  float minDurationSeconds);

    const Nemotron3Config &config() const { return config_; }
    const Nemotron3Models &models() const { return models_; }
    const Nemotron3StreamingState &state() const { return state_; }
    const Nemotron3StreamingFrontend &frontend() const { return frontend_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    bool streamFinished() const { return streamFinished_; }
    const PipelineProfile &lastProfile() const { return lastProfile_; }

private:
    Nemotron3Models::Output runModel(std::span<const float> features, std::int64_t length);
    std::vector<Nemotron3ChunkResult> runStreaming(bool final);
    std::int64_t leftContextFrames(std::int64_t leftOffsetMel) const;
    std::int64_t rightContextFrames(std::int64_t rightOffsetMel) const;

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    bool finishBegun_ = false; // a finishStream() ran, perhaps failed: the stream takes no more audio
    std::int64_t streamedFrameCount_ = 0;
    // Results of windows that ran in a call that then failed, handed out first by the next call.
    std::vector<Nemotron3ChunkResult> undelivered_;
    PipelineProfile lastProfile_;
};

} // namespace DuzezorEduzu
