#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/DuzezorEduzu/ASR/Rescorer/VocabularyRescorerInternals.h"
#include "tests/support/LogCapture.h"

namespace DuzezorEduzu {
namespace {

using namespace rescoring_run;
using Rescorer = VocabularyRescorer;
using Outcome = Rescorer::LegacyApplicationOutcome;

Rescorer::PendingReplacement arbitrationPending(std::optional<int> id, float similarity,
                                                std::vector<int> span, std::string replacement,
                                                std::string phrase = "") {
    Rescorer::CTCMatchCandidate candidate{Rescorer::CandidateOrigin::termCentricSingleWord,
                                          phrase,
                                          replacement,
                                          std::nullopt,
                                          {1},
                                          similarity,
                                          static_cast<int>(span.size()),
                                          span,
                                          std::nullopt,
                                          0.0,
                                          1.0};
    Rescorer::CTCMatchResult result{
        true, true, -2.0f, 1.0f, -2.0f, -2.0f, 3.0f, replacement, "reason " + replacement};
    return {id, candidate, result, similarity};
}

std::vector<std::string> arbitrationWinners(const Rescorer::ReplacementArbitration &arbitration) {
    std::vector<std::string> winners;
    for (const auto &entry : arbitration.accepted)
        winners.push_back(entry.result.replacement);
    return winners;
}

TEST(ReplacementArbitrationTest, SimilarityBuckets) {
    for (const auto &[similarity, bucket] : std::vector<std::pair<float, long>>{
             {0.80f, 16}, {0.82f, 16}, {0.83f, 17}, {0.90f, 18}, {0.95f, 19}, {1.0f, 20}})
        EXPECT_EQ(Rescorer::similarityBucket(similarity), bucket) << similarity;
}

TEST(ReplacementArbitrationTest, OverlapsGoToTheHigherBucketThenTheShorterSpan) {
    struct ArbitrationCase {
        std::string label;
        std::vector<Rescorer::PendingReplacement> pending;
        std::vector<std::string> winners;
        std::set<int> superseded;
    };
    const std::vector<ArbitrationCase> cases{
        {"one word, 0.90 against 0.95",
         {arbitrationPending(0, 0.90f, {2}, "low"), arbitrationPending(1, 0.95f, {2}, "high")},
         {"high"},
         {0}},
        {"a higher bucket beats a shorter span",
         {arbitrationPending(0, 0.82f, {2}, "one"), arbitrationPending(1, 0.84f, {2, 3}, "two")},
         {"two"},
         {0}},
        {"in one bucket the shorter span wins, whatever the similarity",
         {arbitrationPending(0, 0.81f, {2, 3}, "two"), arbitrationPending(1, 0.82f, {3}, "one")},
         {"one"},
         {0}},
        {"same bucket and span: the higher similarity",
         {arbitrationPending(0, 0.81f, {3}, "lower"), arbitrationPending(std::nullopt, 0.82f, {3}, "higher")},
         {"higher"},
         {0}},
        {"equal in everything: the first found",
         {arbitrationPending(5, 0.9f, {3}, "first"), arbitrationPending(6, 0.9f, {3}, "second")},
         {"first"},
         {6}},
        {"disjoint spans, in bucket order",
         {arbitrationPending(0, 0.7f, {0}, "early"), arbitrationPending(1, 0.9f, {4}, "late")},
         {"late", "early"},
         {}},
    };
    for (const ArbitrationCase &c : cases) {
        const auto arbitration = Rescorer::arbitratePendingReplacements(c.pending, {});
        EXPECT_EQ(arbitrationWinners(arbitration), c.winners) << c.label;
        EXPECT_EQ(arbitration.supersededCandidateIDs, c.superseded) << c.label;
    }
    // Occupied words are never taken.
    EXPECT_TRUE(Rescorer::arbitratePendingReplacements({arbitrationPending(0, 0.9f, {1, 2}, "x")}, {2})
                    .accepted.empty());
}

TEST(ReplacementArbitrationTest, FinalizationAppliesTheWinners) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}});
    const std::vector<std::string> words{"we", "really", "like", "cooper", "net", "today"};
    const auto output = VocabularyRescorerInternals::finalize(
        rescorer,
        {arbitrationPending(0, 0.7f, {0}, "Wee", "we"),
         arbitrationPending(1, 0.9f, {3, 4}, "Kubernetes", "cooper net")},
        words);
    EXPECT_EQ(output.text, "Wee really like Kubernetes today");
    EXPECT_TRUE(output.wasModified);
    EXPECT_TRUE(output.detectedTerms.empty());
    ASSERT_EQ(output.replacements.size(), 2u);
    EXPECT_EQ(output.replacements[0].originalWord, "cooper net");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
    EXPECT_FLOAT_EQ(*output.replacements[0].replacementScore, 1.0f);
    EXPECT_FLOAT_EQ(output.replacements[0].originalScore, -2.0f);
    EXPECT_TRUE(output.replacements[0].shouldReplace);
    EXPECT_EQ(output.replacements[0].reason, "reason Kubernetes");
    EXPECT_EQ(output.replacements[1].originalWord, "we");

    const auto nothing = VocabularyRescorerInternals::finalize(rescorer, {}, {"a", "", "b"});
    EXPECT_EQ(nothing.text, "a b");
    EXPECT_FALSE(nothing.wasModified);
    EXPECT_TRUE(nothing.replacements.empty());
}

TEST(ReplacementArbitrationTest, ReplacingWordsKeepsTheirPunctuation) {
    struct PunctuationCase {
        std::vector<std::string> words;
        std::vector<int> span;
        std::string term;
        std::string text;
    };
    const std::vector<PunctuationCase> cases{
        {{"on", "cooper", "net", "ease,", "then"}, {1, 2, 3}, "Kubernetes", "on Kubernetes, then"},
        {{"is", "it", "kubernetis?"}, {2}, "Kubernetes", "is it Kubernetes?"},
        {{"ran", "kubernetis..."}, {1}, "Kubernetes", "ran Kubernetes..."},
        {{"said", "\u00ABcooper", "net\u00BB."}, {1, 2}, "Kubernetes", "said \u00ABKubernetes\u00BB."},
        {{"say", "\"kubernetis\","}, {1}, "Kubernetes", "say \"Kubernetes\","},
        {{"\"cooper", "net:"}, {0, 1}, "Kubernetes", "\"Kubernetes:"},
        // A term that already ends in the mark does not get it twice.
        {{"hello", "yahu!"}, {1}, "Yahoo!", "hello Yahoo!"},
    };
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}});
    for (const PunctuationCase &c : cases) {
        const auto output = VocabularyRescorerInternals::finalize(
            rescorer, {arbitrationPending(0, 0.9f, c.span, c.term)}, c.words);
        EXPECT_EQ(output.text, c.text);
        ASSERT_EQ(output.replacements.size(), 1u);
        EXPECT_EQ(output.replacements[0].replacementWord, c.term);
    }
}

TEST(ReplacementArbitrationTest, EvidenceOfARun) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}, {"Hyper Loop"}, {"Postgres"}});
    // "kubernetis" is heard as the term, "postgrez" as itself.
    // "hyper, loups" is a misheard "Hyper Loop" across a comma ("loops" would already hold the term).
    const std::string transcript = "we use kubernetis and hyper, loups postgrez";
    auto matrix = silentMatrix(4.0);
    hear(matrix, 1.0, 1.4, run.encode("Kubernetes"));
    hear(matrix, 3.05, 3.45, run.encode("postgrez"));
    const auto output = rescorer.ctcTokenEvaluateCandidates(transcript, evenlyTimed(transcript), matrix,
                                                            frameSeconds, 3.0f, 0.5, 0.5f);
    EXPECT_EQ(output.baseText, transcript);
    EXPECT_EQ(output.baseWords,
              (std::vector<std::string>{"we", "use", "kubernetis", "and", "hyper,", "loups", "postgrez"}));
    ASSERT_FALSE(output.candidates.empty());
    bool sawWord = false;
    bool sawComma = false;
    bool sawRejection = false;
    for (std::size_t i = 0; i < output.candidates.size(); ++i) {
        const auto &candidate = output.candidates[i];
        EXPECT_EQ(candidate.candidateID, static_cast<int>(i));
        if (candidate.basePhrase == "kubernetis") {
            sawWord = true;
            EXPECT_EQ(candidate.wordRange, (std::pair{2, 3}));
            EXPECT_EQ(candidate.baseTextUTF8Range, (std::pair<std::size_t, std::size_t>{7, 17}));
            EXPECT_EQ(candidate.tokenRange, (std::pair{2, 3}));
            EXPECT_TRUE(candidate.comparisonPassed);
            EXPECT_EQ(candidate.legacyOutcome, Outcome::applied);
            EXPECT_DOUBLE_EQ(*candidate.startTime, 1.05);
        }
        if (candidate.basePhrase == "hyper, loups") {
            sawComma = true;
            // The stretch of text runs across the comma.
            EXPECT_EQ(candidate.baseTextUTF8Range, (std::pair<std::size_t, std::size_t>{22, 34}));
        }
        if (candidate.basePhrase == "postgrez" && candidate.canonicalTerm == "Postgres") {
            sawRejection = true;
            EXPECT_FALSE(candidate.comparisonPassed);
            EXPECT_EQ(candidate.legacyOutcome, Outcome::rejectedByComparison);
            EXPECT_EQ(candidate.reason.rfind("CTC-vs-CTC: 'Postgres'=", 0), 0u) << candidate.reason;
        }
    }
    EXPECT_TRUE(sawWord);
    EXPECT_TRUE(sawComma);
    EXPECT_TRUE(sawRejection);
}

TEST(ReplacementArbitrationTest, EvidenceRecordsAndOutcomes) {
    Rescorer::CandidateEvidenceCollector collector{"a b, c d", {"a", "b,", "c", "d"}, {}, {}};
    collector.baseWordUTF8Ranges =
        Rescorer::alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);
    auto candidate = arbitrationPending(0, 0.9f, {2}, "C", "c").candidate;
    const auto passed = arbitrationPending(0, 0.9f, {2}, "C").result;
    EXPECT_EQ(VocabularyRescorerInternals::record(candidate, passed, nullptr), std::nullopt);
    EXPECT_EQ(VocabularyRescorerInternals::record(candidate, passed, &collector), 0);
    EXPECT_EQ(collector.candidates[0].wordRange, (std::pair{2, 3}));
    EXPECT_EQ(collector.candidates[0].baseTextUTF8Range, (std::pair<std::size_t, std::size_t>{5, 6}));
    EXPECT_EQ(collector.candidates[0].reason, "reason C");

    // Indices that do not run on give the empty word range and no text range.
    auto gapped = candidate;
    gapped.spanIndices = {1, 3};
    // A vocabulary score that is not finite: absent, and the comparison is worded without numbers.
    auto infinite = passed;
    infinite.rawVocabularyCTCScore = -std::numeric_limits<float>::infinity();
    infinite.reason = "CTC-vs-CTC: 'C'=-inf > 'c'=-2.00";
    EXPECT_EQ(VocabularyRescorerInternals::record(gapped, infinite, &collector), 1);
    const auto &second = collector.candidates[1];
    EXPECT_EQ(second.wordRange, (std::pair{0, 0}));
    EXPECT_FALSE(second.baseTextUTF8Range.has_value());
    EXPECT_FALSE(second.rawVocabularyCTCScore.has_value());
    EXPECT_EQ(second.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");

    // A phrase the text does not hold at that place gets no range.
    auto elsewhere = candidate;
    elsewhere.originalPhrase = "x";
    auto notPerformed = passed;
    notPerformed.comparisonWasPerformed = false;
    notPerformed.shouldReplace = false;
    notPerformed.rawOriginalCTCScore = std::nullopt;
    notPerformed.reason = "Empty tokens for original phrase";
    EXPECT_EQ(VocabularyRescorerInternals::record(elsewhere, notPerformed, &collector), 2);
    EXPECT_FALSE(collector.candidates[2].baseTextUTF8Range.has_value());
    EXPECT_EQ(collector.candidates[2].legacyOutcome, Outcome::unavailableEvidence);
    EXPECT_EQ(collector.candidates[2].reason, "Empty tokens for original phrase");

    // After arbitration: the winner applied, the loser superseded, the rest as they were.
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}});
    VocabularyRescorerInternals::finalize(
        rescorer, {arbitrationPending(0, 0.9f, {2}, "C"), arbitrationPending(1, 0.95f, {2}, "D")},
        collector.baseWords, &collector);
    EXPECT_EQ(collector.candidates[0].legacyOutcome, Outcome::supersededByOverlap);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, Outcome::applied);
    EXPECT_EQ(collector.candidates[2].legacyOutcome, Outcome::unavailableEvidence);
}

// Random transcripts with random overlapping replacements, finalised by the rescorer: the text must be
// the transcript rendered again from scratch with the reported replacements in place, every other word
// kept once and in order, the applied spans disjoint, and every rejected replacement beaten by an
// overlapping applied one. A failure prints its seed with the case.
struct ReplacementCase {
    std::vector<std::string> words;
    std::vector<Rescorer::PendingReplacement> pending;
};

ReplacementCase replacementCaseOfSeed(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    const std::vector<std::string> pool{"we", "like", "cooper", "net", "the", "postgre", "hyper", "loop"};
    const std::vector<std::string> endings{"", "", "", ",", "."};
    ReplacementCase c;
    for (int n = pick(1, 12); n > 0; --n)
        c.words.push_back(pool[static_cast<std::size_t>(pick(0, 7))] +
                          endings[static_cast<std::size_t>(pick(0, 4))]);
    const int count = pick(0, 6);
    for (int id = 0; id < count; ++id) {
        const int length = std::min(pick(1, 3), static_cast<int>(c.words.size()));
        const int first = pick(0, static_cast<int>(c.words.size()) - length);
        std::vector<int> span;
        std::string phrase;
        for (int k = first; k < first + length; ++k) {
            span.push_back(k);
            phrase += (phrase.empty() ? "" : " ") + c.words[static_cast<std::size_t>(k)];
        }
        // Similarities on a coarse grid, so buckets and whole keys tie often.
        const float similarity = 0.5f + 0.01f * static_cast<float>(pick(0, 10) * 5);
        const std::string term = "Term" + std::to_string(id);
        Rescorer::CTCMatchCandidate candidate{Rescorer::CandidateOrigin::termCentricSingleWord,
                                              phrase,
                                              term,
                                              std::nullopt,
                                              {1},
                                              similarity,
                                              length,
                                              span,
                                              std::nullopt,
                                              0.0,
                                              1.0};
        Rescorer::CTCMatchResult result{true, true, -2.0f, 1.0f, -2.0f, -2.0f, 3.0f, term, "scripted"};
        c.pending.push_back(
            {pick(0, 3) == 0 ? std::nullopt : std::optional<int>(id), candidate, result, similarity});
    }
    return c;
}

std::string describeReplacementCase(const ReplacementCase &c) {
    std::ostringstream out;
    for (const std::string &word : c.words)
        out << word << ' ';
    for (const auto &entry : c.pending) {
        out << "| " << entry.result.replacement << " " << entry.similarity << " over";
        for (int index : entry.candidate.spanIndices)
            out << ' ' << index;
    }
    return out.str();
}

// What is wrong with `output` for `c`; empty when it is the transcript rendered again.
std::string replacementFault(const ReplacementCase &c, const Rescorer::RescoreOutput &output) {
    std::map<std::string, const Rescorer::PendingReplacement *> byTerm;
    for (const auto &entry : c.pending)
        byTerm[entry.result.replacement] = &entry;
    std::vector<int> owner(c.words.size(), -1);
    std::vector<const Rescorer::PendingReplacement *> applied;
    for (const auto &replacement : output.replacements) {
        if (!replacement.replacementWord || !byTerm.count(*replacement.replacementWord))
            return "a replacement nobody proposed";
        const auto *entry = byTerm.at(*replacement.replacementWord);
        if (replacement.originalWord != entry->candidate.originalPhrase || !replacement.shouldReplace)
            return "replacement " + *replacement.replacementWord + " reported with other words";
        for (int index : entry->candidate.spanIndices) {
            if (owner[static_cast<std::size_t>(index)] >= 0)
                return "two replacements over word " + std::to_string(index);
            owner[static_cast<std::size_t>(index)] = static_cast<int>(applied.size());
        }
        applied.push_back(entry);
    }
    for (const auto &entry : c.pending) {
        const auto &span = entry.candidate.spanIndices;
        const bool beaten = std::any_of(
            span.begin(), span.end(), [&](int index) { return owner[static_cast<std::size_t>(index)] >= 0; });
        if (!beaten)
            return "replacement " + entry.result.replacement + " dropped with its words free";
    }
    // From scratch: each applied span becomes its term with the sentence punctuation of its last word.
    std::string text;
    for (std::size_t k = 0; k < c.words.size(); ++k) {
        std::string word = c.words[k];
        if (owner[k] >= 0) {
            const auto &span = applied[static_cast<std::size_t>(owner[k])]->candidate.spanIndices;
            if (static_cast<int>(k) != span.front())
                continue;
            const std::string &last = c.words[static_cast<std::size_t>(span.back())];
            word = applied[static_cast<std::size_t>(owner[k])]->result.replacement;
            if (!last.empty() && (last.back() == ',' || last.back() == '.'))
                word += last.back();
        }
        text += (text.empty() ? "" : " ") + word;
    }
    if (output.text != text)
        return "text '" + output.text + "', rendered '" + text + "'";
    if (output.wasModified != !output.replacements.empty())
        return "wasModified disagrees with the replacements";
    return {};
}

TEST(ReplacementProperty, FinalTextIsTheTranscriptWithTheAppliedReplacements) {
    const rescoring_run::RescoringRun run;
    const auto rescorer = run.rescorer({{"Kubernetes"}});
    int failures = 0;
    for (std::uint32_t seed = 1; seed <= 2000 && failures < 5; ++seed) {
        const ReplacementCase c = replacementCaseOfSeed(seed);
        const auto output = VocabularyRescorerInternals::finalize(rescorer, c.pending, c.words);
        if (const std::string problem = replacementFault(c, output); !problem.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << ": " << problem << "\n  case: " << describeReplacementCase(c);
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
