// Arbitration of overlapping accepted replacements, assembly of the corrected text, and the evidence
// records of every evaluated candidate.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/RescorerPunctuation.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace ArbitrationText = platform::text::UnicodeText;

// Sentence punctuation and closing quotation marks: what may follow a word's letters.
bool arbitrationClosesWord(std::string_view character) {
    return RescorerPunctuation::holds(RescorerPunctuation::trailingSentencePunctuation, character) ||
           RescorerPunctuation::holds(RescorerPunctuation::trailingQuotationWrappers, character) ||
           character == "?" || character == "!" || character == ":";
}

bool arbitrationEndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The replacement with the opening quotation marks of the first replaced word and the closing quotation
// marks and sentence punctuation of the last one, so that replacing words never drops the transcript's
// punctuation nor leaves a quotation open that the words closed.
std::string arbitrationWithWordPunctuation(const std::string &replacement, const std::string &firstWord,
                                           const std::string &lastWord) {
    const std::vector<std::string> first = ArbitrationText::characters(firstWord);
    std::string leading;
    for (const std::string &character : first) {
        if (!RescorerPunctuation::holds(RescorerPunctuation::leadingQuotationWrappers, character))
            break;
        leading += character;
    }
    const std::vector<std::string> last = ArbitrationText::characters(lastWord);
    std::string trailing;
    for (auto it = last.rbegin(); it != last.rend() && arbitrationClosesWord(*it); ++it)
        trailing.insert(0, *it);
    std::string text = replacement;
    if (!leading.empty() && text.rfind(leading, 0) != 0)
        text.insert(0, leading);
    if (!trailing.empty() && !arbitrationEndsWith(text, trailing))
        text += trailing;
    return text;
}

std::optional<float> arbitrationFinite(const std::optional<float> &value) {
    return value && std::isfinite(*value) ? value : std::nullopt;
}

} // namespace

long VocabularyRescorer::similarityBucket(float similarity) {
    // Held inside long's range so that a larger similarity never ranks below a smaller one; not a number
    // ranks last.
    if (std::isnan(similarity))
        return std::numeric_limits<long>::min();
    const float scaled = std::clamp(similarity / 0.05f, -0x1p62f, 0x1p62f);
    return std::lround(scaled);
}

VocabularyRescorer::ReplacementArbitration
VocabularyRescorer::arbitratePendingReplacements(const std::vector<PendingReplacement> &pending,
                                                 const std::set<int> &occupiedIndices) {
    std::vector<const PendingReplacement *> order;
    for (const PendingReplacement &entry : pending)
        order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const PendingReplacement *a, const PendingReplacement *b) {
                         const long bucketA = similarityBucket(a->similarity);
                         const long bucketB = similarityBucket(b->similarity);
                         if (bucketA != bucketB)
                             return bucketA > bucketB;
                         if (a->candidate.spanLength != b->candidate.spanLength)
                             return a->candidate.spanLength < b->candidate.spanLength;
                         return a->similarity > b->similarity;
                     });
    ReplacementArbitration arbitration;
    std::set<int> occupied = occupiedIndices;
    for (const PendingReplacement *entry : order) {
        const std::vector<int> &span = entry->candidate.spanIndices;
        const bool overlaps =
            std::any_of(span.begin(), span.end(), [&](int index) { return occupied.count(index) != 0; });
        if (overlaps) {
            if (entry->candidateID)
                arbitration.supersededCandidateIDs.insert(*entry->candidateID);
            continue;
        }
        occupied.insert(span.begin(), span.end());
        arbitration.accepted.push_back(*entry);
    }
    return arbitration;
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(
    const std::vector<PendingReplacement> &pendingReplacements, std::vector<ModifiedWord> &modifiedWords,
    std::set<int> &replacedIndices, std::vector<RescoringResult> &replacements,
    CandidateEvidenceCollector *candidateEvidence) const {
    const ReplacementArbitration arbitration =
        arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<int> applied;
    for (const PendingReplacement &entry : arbitration.accepted) {
        const std::vector<int> &span = entry.candidate.spanIndices;
        const auto word = [&](int index) -> ModifiedWord & {
            return modifiedWords[static_cast<std::size_t>(index)];
        };
        const std::string text = arbitrationWithWordPunctuation(
            entry.result.replacement, word(span.front()).word, word(span.back()).word);
        for (std::size_t i = 1; i < span.size(); ++i)
            word(span[i]).word.clear();
        word(span.front()).word = text;
        replacedIndices.insert(span.begin(), span.end());
        replacements.push_back({entry.candidate.originalPhrase, entry.result.originalScore,
                                entry.result.replacement, entry.result.boostedVocabScore, true,
                                entry.result.reason});
        if (entry.candidateID)
            applied.insert(*entry.candidateID);
    }
    if (candidateEvidence)
        reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    std::string text;
    for (const ModifiedWord &word : modifiedWords) {
        if (word.word.empty())
            continue;
        text += (text.empty() ? "" : " ") + word.word;
    }
    if (debugMode_) {
        logger_.debug("Final: " + text);
        logger_.debug("Replacements: " + std::to_string(replacements.size()));
        logger_.debug(std::string(43, '='));
    }
    return {std::move(text), replacements, !replacements.empty(), {}};
}

std::optional<int>
VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate &candidate, const CTCMatchResult &result,
                                            CandidateEvidenceCollector *candidateEvidence) {
    if (!candidateEvidence)
        return std::nullopt;
    CandidateEvidenceCollector &collector = *candidateEvidence;
    const int id = static_cast<int>(collector.candidates.size());

    const std::vector<int> &indices = candidate.spanIndices;
    IndexRange wordRange{0, 0};
    if (!indices.empty()) {
        bool consecutive = true;
        for (std::size_t i = 0; i < indices.size(); ++i)
            consecutive = consecutive && indices[i] == indices.front() + static_cast<int>(i);
        if (consecutive)
            wordRange = {indices.front(), indices.back() + 1};
    }

    std::optional<UTF8Range> baseRange;
    const int rangeCount = static_cast<int>(collector.baseWordUTF8Ranges.size());
    if (wordRange.first >= 0 && wordRange.first < wordRange.second && wordRange.second <= rangeCount) {
        bool located = true;
        for (int i = wordRange.first; i < wordRange.second; ++i)
            located = located && collector.baseWordUTF8Ranges[static_cast<std::size_t>(i)].has_value();
        if (located) {
            const UTF8Range span{
                collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.first)]->first,
                collector.baseWordUTF8Ranges[static_cast<std::size_t>(wordRange.second - 1)]->second};
            const std::optional<std::string> cut = substring(collector.baseText, span);
            if (cut && normalizeForSimilarity(*cut) == normalizeForSimilarity(candidate.originalPhrase))
                baseRange = span;
        }
    }

    const bool passed = result.comparisonWasPerformed && result.shouldReplace;
    const LegacyApplicationOutcome outcome = !result.comparisonWasPerformed
                                                 ? LegacyApplicationOutcome::unavailableEvidence
                                             : passed ? LegacyApplicationOutcome::applied
                                                      : LegacyApplicationOutcome::rejectedByComparison;
    const std::optional<float> vocabularyScore = arbitrationFinite(result.rawVocabularyCTCScore);
    const std::optional<float> originalScore = arbitrationFinite(result.rawOriginalCTCScore);
    const std::optional<float> boost = arbitrationFinite(result.effectiveBoost);
    const std::string reason =
        vocabularyScore && originalScore && boost
            ? result.reason
            : nonNumericComparisonReason(result.reason, result.comparisonWasPerformed, passed);
    const auto finiteTime = [](double t) {
        return std::isfinite(t) ? std::optional<double>(t) : std::nullopt;
    };

    collector.candidates.push_back({id, candidate.origin, candidate.originalPhrase, candidate.vocabTerm,
                                    candidate.matchedAlias, candidate.similarity, vocabularyScore,
                                    originalScore, boost, wordRange, candidate.tokenRange, baseRange,
                                    finiteTime(candidate.spanStartTime), finiteTime(candidate.spanEndTime),
                                    passed, outcome, reason});
    return id;
}

void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence> &candidates,
                                                 const std::set<int> &appliedCandidateIDs) {
    for (CandidateEvidence &evidence : candidates)
        if (evidence.comparisonPassed)
            evidence.legacyOutcome = appliedCandidateIDs.count(evidence.candidateID) != 0
                                         ? LegacyApplicationOutcome::applied
                                         : LegacyApplicationOutcome::supersededByOverlap;
}

} // namespace DuzezorEduzu
