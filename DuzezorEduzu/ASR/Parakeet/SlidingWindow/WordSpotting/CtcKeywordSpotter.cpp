#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                            const CustomVocabularyContext &customVocabulary,
                                            std::optional<float> minScore) const {
    if (audioSamples.empty())
        return {};
    // A NaN or infinite sample turns its rows into NaN, where no term can ever be found.
    if (!allSamplesFinite(audioSamples))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
    CtcLogProbResult computed = audioSamples.size() > static_cast<std::size_t>(maxModelSamples_)
                                    ? computeLogProbsChunked(audioSamples)
                                    : computeWithStagedModels(audioSamples);
    if (computed.logProbs.empty())
        return {};
    SpotKeywordsResult result =
        searchVocabulary(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.logProbs = std::move(computed.logProbs);
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::spotKeywordsFromLogProbs(const LogProbMatrix &logProbs, double frameDuration,
                                            const CustomVocabularyContext &customVocabulary,
                                            std::optional<float> minScore) const {
    if (logProbs.empty())
        return {};
    // Detections are timed as frame x frameDuration: a duration that is no positive number, or one whose
    // product with the frames leaves the double range, would time them at NaN or infinity.
    const platform::sys::NumberCheck check("CtcKeywordSpotter");
    check.positive(frameDuration, "frameDuration");
    if (!std::isfinite(frameDuration * static_cast<double>(logProbs.size())))
        check.refuse("frameDuration", platform::sys::numberText(frameDuration),
                     "one that times " + std::to_string(logProbs.size()) + " frames finitely");
    SpotKeywordsResult result = searchVocabulary(logProbs, frameDuration, customVocabulary, minScore);
    result.logProbs = logProbs;
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult
CtcKeywordSpotter::searchVocabulary(const LogProbMatrix &logProbs, double frameDuration,
                                    const CustomVocabularyContext &customVocabulary,
                                    std::optional<float> minScore) const {
    namespace Constants = ContextBiasingConstants;
    SpotKeywordsResult result;
    result.frameDuration = frameDuration;
    result.totalFrames = static_cast<int>(logProbs.size());
    for (const CustomVocabularyTerm &term : customVocabulary.terms) {
        if (customVocabulary.minTermLength > 0 &&
            platform::text::UnicodeText::characterCount(term.text()) <
                static_cast<std::size_t>(customVocabulary.minTermLength))
            continue;
        const std::optional<std::vector<int>> &tokens =
            term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!tokens || tokens->empty())
            continue;
        float threshold = Constants::defaultMinSpotterScore;
        if (minScore) {
            const int extraTokens =
                std::max(0, static_cast<int>(tokens->size()) - Constants::baselineTokenCountForThreshold);
            threshold = *minScore - Constants::thresholdRelaxationPerToken * static_cast<float>(extraTokens);
        }
        for (const CtcDPAlgorithm::Detection &found :
             CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_))
            result.detections.push_back({term, found.score, result.totalFrames, found.startFrame,
                                         found.endFrame,
                                         static_cast<double>(found.startFrame) * frameDuration,
                                         static_cast<double>(found.endFrame) * frameDuration});
    }
    return result;
}

CtcDPAlgorithm::Detection CtcKeywordSpotter::ctcWordSpotConstrained(const LogProbMatrix &logProbs,
                                                                    std::span<const int> keywordTokens,
                                                                    int searchStartFrame,
                                                                    int searchEndFrame) const {
    const int frames = static_cast<int>(logProbs.size());
    const int start = std::max(0, searchStartFrame);
    const int end = std::min(frames, searchEndFrame);
    const int keywordLength = static_cast<int>(keywordTokens.size());
    if (keywordLength == 0 || end <= start || end - start < keywordLength)
        return {-std::numeric_limits<float>::infinity(), start, start};

    const auto window = std::span<const std::vector<float>>(logProbs).subspan(
        static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    const CtcDPAlgorithm::DPTables tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
    const std::size_t n = keywordTokens.size();
    std::size_t bestRow = 0;
    float best = CtcDPAlgorithm::NEG;
    for (std::size_t r = n; r <= window.size(); ++r)
        if (tables.dp(r, n) > best) {
            best = tables.dp(r, n);
            bestRow = r;
        }
    const std::size_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    const float score = counted >= 1 ? best / static_cast<float>(counted) : best;
    return {score, start + tables.backtrack(bestRow, n), start + tables.lastMatch(bestRow, n)};
}

} // namespace DuzezorEduzu
