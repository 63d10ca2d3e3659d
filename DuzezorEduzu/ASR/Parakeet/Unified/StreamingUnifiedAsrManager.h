#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedManagerLoading.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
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
// The operation lock is held for a whole load from a folder (never over a hub transfer), processing call,
// finish, reset or cleanup; the state lock guards the buffers and the text, so appendAudio and the
// getters never wait for a model. Callbacks run with no lock held.
class StreamingUnifiedAsrManager : public UnifiedManagerLoading {
public:
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    // Without a configuration: cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    std::string displayName() const override;

    using UnifiedManagerLoading::configureVocabularyBoosting;
    // Any rescorer in place of a vocabulary session. The text so far is committed unrescored and the
    // rescoring audio starts with the next sample; null ends rescoring and keeps all the text so far as
    // plain text. A failure changes nothing.
    void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                     std::size_t termCount) override;

    void appendAudio(const platform::audio::PCMBuffer &buffer) override;
    void processBufferedAudio() override;
    // Decodes the rest, the last look-ahead included, and returns the text. Later calls plan nothing and
    // return the same text until reset(); audio appended meanwhile is dropped with one warning. Frames
    // that failed windows left behind the context are skipped with a warning, and decoding goes on.
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    // The timings gathered since the last call, and empties them.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

private:
    UnifiedLoadPlan loadPlan() const override;
    // The caller holds operationMutex_.
    void runWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::Plan &plan);
    void trimSamples();
    void rescoreSegment(bool force);
    // The caller holds stateMutex_.
    std::string currentTextLocked() const;
    void dropVocabAudioLocked(std::int64_t count);
    // What the intake just appended, mirrored for the vocabulary session.
    void mirrorForVocabLocked(std::span<const float> appended);

    // Under operationMutex_.
    UnifiedStreamingWindower windower_;

    mutable std::mutex stateMutex_;
    // Under stateMutex_ (written with operationMutex_ held too where a processing call changes them).
    // The stream's resampler and its samples from samplesGlobalStart_ on; reset() starts both afresh,
    // finish() takes the resampler's tail.
    StreamIntake intake_;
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
    // Set by finish() until reset(): appends are dropped, the first with a warning.
    bool finished_ = false;
    bool warnedAfterFinish_ = false;
};

} // namespace DuzezorEduzu
