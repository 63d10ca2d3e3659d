#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// A live stream through the unified model set at a fixed latency: every window the audio fills runs the
// encoder over left context, chunk and look-ahead, and only the chunk's new frames are decoded, with the
// prediction network's state running on across windows. With a vocabulary session the text is committed
// in segments of about 15 seconds ending at a word start, each rescored against its audio first.
//
// The operation lock is held for a whole load, processing call, finish, reset or cleanup; the state lock
// guards the buffers and the text, so appendAudio and the getters never wait for a model. Callbacks run
// with no lock held.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    // Without a configuration: cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    const UnifiedConfig &config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;

    std::string displayName() const override;

    void loadModels(const std::filesystem::path &from);
    // root (default Application Support/DuzezorEduzu/Models)/parakeet-unified-en-0.6b, filled from the hub.
    void loadModels(const std::optional<std::filesystem::path> &to,
                    const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                    DownloadProgressHandler progressHandler = {}, const ModelHub::CallOptions &options = {});
    void loadModels() override;
    // The configuration the encoder was loaded with; nothing while it is not loaded.
    std::optional<platform::coreml::MLModelConfiguration> loadedEncoderConfiguration() const;

    // A new session for the vocabulary (the unified preset when no configuration is given). The text so
    // far is committed unrescored and the rescoring audio starts with the next sample. A failure changes
    // nothing.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // The same with any rescorer in place of a vocabulary session.
    void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                     std::size_t termCount);

    void appendAudio(const platform::audio::PCMBuffer &buffer) override;
    void processBufferedAudio() override;
    // Decodes the rest, the last look-ahead included, and returns the text. Later calls plan nothing and
    // return the same text until reset().
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    // The timings gathered since the last call, and empties them.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

private:
    // The caller holds operationMutex_.
    void loadModelsFrom(const std::filesystem::path &from);
    UnifiedLoadPlan loadPlan() const;
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::Plan &plan);
    void trimSamples();
    void rescoreSegment(bool force);
    // The caller holds stateMutex_.
    std::string currentTextLocked() const;
    void dropVocabAudioLocked(std::int64_t count);

    AppLogger logger_{"UnifiedStreaming"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    AudioConverter audioConverter_;

    mutable std::mutex operationMutex_;
    // Under operationMutex_.
    UnifiedModelSet models_;
    UnifiedStreamingWindower windower_;

    mutable std::mutex stateMutex_;
    // Under stateMutex_ (written with operationMutex_ held too where a processing call changes them).
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<const TranscriptRescoring> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
};

} // namespace DuzezorEduzu
