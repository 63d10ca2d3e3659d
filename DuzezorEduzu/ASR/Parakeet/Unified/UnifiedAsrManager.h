#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedManagerLoading.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "platform/coreml/MLModelConfiguration.h"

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
// The operation lock is held for a whole load from a folder (never over a hub transfer), transcription,
// finish, reset or cleanup; the state lock guards the buffer and what the getters read, so appendAudio
// and the getters never wait for a model.
class UnifiedAsrManager : public UnifiedManagerLoading {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                      UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    const UnifiedBatchLayout &layout() const { return layout_; }

    std::string displayName() const override;

    using UnifiedManagerLoading::configureVocabularyBoosting;
    // Any rescorer in place of a vocabulary session; null turns rescoring off. A failure keeps the
    // previous one.
    void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                     std::size_t termCount) override;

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
    // end cut to the clip duration, never before its own start. A secondsPerFrame that is no positive number,
    // or that takes a time past the double range, is refused by name.
    static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkToken> &tokens,
                                                 double secondsPerFrame,
                                                 const std::map<std::int64_t, std::string> &vocabulary,
                                                 std::optional<double> clipDuration);

private:
    UnifiedLoadPlan loadPlan() const override;
    // The caller holds operationMutex_.
    std::vector<ChunkToken> decodedTokens(std::span<const float> samples);
    std::vector<ChunkToken> windowTokens(std::span<const float> samples, std::int64_t start,
                                         std::int64_t end);
    std::string rescoredText(const std::string &text, const std::vector<TokenTiming> &timings,
                             std::span<const float> samples) const;
    std::vector<TokenTiming> timingsOf(const std::vector<ChunkToken> &merged, std::size_t sampleCount) const;
    std::string transcribeLocked(std::span<const float> samples);

    const UnifiedBatchLayout layout_;

    // Under operationMutex_.
    std::shared_ptr<const TranscriptRescoring> vocabularyBoosting_;

    mutable std::mutex stateMutex_;
    // Under stateMutex_.
    // The appended stream through one resampler, so buffer edges are not filtered against silence;
    // finish() takes the resampler's tail, reset() starts both afresh.
    StreamIntake intake_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
};

} // namespace DuzezorEduzu
