#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Whole recordings with the unified model set: 15-second windows overlapping by 2 seconds, each decoded
// from a fresh decoder state, merged at the seams and optionally rescored against a vocabulary. As a
// streaming recogniser it buffers everything and transcribes once, at finish().
//
// The operation lock is held for a whole load, transcription, finish, reset or cleanup; the state lock
// guards the buffer and what the getters read, so appendAudio and the getters never wait for a model.
class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                      UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    const UnifiedConfig &config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    const UnifiedBatchLayout &layout() const { return layout_; }

    std::string displayName() const override;

    void loadModels(const std::filesystem::path &from);
    // root (default Application Support/DuzezorEduzu/Models)/parakeet-unified-en-0.6b, filled from the hub.
    void loadModels(const std::optional<std::filesystem::path> &to,
                    const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                    DownloadProgressHandler progressHandler = {}, const ModelHub::CallOptions &options = {});
    void loadModels() override;
    // The configuration the encoder was loaded with; nothing while it is not loaded.
    std::optional<platform::coreml::MLModelConfiguration> loadedEncoderConfiguration() const;

    // A new session for the vocabulary (the unified preset when no configuration is given); a failure
    // keeps the previous one.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    // Any rescorer in place of a vocabulary session; null turns rescoring off.
    void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                     std::size_t termCount);

    std::string transcribe(std::span<const float> samples);
    std::string transcribe(const platform::audio::PCMBuffer &buffer);
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    void appendAudio(const platform::audio::PCMBuffer &buffer) override;
    // Everything waits for finish().
    void processBufferedAudio() override {}
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    // The text of the last finish(); "" before it.
    std::string getPartialTranscript() const override;

    // Token tuples to timings: unknown ids skipped, each end cut where the next token starts and the last
    // end cut to the clip duration, never before its own start.
    static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkToken> &tokens,
                                                 double secondsPerFrame,
                                                 const std::map<std::int64_t, std::string> &vocabulary,
                                                 std::optional<double> clipDuration);

private:
    // The caller holds operationMutex_.
    void loadModelsFrom(const std::filesystem::path &from);
    UnifiedLoadPlan loadPlan() const;
    std::vector<ChunkToken> decodedTokens(std::span<const float> samples);
    std::vector<ChunkToken> windowTokens(std::span<const float> samples, std::int64_t start,
                                         std::int64_t end);
    std::string rescoredText(const std::string &text, const std::vector<TokenTiming> &timings,
                             std::span<const float> samples) const;
    std::vector<TokenTiming> timingsOf(const std::vector<ChunkToken> &merged, std::size_t sampleCount) const;
    std::string transcribeLocked(std::span<const float> samples);

    AppLogger logger_{"UnifiedOffline"};
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;
    AudioConverter audioConverter_;

    mutable std::mutex operationMutex_;
    // Under operationMutex_.
    UnifiedModelSet models_;
    std::shared_ptr<const TranscriptRescoring> vocabularyBoosting_;

    mutable std::mutex stateMutex_;
    // Under stateMutex_.
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
};

} // namespace DuzezorEduzu
