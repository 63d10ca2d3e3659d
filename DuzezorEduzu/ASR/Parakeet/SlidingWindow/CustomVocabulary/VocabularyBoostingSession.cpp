#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext &vocabulary,
                                                     CtcModels ctcModels,
                                                     std::optional<VocabularyRescorer::Config> config)
    : logger_("VocabBoosting"),
      vocabulary_(usableVocabulary(vocabulary, ctcModels.tokenizerFolder(), logger_)),
      spotter_(ctcModels, static_cast<int>(ctcModels.vocabulary.size())),
      vocabSizeConfig_(
          ContextBiasingConstants::rescorerConfig(static_cast<int64_t>(vocabulary_.terms.size()))),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_,
                                           config.value_or(VocabularyRescorer::Config::defaultConfig()),
                                           ctcModels.tokenizerFolder())) {}

CustomVocabularyContext
VocabularyBoostingSession::usableVocabulary(const CustomVocabularyContext &vocabulary,
                                            const std::filesystem::path &tokenizerFolder,
                                            const AppLogger &logger) {
    // NaN fails every similarity comparison, and the rescorer would then put any spotted term in place
    // of any word: such a threshold is refused where the vocabulary enters.
    if (std::isnan(vocabulary.minSimilarity))
        platform::sys::NumberCheck("VocabularyBoostingSession").refuse("minSimilarity", "nan", "a number");
    const auto hasIds = [](const CustomVocabularyTerm &term) {
        return term.ctcTokenIds() && !term.ctcTokenIds()->empty();
    };
    std::vector<CustomVocabularyTerm> terms;
    if (std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), hasIds)) {
        terms = vocabulary.terms;
    } else {
        const auto tokenizer = CtcTokenizer::load(tokenizerFolder);
        int encoded = 0;
        std::vector<std::string> dropped;
        for (const CustomVocabularyTerm &term : vocabulary.terms) {
            if (hasIds(term)) {
                terms.push_back(term);
                continue;
            }
            std::vector<int> ids = tokenizer->encode(term.text());
            if (ids.empty()) {
                dropped.push_back(term.text());
                continue;
            }
            ++encoded;
            terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                               term.minSimilarity());
        }
        logger.info("Tokenized " + std::to_string(encoded) + " vocabulary term(s) with the CTC tokenizer");
        for (const std::string &text : dropped)
            logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    if (terms.empty())
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    return CustomVocabularyContext(std::move(terms), vocabulary.alpha, vocabulary.minCtcScore,
                                   vocabulary.minSimilarity, vocabulary.minCombinedConfidence,
                                   vocabulary.minTermLength);
}

const VocabularyRescorer::Config &VocabularyBoostingSession::itnDefaultConfig() {
    static std::once_flag once;
    static VocabularyRescorer::Config config;
    std::call_once(once, [] {
        namespace Constants = ContextBiasingConstants;
        config = VocabularyRescorer::Config{true,
                                            3,
                                            Constants::defaultShortTermCbwTaperPivot(),
                                            Constants::defaultShortTermCbwTaperExponent(),
                                            0.30f,
                                            0.50f,
                                            Constants::defaultSpotterRescueEnabled()};
    });
    return config;
}

std::optional<VocabularyRescorer::RescoreOutput>
VocabularyBoostingSession::rescore(const std::string &text, const std::vector<TokenTiming> &tokenTimings,
                                   std::span<const float> audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty())
        return std::nullopt;
    try {
        const CtcKeywordSpotter::SpotKeywordsResult spotted =
            spotter_.spotKeywordsWithLogProbs(audioSamples, vocabulary_);
        if (spotted.logProbs.empty()) {
            logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
            return std::nullopt;
        }
        VocabularyRescorer::RescoreOutput output =
            rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                      vocabSizeConfig_.cbw, 0.5, similarityThreshold());
        std::vector<std::string> detected = detectedTermTexts(spotted.detections);
        if (output.wasModified) {
            logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                         " replacement(s)");
            for (const VocabularyRescorer::RescoringResult &replacement : output.replacements)
                if (replacement.shouldReplace)
                    logger_.debug("  '" + replacement.originalWord + "' \u2192 '" +
                                  replacement.replacementWord.value_or("") + "'");
            output.detectedTerms = std::move(detected);
            return output;
        }
        if (!detected.empty())
            return VocabularyRescorer::RescoreOutput{text, std::move(output.replacements), false,
                                                     std::move(detected)};
        return std::nullopt;
    } catch (const std::exception &error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    } catch (...) {
        logger_.warning("Vocabulary rescoring failed: unknown error");
    }
    return std::nullopt;
}

std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection> &detections) {
    std::vector<const CtcKeywordSpotter::KeywordDetection *> order;
    for (const auto &detection : detections)
        order.push_back(&detection);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto *a, const auto *b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto *detection : order)
        if (seen.insert(detection->term.textLowercased()).second)
            texts.push_back(detection->term.text());
    return texts;
}

} // namespace DuzezorEduzu
