#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcDPAlgorithm.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace platform::coreml {
class MLFeatureProvider;
class MLMultiArray;
} // namespace platform::coreml

namespace DuzezorEduzu {

// Finds where vocabulary terms were spoken: the CTC keyword model turns 16 kHz audio into per-frame token
// log-probabilities, and each term's tokens are searched in that matrix. An immutable value; one spotter
// may serve several threads at once (the models accept concurrent predictions).
class CtcKeywordSpotter {
public:
    using LogProbMatrix = std::vector<std::vector<float>>;

    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;
        int totalFrames;
        int startFrame;
        int endFrame; // one past the last frame that emitted a token of the term
        double startTime;
        double endTime;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
    };

    struct CtcLogProbResult {
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        int audioSamplesUsed = 0;
    };

    // Loads nothing and cannot fail.
    CtcKeywordSpotter(CtcModels models, int blankId);

    int blankId() const { return blankId_; }

    // Runs the models (nothing for empty audio; windows of 15 s overlapping by 2 s past 15 s) and searches
    // every term. Throws ASRError::processingFailed for unusable model outputs; model errors pass through.
    SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                const CustomVocabularyContext &customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // Searches every term over a stored matrix; runs no model.
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbMatrix &logProbs, double frameDuration,
                                                const CustomVocabularyContext &customVocabulary,
                                                std::optional<float> minScore = std::nullopt) const;
    // The single best placement of the tokens inside frames [searchStartFrame, searchEndFrame) (clamped to
    // the matrix), in matrix frames; (-inf, s, s) when the window cannot hold the tokens.
    CtcDPAlgorithm::Detection ctcWordSpotConstrained(const LogProbMatrix &logProbs,
                                                     std::span<const int> keywordTokens, int searchStartFrame,
                                                     int searchEndFrame) const;

    // Log-softmax per row, then blankBias taken off the blank entry (when not 0 and inside the row).
    static LogProbMatrix applyLogSoftmax(const LogProbMatrix &rawLogits, int blankId, float temperature,
                                         float blankBias);

private:
    friend struct CtcKeywordSpotterInternals; // the tests' window into the inference steps

    struct AudioInput {
        std::shared_ptr<platform::coreml::MLMultiArray> array;
        int validSamples;
    };

    SpotKeywordsResult searchVocabulary(const LogProbMatrix &logProbs, double frameDuration,
                                        const CustomVocabularyContext &customVocabulary,
                                        std::optional<float> minScore) const;

    CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;
    CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    AudioInput prepareAudioArray(std::span<const float> audioSamples) const;
    std::shared_ptr<platform::coreml::MLFeatureProvider>
    makeAudioFeatureProvider(const std::shared_ptr<platform::coreml::MLMultiArray> &array, int length) const;
    std::shared_ptr<platform::coreml::MLFeatureProvider>
    makeEncoderInput(const std::shared_ptr<platform::coreml::MLMultiArray> &melFeatures,
                     std::optional<int64_t> melLength) const;
    LogProbMatrix makeLogProbs(const platform::coreml::MLMultiArray &from, float temperature,
                               float blankBias) const;
    LogProbMatrix trimLogProbs(LogProbMatrix logProbs, int audioSampleCount) const;
    static std::vector<float> logSoftmax(std::span<const float> row, float temperature);

    // Sample ranges [start, end) of the overlapping windows over n samples.
    std::vector<std::pair<std::size_t, std::size_t>> chunkRanges(std::size_t sampleCount) const;
    // The log of the mean of the two probabilities.
    static float averagedLogProb(float a, float b);
    // Seconds per row of log-probabilities: the encoder's step of 1280 samples.
    double encoderStepSeconds() const {
        return static_cast<double>(ASRConstants::samplesPerEncoderFrame) / static_cast<double>(sampleRate_);
    }

    AppLogger logger_;
    CtcModels models_;
    int blankId_;
    int sampleRate_ = 16000;
    int maxModelSamples_ = 240000;
    int chunkOverlapSamples_ = 32000;
    float temperature_ = 1.0f;
    float blankBias_ = 0.0f;
};

} // namespace DuzezorEduzu
