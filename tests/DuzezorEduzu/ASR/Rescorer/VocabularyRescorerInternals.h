#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

namespace DuzezorEduzu {

// The tests' window into the rescorer's private steps.
struct VocabularyRescorerInternals {
    static std::optional<VocabularyRescorer::UTF8Range> lexical(std::string_view text) {
        return VocabularyRescorer::lexicalUTF8Range({0, text.size()}, text);
    }
    static std::string reworded(const std::string &reason, bool performed, bool passed) {
        return VocabularyRescorer::nonNumericComparisonReason(reason, performed, passed);
    }
    static std::string stopwordMessage(const std::vector<std::string> &words, float threshold) {
        return VocabularyRescorer::stopwordRuleMessage(words, threshold);
    }
    static std::pair<int, int> window(double start, double end, double frameDuration, double margin,
                                      int frames) {
        return VocabularyRescorer::evaluationWindow(start, end, frameDuration, margin, frames);
    }
    // Finalises `pending` over a transcript of `words` (times 0).
    static VocabularyRescorer::RescoreOutput
    finalize(const VocabularyRescorer &rescorer,
             const std::vector<VocabularyRescorer::PendingReplacement> &pending,
             const std::vector<std::string> &words,
             VocabularyRescorer::CandidateEvidenceCollector *collector = nullptr) {
        std::vector<VocabularyRescorer::ModifiedWord> modified;
        for (const std::string &word : words)
            modified.push_back({word, 0.0, 0.0});
        std::set<int> replaced;
        std::vector<VocabularyRescorer::RescoringResult> replacements;
        return rescorer.finalizeReplacements(pending, modified, replaced, replacements, collector);
    }
    static std::optional<int> record(const VocabularyRescorer::CTCMatchCandidate &candidate,
                                     const VocabularyRescorer::CTCMatchResult &result,
                                     VocabularyRescorer::CandidateEvidenceCollector *collector) {
        return VocabularyRescorer::recordCandidateEvidence(candidate, result, collector);
    }
};

} // namespace DuzezorEduzu
