#pragma once
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// Vocabulary boosting for a recogniser: built once from a vocabulary and a loaded CTC keyword model, it
// turns each recognised stretch (text, token timings, 16 kHz audio) into a corrected text and the terms
// heard in it. An immutable value; one session may serve several threads at once.
class VocabularyBoostingSession : public TranscriptRescoring {
public:
    // Terms without CTC token ids are tokenized with the tokenizer of the model variant's default folder
    // (terms that encode to nothing are dropped). Throws the tokenizer's errors, its own load's or the
    // rescorer's. `config` defaults to VocabularyRescorer::Config::defaultConfig().
    VocabularyBoostingSession(const CustomVocabularyContext &vocabulary, CtcModels ctcModels,
                              std::optional<VocabularyRescorer::Config> config = std::nullopt);

    const CustomVocabularyContext &vocabulary() const { return vocabulary_; }
    const ContextBiasingConstants::VocabSizeConfig &vocabSizeConfig() const { return vocabSizeConfig_; }
    const CtcKeywordSpotter &spotter() const { return spotter_; }
    const VocabularyRescorer &rescorer() const { return rescorer_; }
    // The similarity threshold rescoring runs with: the vocabulary's, raised to its size tier's.
    float similarityThreshold() const {
        return std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
    }

    // The preset of the unified recognisers, made once per process: the default configuration with the
    // rescue floors fixed at 0.30 and 0.50.
    static const VocabularyRescorer::Config &itnDefaultConfig();

    // Nothing for empty timings or audio, a spotter failure (logged), no log-probabilities, or no
    // replacement and no detection. Never throws.
    std::optional<VocabularyRescorer::RescoreOutput>
    rescore(const std::string &text, const std::vector<TokenTiming> &tokenTimings,
            std::span<const float> audioSamples) const override;

    // The detected terms' own spellings by start time, each lower-cased text once.
    static std::vector<std::string>
    detectedTermTexts(const std::vector<CtcKeywordSpotter::KeywordDetection> &detections);

private:
    static CustomVocabularyContext usableVocabulary(const CustomVocabularyContext &vocabulary,
                                                    const std::filesystem::path &tokenizerFolder,
                                                    const AppLogger &logger);

    AppLogger logger_;
    CustomVocabularyContext vocabulary_;
    CtcKeywordSpotter spotter_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
    VocabularyRescorer rescorer_;
};

} // namespace DuzezorEduzu
