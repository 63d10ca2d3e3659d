// The spotter rescue: terms the keyword spotter heard in the audio, proposed over the transcript words
// their detections cover, judged against the rescue's own similarity floors.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

constexpr float rescueMinimumSpotterScore = -10.0f;
constexpr double rescueFallbackRadius = 0.5;
constexpr int rescueLongestSpan = 4;

std::string rescueFixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

std::optional<std::pair<int, double>> VocabularyRescorer::nearestWord(const std::vector<WordTiming> &words,
                                                                      double center) {
    std::optional<std::pair<int, double>> nearest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const double distance = std::abs((words[i].startTime + words[i].endTime) * 0.5 - center);
        if (!nearest || distance < nearest->second)
            nearest = std::pair<int, double>{static_cast<int>(i), distance};
    }
    return nearest;
}

std::vector<int> VocabularyRescorer::wordIndices(const std::vector<WordTiming> &words, double start,
                                                 double end, double fallbackRadius) const {
    if (words.empty() || !(start < end))
        return {};
    std::vector<int> collected;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].endTime < start)
            continue;
        if (words[i].startTime > end)
            break;
        collected.push_back(static_cast<int>(i));
    }
    if (!collected.empty()) {
        std::size_t run = 1;
        while (run < collected.size() && collected[run] == collected[run - 1] + 1)
            ++run;
        collected.resize(run);
        return collected;
    }
    const auto nearest = nearestWord(words, (start + end) * 0.5);
    const std::string &text = words[static_cast<std::size_t>(nearest->first)].word;
    char line[512];
    if (nearest->second <= fallbackRadius) {
        if (debugMode_) {
            std::snprintf(line, sizeof line,
                          "  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; using nearest '%s' "
                          "(%.2fs away)",
                          start, end, text.c_str(), nearest->second);
            logger_.debug(line);
        }
        return {nearest->first};
    }
    if (debugMode_) {
        std::snprintf(
            line, sizeof line,
            "  [SPOTTER-RESCUE] detection %.2f\u2013%.2fs overlaps no word; nearest '%s' is %.2fs away "
            "(> %.2fs), skipped",
            start, end, text.c_str(), nearest->second, fallbackRadius);
        logger_.debug(line);
    }
    return {};
}

void VocabularyRescorer::collectSpotterAnchoredCandidates(
    const DriverRun &run, const std::set<std::string> &vocabularyNormalizedSet,
    std::vector<PendingReplacement> &pendingReplacements,
    CandidateEvidenceCollector *candidateEvidence) const {
    std::vector<CtcKeywordSpotter::KeywordDetection> detections =
        spotter_
            .spotKeywordsFromLogProbs(run.logProbs, run.frameDuration, vocabulary_, rescueMinimumSpotterScore)
            .detections;
    if (detections.empty())
        return;
    std::stable_sort(detections.begin(), detections.end(),
                     [](const auto &a, const auto &b) { return a.score > b.score; });

    const std::vector<WordTiming> &words = run.wordTimings;
    std::set<std::string> seen;
    for (const CtcKeywordSpotter::KeywordDetection &detection : detections) {
        const CustomVocabularyTerm &term = detection.term;
        if (static_cast<int>(platform::text::UnicodeText::characterCount(term.text())) <
            vocabulary_.minTermLength)
            continue;
        const std::vector<int> indices =
            wordIndices(words, detection.startTime, detection.endTime, rescueFallbackRadius);
        const int count = static_cast<int>(indices.size());
        if (count < 1 || count > rescueLongestSpan)
            continue;
        if (!seen.insert(term.textLowercased() + ":" + std::to_string(indices.front()) + ":" +
                         std::to_string(count))
                 .second)
            continue;

        std::string phrase;
        std::vector<std::string> spanWords;
        for (int index : indices) {
            const std::string &word = words[static_cast<std::size_t>(index)].word;
            phrase += (phrase.empty() ? "" : " ") + word;
            spanWords.push_back(normalizeForSimilarity(word));
        }
        const std::string normalized = normalizeForSimilarity(phrase);
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        std::set<std::string> formSet;
        for (const NormalizedForm &form : forms)
            formSet.insert(form.normalized);
        if (vocabularyNormalizedSet.count(normalized) != 0 && formSet.count(normalized) == 0)
            continue;
        const std::string termNormalized = normalizeForSimilarity(term.text());
        if (holdsTerm(normalized, termNormalized) || formSet.count(normalized) != 0 ||
            spanRunsIntoHeardTerm(spanWords, termNormalized, forms))
            continue;
        const std::optional<std::vector<int>> &tokens =
            term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
        if (!tokens || tokens->empty())
            continue;
        const auto isStopword = [](const std::string &word) { return stopwords().count(word) != 0; };
        if (count == 1 ? isStopword(spanWords.front())
                       : std::all_of(spanWords.begin(), spanWords.end(), isStopword))
            continue;

        float best = 0.0f;
        std::optional<std::string> alias;
        for (const NormalizedForm &form : forms) {
            const float similarity = stringSimilarity(normalized, form.normalized);
            if (similarity > best) {
                best = similarity;
                alias = form.matchedAlias;
            }
        }
        float floor =
            count == 1 ? config_.spotterRescueMinSimilarity : config_.spotterRescueMultiWordMinSimilarity;
        if (term.minSimilarity())
            floor = std::max(floor, *term.minSimilarity());
        if (best < floor) {
            if (debugMode_)
                logger_.debug("  [SPOTTER-RESCUE] Skipping '" + term.text() + "' over '" + phrase +
                              "': similarity " + rescueFixed2(best) + " < floor " + rescueFixed2(floor) +
                              " (span=" + std::to_string(count) + ")");
            continue;
        }

        CTCMatchCandidate candidate = makeCandidate(CandidateOrigin::spotterRescue, phrase, term, alias, best,
                                                    indices.front(), count, words);
        auto [result, id] = evaluateAndRecord(candidate, run, candidateEvidence);
        if (!result.shouldReplace)
            continue;
        if (debugMode_)
            logger_.debug("  [SPOTTER-RESCUE] '" + phrase + "' \u2192 '" + term.text() +
                          "' spotter=" + rescueFixed2(detection.score) + ", sim=" + rescueFixed2(best));
        pendingReplacements.push_back({id, std::move(candidate), std::move(result), best});
    }
}

} // namespace DuzezorEduzu
