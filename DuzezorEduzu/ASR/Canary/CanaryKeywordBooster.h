#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Corrects a finished transcript with the user's vocabulary: the CTC keyword spotter listens to the same
// audio, and each term it heard that the text lacks replaces the word span most like it or, failing
// that, is inserted where it was heard. An immutable value; concurrent calls share only the spotter and
// the tokenizer.
class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;
        // Every distinct term kept from the detections, in code point order.
        std::vector<std::string> detected;
        // The terms written into the text, in the order they were applied.
        std::vector<std::string> applied;
    };

    // A missing tokenizer is refused with ASRError::notInitialized.
    CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer,
                         float minScore, float minSimilarity, float maxSimilarity, bool insertOnMiss,
                         float insertScoreFloor);

    // The 110M CTC model (downloaded when missing) and its tokenizer; maxSimilarity 0.97.
    static CanaryKeywordBooster load(float minScore, float minSimilarity, bool insertOnMiss,
                                     float insertScoreFloor, const ModelHub::CallOptions &options);

    // Spots the vocabulary's terms in the samples (16 kHz mono) and corrects the transcript. The
    // spotter's errors pass through; the caller's vocabulary is left as it is.
    Result boost(const std::string &transcript, std::span<const float> audioSamples,
                 const CustomVocabularyContext &vocabulary) const;
    // The correction alone, from the spotter's detections and the audio's sample count.
    Result correct(const std::vector<CtcKeywordSpotter::KeywordDetection> &detections,
                   const std::string &transcript, std::size_t sampleCount) const;

    // The vocabulary with CTC token ids on every term that has none.
    CustomVocabularyContext tokenized(const CustomVocabularyContext &vocabulary) const;
    // Lower-cased, with every punctuation character (Pc, Pd, Ps, Pe, Pi, Pf, Po) removed.
    static std::string normalize(std::string_view text);

    const CtcKeywordSpotter &spotter() const { return spotter_; }
    const std::shared_ptr<const CtcTokenizer> &tokenizer() const { return tokenizer_; }
    float minScore() const { return minScore_; }
    float minSimilarity() const { return minSimilarity_; }
    float maxSimilarity() const { return maxSimilarity_; }
    bool insertOnMiss() const { return insertOnMiss_; }
    float insertScoreFloor() const { return insertScoreFloor_; }

private:
    CtcKeywordSpotter spotter_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    float minScore_;
    float minSimilarity_;
    float maxSimilarity_;
    bool insertOnMiss_;
    float insertScoreFloor_;
};

} // namespace DuzezorEduzu
