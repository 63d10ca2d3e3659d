// The acoustic verdict on one candidate: the term against the words it would replace, over the same
// window of CTC log-probabilities.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

constexpr float evaluationMinusInfinity = -std::numeric_limits<float>::infinity();

std::string evaluationFixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::optional<float> evaluationFinite(float value) {
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

} // namespace

VocabularyRescorer VocabularyRescorer::withDebugMode(bool on) const {
    VocabularyRescorer copy = *this;
    copy.debugMode_ = on;
    return copy;
}

std::pair<int, int> VocabularyRescorer::evaluationWindow(double spanStartTime, double spanEndTime,
                                                         double frameDuration, double marginSeconds,
                                                         int frameCount) {
    const double margin = marginSeconds / frameDuration;
    const double start = spanStartTime / frameDuration;
    const double end = spanEndTime / frameDuration;
    const double limit = static_cast<double>(std::numeric_limits<int>::max() / 4);
    if (!(frameDuration > 0) || !std::isfinite(margin) || !std::isfinite(start) || !std::isfinite(end) ||
        std::abs(margin) > limit || std::abs(start) > limit || std::abs(end) > limit)
        return {0, 0};
    const int m = static_cast<int>(margin);
    return {std::max(0, static_cast<int>(start) - m), std::min(frameCount, static_cast<int>(end) + m)};
}

bool VocabularyRescorer::placementMeetsSpan(const CtcDPAlgorithm::Detection &placement, double spanStartTime,
                                            double spanEndTime, double frameDuration) {
    if (!(placement.endFrame > placement.startFrame))
        return true; // no placement: the scores alone decide (an empty window keeps the original)
    const double first = std::floor(spanStartTime / frameDuration);
    const double end = std::max(first + 1.0, std::ceil(spanEndTime / frameDuration));
    return static_cast<double>(placement.startFrame) < end && first < static_cast<double>(placement.endFrame);
}

VocabularyRescorer::CTCMatchResult
VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate &candidate,
                                     const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                     float cbw, double marginSeconds) const {
    const auto [windowStart, windowEnd] =
        evaluationWindow(candidate.spanStartTime, candidate.spanEndTime, frameDuration, marginSeconds,
                         static_cast<int>(logProbs.size()));
    auto placementOf = [&](const std::vector<int> &tokens) {
        return spotter_.ctcWordSpotConstrained(logProbs, tokens, windowStart, windowEnd);
    };
    auto scoreOf = [&](const std::vector<int> &tokens) { return placementOf(tokens).score; };
    CtcDPAlgorithm::Detection termPlacement = placementOf(candidate.vocabTokens);
    const float vocabScore = termPlacement.score;
    if (!ctcTokenizer_) {
        if (debugMode_)
            logger_.debug("  [WARN] No tokenizer - skipping CTC comparison for '" + candidate.originalPhrase +
                          "'");
        return {false,
                false,
                evaluationMinusInfinity,
                vocabScore,
                evaluationFinite(vocabScore),
                std::nullopt,
                std::nullopt,
                candidate.vocabTerm,
                "No tokenizer available"};
    }

    std::vector<int> termTokens = candidate.vocabTokens;
    float termScore = vocabScore;
    bool reencoded = false;
    if (std::vector<int> unmarked = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
        !unmarked.empty() && unmarked != candidate.vocabTokens) {
        const CtcDPAlgorithm::Detection unmarkedPlacement = placementOf(unmarked);
        if (vocabScore < unmarkedPlacement.score) {
            termTokens = std::move(unmarked);
            termScore = unmarkedPlacement.score;
            termPlacement = unmarkedPlacement;
            reencoded = true;
        }
    }

    const std::vector<int> originalTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (originalTokens.empty()) {
        if (debugMode_)
            logger_.debug("  [WARN] Empty tokens for '" + candidate.originalPhrase + "' - skipping");
        return {false,
                false,
                evaluationMinusInfinity,
                termScore,
                evaluationFinite(termScore),
                std::nullopt,
                std::nullopt,
                candidate.vocabTerm,
                "Empty tokens for original phrase"};
    }
    const float originalScore = scoreOf(originalTokens);
    const float boost = config_.adaptiveCbw(cbw, static_cast<int>(termTokens.size()));
    const float boosted = termScore + boost;
    // The margin lets the search find a term the word timings place a little off, not one heard wholly
    // beside the words: such a term was said over other words (or in audio before the text began, as in
    // a window's left context), and one heard term must not replace two stretches of words.
    const bool heardOverTheWords =
        placementMeetsSpan(termPlacement, candidate.spanStartTime, candidate.spanEndTime, frameDuration);
    const bool replace = originalScore < boosted && heardOverTheWords;

    if (debugMode_) {
        logger_.debug("  " + std::string(candidate.spanLength >= 2 ? "[MULTI] " : "") + "'" +
                      candidate.originalPhrase + "' vs '" + candidate.vocabTerm +
                      "' (sim=" + evaluationFixed2(candidate.similarity) +
                      ", span=" + std::to_string(candidate.spanLength) + ")");
        logger_.debug("    TDT span: [" + evaluationFixed2(candidate.spanStartTime) + "-" +
                      evaluationFixed2(candidate.spanEndTime) + "s]");
        logger_.debug("    CTC('" + candidate.originalPhrase + "'): " + evaluationFixed2(originalScore));
        const std::string weight = config_.useAdaptiveThresholds
                                       ? "adaptive=" + evaluationFixed2(boost) +
                                             " (base=" + StringUtils::formatDecimal(cbw) +
                                             ", tokens=" + std::to_string(termTokens.size()) + ")"
                                       : evaluationFixed2(cbw);
        logger_.debug("    CTC('" + candidate.vocabTerm + "' [" + (reencoded ? "no-boundary" : "boundary") +
                      "]): " + evaluationFixed2(termScore) + " + cbw=" + weight + " = " +
                      evaluationFixed2(boosted));
        logger_.debug(std::string("    -> ") + (replace ? "REPLACE" : "KEEP") +
                      (originalScore < boosted && !heardOverTheWords
                           ? " (vocab heard beside the words)"
                           : std::string(" (vocab ") + (replace ? ">" : "<=") + " original)"));
    }

    // The first non-empty piece between spaces: spaces in front of the first word are not a piece.
    const std::string_view phrase = candidate.originalPhrase;
    const std::size_t pieceStart = phrase.find_first_not_of(' ');
    const std::string_view firstPiece =
        pieceStart == std::string_view::npos
            ? phrase
            : phrase.substr(pieceStart, phrase.find(' ', pieceStart) - pieceStart);
    const std::string replacement = preserveCapitalization(firstPiece, candidate.vocabTerm);
    std::string reason = std::string(candidate.spanLength < 2 ? "CTC-vs-CTC" : "CTC-vs-CTC (multi-word)") +
                         ": '" + candidate.vocabTerm + "'=" + evaluationFixed2(boosted) + " " +
                         (originalScore < boosted ? ">" : "<=") + " '" + candidate.originalPhrase +
                         "'=" + evaluationFixed2(originalScore);
    if (originalScore < boosted && !heardOverTheWords)
        reason += "; the term was heard beside the words, not over them";
    return {replace,
            true,
            originalScore,
            boosted,
            evaluationFinite(termScore),
            evaluationFinite(originalScore),
            evaluationFinite(boost),
            replacement,
            reason};
}

float VocabularyRescorer::checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                                float currentSimilarity, float minSimilarity) const {
    // A NaN threshold would fail every comparison silently, as if no term were ever similar enough.
    if (std::isnan(minSimilarity))
        platform::sys::NumberCheck("VocabularyRescorer").refuse("minSimilarity", "nan", "a number");
    const std::size_t wordLength = platform::text::UnicodeText::characterCount(normalizedWord);
    const float ratio = static_cast<float>(wordLength) /
                        static_cast<float>(platform::text::UnicodeText::characterCount(vocabTerm));
    if (!(ratio < 0.75f) || wordLength > 4)
        return minSimilarity;
    const float raised = std::max(minSimilarity, 0.8f);
    if (debugMode_ && currentSimilarity >= minSimilarity)
        logger_.debug("    [LENGTH] '" + std::string(normalizedWord) + "' too short (ratio=" +
                      evaluationFixed2(ratio) + "), raising threshold to " + evaluationFixed2(raised));
    return raised;
}

std::string VocabularyRescorer::nonNumericComparisonReason(const std::string &legacyReason,
                                                           bool comparisonWasPerformed,
                                                           bool comparisonPassed) {
    if (legacyReason.find(" > ") == std::string::npos && legacyReason.find(" <= ") == std::string::npos)
        return legacyReason;
    if (!comparisonWasPerformed)
        return "CTC comparison unavailable: required finite score evidence was missing";
    return std::string("CTC comparison ") + (comparisonPassed ? "passed" : "rejected") +
           ": one or more finite diagnostic scores were unavailable";
}

std::string VocabularyRescorer::stopwordRuleMessage(const std::vector<std::string> &normalizedSpanWords,
                                                    float newThreshold) {
    std::string span;
    for (std::size_t i = 0; i < normalizedSpanWords.size(); ++i)
        span += (i == 0 ? "" : " ") + normalizedSpanWords[i];
    return "    [STOPWORD] span '" + span + "' contains stopword, raising threshold to " +
           evaluationFixed2(newThreshold);
}

} // namespace DuzezorEduzu
