// The rescoring drivers: candidates proposed term by term (with the spotter rescue for small
// vocabularies) or word by word, each judged by the acceptance gates and the acoustic comparison.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace DriverText = platform::text::UnicodeText;

std::string driverFixed(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string driverJoined(const std::vector<std::string> &pieces) {
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        joined += (i == 0 ? "" : " ") + pieces[i];
    return joined;
}

int driverCharacterCount(std::string_view text) {
    return static_cast<int>(DriverText::characterCount(text));
}

const std::vector<int> &driverTermTokens(const CustomVocabularyTerm &term) {
    static const std::vector<int> none;
    if (term.ctcTokenIds())
        return *term.ctcTokenIds();
    return term.tokenIds() ? *term.tokenIds() : none;
}

} // namespace

VocabularyRescorer::DriverRun
VocabularyRescorer::DriverRun::checked(const std::string &transcript,
                                       const std::vector<WordTiming> &wordTimings,
                                       const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                       float cbw, double marginSeconds, float minSimilarity) {
    const platform::sys::NumberCheck check("VocabularyRescorer");
    // NaN fails every "at least the threshold" test while max(0.55, NaN) is 0.55, so a NaN threshold would
    // drop every single word, let spans through at the bare floor and make the tree's search radius
    // undefined.
    if (std::isnan(minSimilarity))
        check.refuse("minSimilarity", "nan", "a number");
    // Frames are times over the frame duration: one of 0, below 0 or not a number gives every candidate an
    // empty window, and a margin that is not finite does the same, so nothing would ever be corrected.
    check.positive(frameDuration, "frameDuration");
    check.finite(marginSeconds, "marginSeconds");
    return DriverRun(transcript, wordTimings, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
}

const std::unordered_set<std::string> &VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> words{
        "a",      "an",      "the",   "some",  "any",  "no",   "every", "each",    "all",   "and",   "or",
        "but",    "so",      "if",    "then",  "than", "as",   "in",    "on",      "at",    "to",    "for",
        "of",     "with",    "by",    "from",  "up",   "down", "out",   "about",   "into",  "over",  "after",
        "before", "between", "under", "is",    "are",  "was",  "were",  "be",      "been",  "being", "am",
        "have",   "has",     "had",   "do",    "does", "did",  "will",  "would",   "can",   "could", "go",
        "goes",   "went",    "come",  "comes", "came", "get",  "got",   "take",    "took",  "make",  "made",
        "say",    "said",    "see",   "saw",   "know", "knew", "think", "thought", "i",     "you",   "he",
        "she",    "it",      "we",    "they",  "me",   "him",  "her",   "us",      "them",  "my",    "your",
        "his",    "its",     "our",   "their", "this", "that", "these", "those",   "who",   "what",  "which",
        "where",  "when",    "how",   "why",   "just", "also", "only",  "even",    "still", "now",   "here",
        "there",  "very",    "well",  "back",  "way",  "own",  "new",   "old",     "good",  "great", "first",
        "last"};
    return words;
}

const std::unordered_set<std::string> &VocabularyRescorer::multiWordStopwords() {
    static const std::unordered_set<std::string> words = [] {
        // The general list without the common verbs ("go" to "thought") and the adverbs and adjectives
        // ("just" to "last"), which often belong to names and phrases.
        static constexpr std::string_view left[] = {
            "go",   "goes", "went", "come", "comes", "came", "get",   "got",   "take",  "took",
            "make", "made", "say",  "said", "see",   "saw",  "know",  "knew",  "think", "thought",
            "just", "also", "only", "even", "still", "now",  "here",  "there", "very",  "well",
            "back", "way",  "own",  "new",  "old",   "good", "great", "first", "last"};
        std::unordered_set<std::string> kept = stopwords();
        for (std::string_view word : left)
            kept.erase(std::string(word));
        return kept;
    }();
    return words;
}

std::optional<VocabularyRescorer::IndexRange>
VocabularyRescorer::tokenRange(const std::vector<int> &spanIndices,
                               const std::vector<WordTiming> &wordTimings) {
    if (spanIndices.empty())
        return std::nullopt;
    const int wordCount = static_cast<int>(wordTimings.size());
    for (int index : spanIndices)
        if (index < 0 || index >= wordCount)
            return std::nullopt;
    std::optional<IndexRange> range = wordTimings[static_cast<std::size_t>(spanIndices.front())].tokenRange;
    if (!range)
        return std::nullopt;
    for (std::size_t i = 1; i < spanIndices.size(); ++i) {
        if (spanIndices[i] != spanIndices[i - 1] + 1)
            return std::nullopt;
        const std::optional<IndexRange> &next =
            wordTimings[static_cast<std::size_t>(spanIndices[i])].tokenRange;
        if (!next || next->first != range->second)
            return std::nullopt;
        range->second = next->second;
    }
    return range;
}

VocabularyRescorer::RescoreOutput
VocabularyRescorer::ctcTokenRescore(const std::string &transcript,
                                    const std::vector<TokenTiming> &tokenTimings,
                                    const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                    float cbw, double marginSeconds, float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    return runSelectedDriver(
        DriverRun::checked(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity),
        nullptr);
}

VocabularyRescorer::CandidateEvidenceOutput VocabularyRescorer::ctcTokenEvaluateCandidates(
    const std::string &transcript, const std::vector<TokenTiming> &tokenTimings,
    const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration, float cbw, double marginSeconds,
    float minSimilarity) const {
    const std::vector<WordTiming> words = buildWordTimings(tokenTimings);
    const DriverRun run =
        DriverRun::checked(transcript, words, logProbs, frameDuration, cbw, marginSeconds, minSimilarity);
    CandidateEvidenceCollector collector;
    collector.baseText = transcript;
    for (const WordTiming &word : words)
        collector.baseWords.push_back(word.word);
    collector.baseWordUTF8Ranges = alignBaseWordsToUTF8Ranges(transcript, collector.baseWords);
    runSelectedDriver(run, &collector);
    return {transcript, std::move(collector.baseWords), std::move(collector.candidates)};
}

VocabularyRescorer::RescoreOutput
VocabularyRescorer::runSelectedDriver(const DriverRun &run,
                                      CandidateEvidenceCollector *candidateEvidence) const {
    return useBKTree_ ? rescoreWithConstrainedCTCWordCentric(run, candidateEvidence)
                      : rescoreWithConstrainedCTCTermCentric(run, candidateEvidence);
}

VocabularyRescorer::StopwordVerdict
VocabularyRescorer::checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                       const std::vector<std::string> &spanWords, std::string_view vocabTerm,
                                       float /*currentSimilarity*/, float threshold) const {
    if (spanLength < 2) {
        if (stopwords().count(std::string(normalizedWord)) == 0)
            return {false, threshold};
        if (debugMode_)
            logger_.debug("    [STOPWORD] '" + std::string(normalizedWord) +
                          "' is a stopword, skipping replacement with '" + std::string(vocabTerm) + "'");
        return {true, threshold};
    }
    float raised = std::max(0.55f, threshold);
    for (const std::string &word : spanWords) {
        if (multiWordStopwords().count(word) == 0)
            continue;
        raised = std::max(0.85f, raised);
        if (debugMode_)
            logger_.debug(stopwordRuleMessage(spanWords, raised));
        break;
    }
    return {false, raised};
}

bool VocabularyRescorer::passesAcceptanceGate(const std::vector<std::string> &normalizedSpanWords,
                                              std::string_view vocabTerm, float similarity,
                                              float threshold) const {
    const int spanLength = static_cast<int>(normalizedSpanWords.size());
    const std::string &first = normalizedSpanWords.front();
    if (spanLength < 2)
        threshold = checkLengthRatioRules(first, vocabTerm, similarity, threshold);
    const StopwordVerdict verdict =
        checkStopwordRules(first, spanLength, normalizedSpanWords, vocabTerm, similarity, threshold);
    return !verdict.skip && similarity >= verdict.threshold;
}

VocabularyRescorer::CTCMatchCandidate
VocabularyRescorer::makeCandidate(CandidateOrigin origin, std::string originalPhrase,
                                  const CustomVocabularyTerm &term, std::optional<std::string> matchedAlias,
                                  float similarity, int firstIndex, int spanLength,
                                  const std::vector<WordTiming> &wordTimings) const {
    std::vector<int> indices;
    for (int i = 0; i < spanLength; ++i)
        indices.push_back(firstIndex + i);
    const WordTiming &first = wordTimings[static_cast<std::size_t>(firstIndex)];
    const WordTiming &last = wordTimings[static_cast<std::size_t>(firstIndex + spanLength - 1)];
    std::optional<IndexRange> range = tokenRange(indices, wordTimings);
    return {origin,
            std::move(originalPhrase),
            term.text(),
            std::move(matchedAlias),
            driverTermTokens(term),
            similarity,
            spanLength,
            std::move(indices),
            range,
            first.startTime,
            last.endTime};
}

std::pair<VocabularyRescorer::CTCMatchResult, std::optional<int>>
VocabularyRescorer::evaluateAndRecord(const CTCMatchCandidate &candidate, const DriverRun &run,
                                      CandidateEvidenceCollector *candidateEvidence) const {
    CTCMatchResult result =
        evaluateCTCMatch(candidate, run.logProbs, run.frameDuration, run.cbw, run.marginSeconds);
    std::optional<int> id = recordCandidateEvidence(candidate, result, candidateEvidence);
    return {std::move(result), id};
}

void VocabularyRescorer::submitCandidate(CTCMatchCandidate candidate, const DriverRun &run,
                                         std::vector<PendingReplacement> &pendingReplacements,
                                         CandidateEvidenceCollector *candidateEvidence) const {
    auto [result, id] = evaluateAndRecord(candidate, run, candidateEvidence);
    if (!result.shouldReplace)
        return;
    const float similarity = candidate.similarity;
    pendingReplacements.push_back({id, std::move(candidate), std::move(result), similarity});
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCTermCentric(
    const DriverRun &run, CandidateEvidenceCollector *candidateEvidence) const {
    const std::vector<WordTiming> &words = run.wordTimings;
    if (words.empty() || run.logProbs.empty())
        return {run.transcript, {}, false, {}};
    if (debugMode_) {
        logger_.debug("=== VocabularyRescorer (Constrained CTC - Term-Centric) ===");
        logger_.debug("Words: " + std::to_string(words.size()) +
                      ", Frames: " + std::to_string(run.logProbs.size()));
        logger_.debug("Frame duration: " + driverFixed("%.4f", run.frameDuration) + "s");
        logger_.debug("CBW: " + StringUtils::formatDecimal(run.cbw) +
                      ", Margin: " + StringUtils::formatDecimal(run.marginSeconds) +
                      "s, MinSimilarity: " + StringUtils::formatDecimal(run.minSimilarity));
    }
    std::vector<ModifiedWord> modifiedWords;
    for (const WordTiming &word : words)
        modifiedWords.push_back({word.word, word.startTime, word.endTime});
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    const int wordCount = static_cast<int>(words.size());

    for (const CustomVocabularyTerm &term : vocabulary_.terms) {
        const int termLength = driverCharacterCount(term.text());
        if (termLength < vocabulary_.minTermLength) {
            if (debugMode_)
                logger_.debug("  Skipping '" + term.text() + "': too short (" + std::to_string(termLength) +
                              " < " + std::to_string(vocabulary_.minTermLength) + " chars)");
            continue;
        }
        if (driverTermTokens(term).empty())
            continue;
        const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
        if (forms.empty())
            continue;
        const float threshold = term.minSimilarity().value_or(run.minSimilarity);
        const std::string termNormalized = normalizeForSimilarity(term.text());
        std::set<std::string> formSet;
        std::vector<const NormalizedForm *> multiForms;
        std::vector<const NormalizedForm *> singleForms;
        for (const NormalizedForm &form : forms) {
            formSet.insert(form.normalized);
            (form.wordCount > 1 ? multiForms : singleForms).push_back(&form);
        }
        auto bestOf = [](const std::vector<const NormalizedForm *> &candidates, const std::string &text,
                         float &best, std::optional<std::string> &alias) {
            for (const NormalizedForm *form : candidates) {
                const float similarity = stringSimilarity(text, form->normalized);
                if (similarity > best) {
                    best = similarity;
                    alias = form->matchedAlias;
                }
            }
        };
        struct BestForm {
            float similarity = 0.0f;
            std::optional<std::string> alias;
        };
        // Both passes screen a span the same way before scoring it: nothing left after normalising, the
        // term as it stands, or another term's own form is not a candidate.
        auto scoreSpan =
            [&](const std::string &normalized, const std::string &shown, bool multiWord,
                const std::vector<const NormalizedForm *> &candidates) -> std::optional<BestForm> {
            if (normalized.empty() || holdsTerm(normalized, termNormalized))
                return std::nullopt;
            if (vocabularySet.count(normalized) != 0 && formSet.count(normalized) == 0) {
                if (debugMode_)
                    logger_.debug(std::string(multiWord ? "  [MULTI] " : "  ") + "Skipping '" + term.text() +
                                  "': " + (multiWord ? "phrase '" : "word '") + shown +
                                  "' matches another vocab term");
                return std::nullopt;
            }
            BestForm best;
            bestOf(candidates, normalized, best.similarity, best.alias);
            return best;
        };

        if (!multiForms.empty()) {
            int smallest = multiForms.front()->wordCount;
            int largest = smallest;
            for (const NormalizedForm *form : multiForms) {
                smallest = std::min(smallest, form->wordCount);
                largest = std::max(largest, form->wordCount);
            }
            const int lo = std::max(2, smallest);
            const int hi = std::min(4, largest + 1);
            for (int length = lo; length <= hi; ++length) {
                for (int start = 0; start + length <= wordCount; ++start) {
                    std::vector<std::string> pieces;
                    std::vector<std::string> spanWords;
                    for (int i = start; i < start + length; ++i) {
                        pieces.push_back(words[static_cast<std::size_t>(i)].word);
                        spanWords.push_back(normalizeForSimilarity(pieces.back()));
                    }
                    if (spanRunsIntoHeardTerm(spanWords, termNormalized, forms))
                        continue;
                    const std::string phrase = driverJoined(pieces);
                    const std::optional<BestForm> best =
                        scoreSpan(normalizeForSimilarity(phrase), phrase, true, multiForms);
                    if (!best || best->similarity < std::max(0.55f, threshold))
                        continue;
                    submitCandidate(makeCandidate(CandidateOrigin::termCentricMultiWord, phrase, term,
                                                  best->alias, best->similarity, start, length, words),
                                    run, pending, candidateEvidence);
                }
            }
        }

        if (singleForms.empty())
            continue;
        for (int i = 0; i < wordCount; ++i) {
            const std::string &transcribed = words[static_cast<std::size_t>(i)].word;
            const std::string w = normalizeForSimilarity(transcribed);
            const std::optional<BestForm> first = scoreSpan(w, transcribed, false, singleForms);
            if (!first)
                continue;
            float best = first->similarity;
            std::optional<std::string> alias = first->alias;
            int span = 1;
            std::vector<std::string> spanWords{w};
            if (i + 1 < wordCount) {
                const std::string w1 = normalizeForSimilarity(words[static_cast<std::size_t>(i + 1)].word);
                const bool w1Distinct = !w1.empty() && !spanRunsIntoHeardTerm({w, w1}, termNormalized, forms);
                if (w1Distinct && termLength > 3) {
                    const float before = best;
                    bestOf(singleForms, w + w1, best, alias);
                    if (best > before)
                        span = 2;
                }
                if (i + 2 < wordCount && !w1.empty() && termLength > 7) {
                    const std::string w2 =
                        normalizeForSimilarity(words[static_cast<std::size_t>(i + 2)].word);
                    if (!w2.empty() && w1Distinct &&
                        !spanRunsIntoHeardTerm({w, w1, w2}, termNormalized, forms)) {
                        const float before = best;
                        bestOf(singleForms, w + w1 + w2, best, alias);
                        if (best > before)
                            span = 3;
                    }
                }
                if (span >= 2)
                    spanWords.push_back(w1);
                if (span == 3)
                    spanWords.push_back(normalizeForSimilarity(words[static_cast<std::size_t>(i + 2)].word));
            }
            if (!passesAcceptanceGate(spanWords, term.text(), best, threshold))
                continue;
            std::string phrase = transcribed;
            for (int k = 1; k < span; ++k)
                phrase += " " + words[static_cast<std::size_t>(i + k)].word;
            submitCandidate(makeCandidate(CandidateOrigin::termCentricSingleWord, std::move(phrase), term,
                                          alias, best, i, span, words),
                            run, pending, candidateEvidence);
        }
    }

    if (config_.spotterRescueEnabled && vocabulary_.terms.size() <= 10)
        collectSpotterAnchoredCandidates(run, vocabularySet, pending, candidateEvidence);
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::rescoreWithConstrainedCTCWordCentric(
    const DriverRun &run, CandidateEvidenceCollector *candidateEvidence) const {
    const std::vector<WordTiming> &words = run.wordTimings;
    if (words.empty() || run.logProbs.empty())
        return {run.transcript, {}, false, {}};
    if (debugMode_) {
        logger_.debug("=== VocabularyRescorer (Constrained CTC - Word-Centric) ===");
        logger_.debug("Words: " + std::to_string(words.size()) +
                      ", Frames: " + std::to_string(run.logProbs.size()) +
                      ", Vocab: " + std::to_string(vocabulary_.terms.size()));
        logger_.debug("Frame duration: " + driverFixed("%.4f", run.frameDuration) + "s");
        logger_.debug("CBW: " + StringUtils::formatDecimal(run.cbw) +
                      ", Margin: " + StringUtils::formatDecimal(run.marginSeconds) +
                      "s, MinSimilarity: " + StringUtils::formatDecimal(run.minSimilarity));
        logger_.debug(std::string("Mode: ") +
                      (useBKTree_ ? "BK-tree O(W \u00D7 log V)" : "Linear scan O(W \u00D7 V)"));
    }
    std::vector<ModifiedWord> modifiedWords;
    for (const WordTiming &word : words)
        modifiedWords.push_back({word.word, word.startTime, word.endTime});
    std::set<int> replacedIndices;
    std::vector<RescoringResult> replacements;
    std::vector<PendingReplacement> pending;
    const std::set<std::string> vocabularySet = buildVocabularyNormalizedSet();
    const int wordCount = static_cast<int>(words.size());

    float searchFloor = run.minSimilarity;
    for (const CustomVocabularyTerm &term : vocabulary_.terms)
        searchFloor = std::min(searchFloor, term.minSimilarity().value_or(run.minSimilarity));
    std::vector<std::string> normalizedWords;
    for (const WordTiming &word : words)
        normalizedWords.push_back(normalizeForSimilarity(word.word));

    for (int i = 0; i < wordCount; ++i) {
        const std::string &w = normalizedWords[static_cast<std::size_t>(i)];
        if (w.empty())
            continue;
        std::vector<std::string> adjacent;
        for (int k = i + 1; k < wordCount && k <= i + 3; ++k) {
            if (normalizedWords[static_cast<std::size_t>(k)].empty())
                break;
            adjacent.push_back(normalizedWords[static_cast<std::size_t>(k)]);
        }
        const std::vector<CandidateMatch> matches =
            findCandidateTermsForWord(w, adjacent, run.minSimilarity, searchFloor);
        if (debugMode_ && !matches.empty()) {
            std::string listed;
            for (std::size_t m = 0; m < matches.size() && m < 5; ++m)
                listed += (m == 0 ? "" : ", ") + matches[m].term.text() +
                          "(sim=" + driverFixed("%.2f", matches[m].similarity) +
                          ", span=" + std::to_string(matches[m].spanLength) + ")";
            logger_.debug("  '" + words[static_cast<std::size_t>(i)].word + "' -> " +
                          std::to_string(matches.size()) + " candidates: " + listed);
        }
        for (const CandidateMatch &match : matches) {
            const CustomVocabularyTerm &term = match.term;
            if (driverCharacterCount(term.text()) < vocabulary_.minTermLength ||
                driverTermTokens(term).empty())
                continue;
            if (match.spanLength < 1 || i + match.spanLength > wordCount)
                continue;
            std::vector<std::string> pieces;
            std::vector<std::string> spanWords;
            for (int k = i; k < i + match.spanLength; ++k) {
                pieces.push_back(words[static_cast<std::size_t>(k)].word);
                spanWords.push_back(normalizedWords[static_cast<std::size_t>(k)]);
            }
            const std::string phrase = driverJoined(pieces);
            const std::string normalized = driverJoined(spanWords);
            const std::string termNormalized = normalizeForSimilarity(term.text());
            const std::vector<NormalizedForm> forms = buildNormalizedForms(term);
            if (holdsTerm(normalized, termNormalized) ||
                spanRunsIntoHeardTerm(spanWords, termNormalized, forms))
                continue;
            if (vocabularySet.count(normalized) != 0) {
                bool ownForm = false;
                for (const NormalizedForm &form : forms)
                    ownForm = ownForm || form.normalized == normalized;
                if (!ownForm) {
                    if (debugMode_)
                        logger_.debug("  Skipping '" + term.text() + "': phrase '" + phrase +
                                      "' matches another vocab term");
                    continue;
                }
            }
            const float threshold = term.minSimilarity().value_or(run.minSimilarity);
            if (!passesAcceptanceGate(spanWords, term.text(), match.similarity, threshold))
                continue;
            submitCandidate(makeCandidate(CandidateOrigin::wordCentric, phrase, term, std::nullopt,
                                          match.similarity, i, match.spanLength, words),
                            run, pending, candidateEvidence);
        }
    }
    return finalizeReplacements(pending, modifiedWords, replacedIndices, replacements, candidateEvidence);
}

} // namespace DuzezorEduzu
