#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunk.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/sys/Signposter.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// First stage of the offline diarizer: slides a window over the recording, runs the segmentation
// model on batches of up to 32 windows and decodes each frame's eight powerset classes into
// log-probabilities and 0/1 weights of three local speakers. Copies share the array pool.
struct OfflineSegmentationProcessor {
    using ChunkHandler = std::function<SegmentationChunk::ChunkContinuation(const SegmentationChunk &)>;

    static constexpr int maxBatchWindows = 32;
    static constexpr int localSpeakerCount = 3;

    AppLogger logger;
    platform::sys::Signposter signposter;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::vector<std::vector<int>> powerset;

    OfflineSegmentationProcessor();

    // The handler sees every window in order, on the calling thread, until it answers stop.
    // `stop` is checked after the warm-up, before every prediction and after every batch
    // (CancellationError).
    SegmentationOutput process(const AudioSampleSource &audioSource,
                               const platform::coreml::MLModel &segmentationModel,
                               const OfflineDiarizerConfig &config, const ChunkHandler &chunkHandler,
                               std::stop_token stop) const;

    // Refuses, with OfflineDiarizationError.invalidConfiguration naming segmentation.windowDurationSeconds,
    // the rate and the samples the model takes, a window the model's declared "audio" input cannot hold.
    // Called before any window-sized buffer is made: a window of hours would take gigabytes first.
    static void requireWindowFitsModel(const OfflineDiarizerConfig &config,
                                       const platform::coreml::MLModel &segmentationModel);

private:
    static const AppLogger &profilingLogger();
};

} // namespace DuzezorEduzu
