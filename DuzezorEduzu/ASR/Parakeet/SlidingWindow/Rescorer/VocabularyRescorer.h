#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// Corrects a recognised transcript with the user's vocabulary: what a rescoring run needs (spotter,
// vocabulary, CTC tokenizer, configuration), the records the rescoring steps pass between them, and the text
// tools every comparison shares. An immutable value.
class VocabularyRescorer {
public:
    // Half-open byte offsets into a UTF-8 text.
    using UTF8Range = std::pair<std::size_t, std::size_t>;
    // Half-open index range (token or word indices).
    using IndexRange = std::pair<int, int>;

    struct Config {
        bool useAdaptiveThresholds;
        int referenceTokenCount;
        int64_t shortTermCbwTaperPivot; // the environment's full 64-bit range: no value wraps into a pivot
        float shortTermCbwTaperExponent;
        float spotterRescueMinSimilarity;
        float spotterRescueMultiWordMinSimilarity;
        bool spotterRescueEnabled;

        // Made once per process on first use, reading the environment then and only then.
        static const Config &defaultConfig();
        // The boost weight for a term of tokenCount tokens: tapered below the pivot (when it is at least 2),
        // grown above the reference count.
        float adaptiveCbw(float baseCbw, int tokenCount) const;
    };

    // The rescorer's own word timing; tokenRange only for words whose tokens were contiguous.
    struct WordTiming {
        std::string word;
        double startTime;
        double endTime;
        std::optional<IndexRange> tokenRange;
        bool operator==(const WordTiming &) const = default;
    };

    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0.0f;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
    };

    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
        std::vector<std::string> detectedTerms;
    };

    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    enum class LegacyApplicationOutcome {
        applied,
        rejectedByComparison,
        unavailableEvidence,
        supersededByOverlap
    };
    static std::string_view rawValue(CandidateOrigin origin);
    static std::string_view rawValue(LegacyApplicationOutcome outcome);
    // Exact case names only.
    static std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view raw);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view raw);

    struct CTCMatchCandidate {
        CandidateOrigin origin;
        std::string originalPhrase;
        std::string vocabTerm;
        std::optional<std::string> matchedAlias;
        std::vector<int> vocabTokens;
        float similarity;
        int spanLength;
        std::vector<int> spanIndices;
        std::optional<IndexRange> tokenRange;
        double spanStartTime;
        double spanEndTime;
    };

    struct CTCMatchResult {
        bool shouldReplace;
        bool comparisonWasPerformed;
        float originalScore;
        float boostedVocabScore;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        std::string replacement;
        std::string reason;
    };

    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity;
        int spanLength;
    };

    struct PendingReplacement {
        std::optional<int> candidateID;
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity;
    };

    struct CandidateEvidence {
        int candidateID;
        CandidateOrigin origin;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<UTF8Range> baseTextUTF8Range;
        std::optional<double> startTime;
        std::optional<double> endTime;
        bool comparisonPassed;
        LegacyApplicationOutcome legacyOutcome;
        std::string reason;
        bool operator==(const CandidateEvidence &) const = default;
    };

    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;
        bool operator==(const CandidateEvidenceOutput &) const = default;
    };

    // Every candidate a run evaluated, with its evidence and fate; ids are positions in `candidates`.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<UTF8Range>> baseWordUTF8Ranges;
        std::vector<CandidateEvidence> candidates;
    };

    // The accepted pending replacements in application order, and the ids of those that lost to an
    // overlap.
    struct ReplacementArbitration {
        std::vector<PendingReplacement> accepted;
        std::set<int> supersededCandidateIDs;
    };

    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm &) const = default;
    };

    // Lower-cased; letters, marks, digits, "'" and "-" kept; runs of spaces, tabs and line feeds as one
    // space; everything else dropped; trimmed.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 - edit distance / longer length, over lower-cased user-perceived characters; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // The canonical text, then each alias, normalised; empty and repeated forms left out.
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string> &aliases);
    // The text between two byte offsets, or nothing when either falls outside the text or inside a
    // user-perceived character.
    static std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range);
    // One range per word when the words fit the text in exactly one way (in order, literally, with only
    // characters that are neither letters nor numbers around and between them); the wrappers and trailing
    // punctuation of each word are left out of its range. Nothing for every word otherwise.
    static std::vector<std::optional<UTF8Range>>
    alignBaseWordsToUTF8Ranges(std::string_view baseText, const std::vector<std::string> &baseWords);

    // The tokenizer comes from ctcModelDirectory, else from the CTC model's default folder; its errors
    // pass through. Tree search off, no tree, tree radius 3, debug lines off.
    static VocabularyRescorer
    create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
           const std::optional<std::filesystem::path> &ctcModelDirectory = std::nullopt);

    // Words from recognised tokens: "▁" or a space starts a word, "<blank>", "<pad>" and empty tokens are
    // skipped (and break the word's contiguity), spaces and tabs trimmed, empty words dropped.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &tokenTimings);

    // This rescorer with the tree-assisted candidate search over `tree`.
    VocabularyRescorer withBKTree(BKTree tree) const;
    // This rescorer writing (or not) its diagnostic lines at debug level.
    VocabularyRescorer withDebugMode(bool on) const;

    // Scores the term and the transcript text it would replace over the candidate's time span widened by
    // the margin, boosts the term by the adaptive weight, and replaces when the boosted term scores strictly
    // higher. A missing tokenizer or an original without tokens gives no comparison; a window that cannot be
    // computed (no positive frame duration, times that are not finite) scores minus infinity.
    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate &candidate,
                                    const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;
    // The similarity threshold of a one-word candidate: at least 0.8 for a word of at most 4 characters that
    // is under 0.75 of the term's length.
    float checkLengthRatioRules(std::string_view normalizedWord, std::string_view vocabTerm,
                                float currentSimilarity, float minSimilarity) const;

    // Terms the word (alone, glued to the next one or two words, or opening a phrase of up to four words)
    // may be a misrecognition of, by written form alone: highest similarity first, then longest span, then
    // in the order found. Each term's own minSimilarity, else minSimilarity, is its (inclusive) threshold;
    // searchFloor only sizes the tree search.
    std::vector<CandidateMatch>
    findCandidateTermsForWord(std::string_view normalizedWord,
                              const std::vector<std::string> &adjacentNormalized, float minSimilarity,
                              std::optional<float> searchFloor = std::nullopt) const;

    // The transcript corrected with the vocabulary: word timings from the tokens, then the driver the tree
    // switch selects. The transcript comes back unchanged without words or frames; otherwise its words
    // are re-joined with single spaces.
    RescoreOutput ctcTokenRescore(const std::string &transcript, const std::vector<TokenTiming> &tokenTimings,
                                  const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                  float cbw, double marginSeconds, float minSimilarity) const;
    // The same run, reporting every evaluated candidate instead of the text.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string &transcript,
                                                       const std::vector<TokenTiming> &tokenTimings,
                                                       const CtcKeywordSpotter::LogProbMatrix &logProbs,
                                                       double frameDuration, float cbw, double marginSeconds,
                                                       float minSimilarity) const;

    // The token range of consecutive words whose token ranges abut; nothing otherwise.
    static std::optional<IndexRange> tokenRange(const std::vector<int> &spanIndices,
                                                const std::vector<WordTiming> &wordTimings);
    // The leading consecutive run of words overlapping [start, end]; else the word whose centre is nearest
    // the middle, when it is within fallbackRadius seconds.
    std::vector<int> wordIndices(const std::vector<WordTiming> &words, double start, double end,
                                 double fallbackRadius) const;
    // The word whose centre is nearest `center` (the first of equals), with its distance.
    static std::optional<std::pair<int, double>> nearestWord(const std::vector<WordTiming> &words,
                                                             double center);
    // Overlapping accepted replacements: higher similarity bucket first, then the shorter span, then the
    // higher similarity; a replacement touching an occupied word loses.
    static ReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement> &pending,
                                                               const std::set<int> &occupiedIndices);
    // Similarity / 0.05 rounded half away from zero, in 32-bit floats, held within ±2^62; NaN ranks last.
    static long similarityBucket(float similarity);

    // Words never replaced alone (122), and the words that make a span need 0.85 (83).
    static const std::unordered_set<std::string> &stopwords();
    static const std::unordered_set<std::string> &multiWordStopwords();

    // Whether a normalised word or phrase already holds the normalised term: the term itself, or the term
    // with a plural, possessive or hyphenated ending ("gpus", "kafka's", "kubernetes-based") or after a
    // hyphenated prefix ("non-gpu"). Replacing it by the bare term would drop what was said.
    static bool holdsTerm(std::string_view normalized, std::string_view normalizedTerm);
    // Whether a span of normalised words runs into the term as already heard: a shorter run of its words
    // holds the term, or a word after the first is within 0.9 of one of the term's one-word forms. Such a
    // span would swallow the words beside a correctly heard term; every driver refuses it.
    static bool spanRunsIntoHeardTerm(const std::vector<std::string> &normalizedSpanWords,
                                      std::string_view normalizedTerm,
                                      const std::vector<NormalizedForm> &forms);

    // The term's forms, with the aliases of every vocabulary term of the same lower-cased text first.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm &term) const;
    // The normalised texts of every term and alias of the vocabulary.
    std::set<std::string> buildVocabularyNormalizedSet() const;
    // The replacement with its first character upper-cased when the original starts with an upper-case
    // character and the replacement with a lower-case one; otherwise unchanged.
    std::string preserveCapitalization(std::string_view original, std::string_view replacement) const;

    const CtcKeywordSpotter &spotter() const { return spotter_; }
    const CustomVocabularyContext &vocabulary() const { return vocabulary_; }
    const std::shared_ptr<const CtcTokenizer> &ctcTokenizer() const { return ctcTokenizer_; }
    bool debugMode() const { return debugMode_; }
    bool useBKTree() const { return useBKTree_; }
    const std::optional<BKTree> &bkTree() const { return bkTree_; }
    int bkTreeMaxDistance() const { return bkTreeMaxDistance_; }
    const Config &config() const { return config_; }

private:
    friend struct VocabularyRescorerInternals;

    // A reason holding a score comparison reworded for the evidence report.
    static std::string nonNumericComparisonReason(const std::string &legacyReason,
                                                  bool comparisonWasPerformed, bool comparisonPassed);
    // The debug line of the multi-word stopword rule.
    static std::string stopwordRuleMessage(const std::vector<std::string> &normalizedSpanWords,
                                           float newThreshold);
    // Whether the term's best placement shares a frame with the replaced words' own time (at least one
    // frame from the span's start).
    static bool placementMeetsSpan(const CtcDPAlgorithm::Detection &placement, double spanStartTime,
                                   double spanEndTime, double frameDuration);
    // First frame and end frame of the span widened by the margin, clamped to the matrix.
    static std::pair<int, int> evaluationWindow(double spanStartTime, double spanEndTime,
                                                double frameDuration, double marginSeconds, int frameCount);

    // One word of the run's working copy of the transcript.
    struct ModifiedWord {
        std::string word;
        double startTime;
        double endTime;
    };
    // The inputs every driver run shares. Made only by `checked`, so no entry point hands a driver a
    // frame duration, margin or threshold that would make every window empty or every test fail.
    struct DriverRun {
        const std::string &transcript;
        const std::vector<WordTiming> &wordTimings;
        const CtcKeywordSpotter::LogProbMatrix &logProbs;
        double frameDuration;
        float cbw;
        double marginSeconds;
        float minSimilarity;

        // Refuses, naming the value, a frame duration that is not a positive finite number, a margin that
        // is not finite and a threshold that is not a number.
        static DriverRun checked(const std::string &transcript, const std::vector<WordTiming> &wordTimings,
                                 const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration,
                                 float cbw, double marginSeconds, float minSimilarity);

    private:
        DriverRun(const std::string &transcript, const std::vector<WordTiming> &wordTimings,
                  const CtcKeywordSpotter::LogProbMatrix &logProbs, double frameDuration, float cbw,
                  double marginSeconds, float minSimilarity)
            : transcript(transcript), wordTimings(wordTimings), logProbs(logProbs),
              frameDuration(frameDuration), cbw(cbw), marginSeconds(marginSeconds),
              minSimilarity(minSimilarity) {}
    };
    struct StopwordVerdict {
        bool skip;
        float threshold;
    };

    RescoreOutput runSelectedDriver(const DriverRun &run,
                                    CandidateEvidenceCollector *candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const DriverRun &run,
                                                       CandidateEvidenceCollector *candidateEvidence) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const DriverRun &run,
                                                       CandidateEvidenceCollector *candidateEvidence) const;
    // The length-ratio rule for a single word, then the stopword rules; similarity at least the threshold.
    bool passesAcceptanceGate(const std::vector<std::string> &normalizedSpanWords, std::string_view vocabTerm,
                              float similarity, float threshold) const;
    StopwordVerdict checkStopwordRules(std::string_view normalizedWord, int spanLength,
                                       const std::vector<std::string> &spanWords, std::string_view vocabTerm,
                                       float currentSimilarity, float threshold) const;
    // Evaluates, records the evidence and returns the verdict with the candidate's id, if any.
    std::pair<CTCMatchResult, std::optional<int>>
    evaluateAndRecord(const CTCMatchCandidate &candidate, const DriverRun &run,
                      CandidateEvidenceCollector *candidateEvidence) const;
    // Evaluates and records the candidate, and queues it when the comparison accepts it.
    void submitCandidate(CTCMatchCandidate candidate, const DriverRun &run,
                         std::vector<PendingReplacement> &pendingReplacements,
                         CandidateEvidenceCollector *candidateEvidence) const;
    CTCMatchCandidate makeCandidate(CandidateOrigin origin, std::string originalPhrase,
                                    const CustomVocabularyTerm &term, std::optional<std::string> matchedAlias,
                                    float similarity, int firstIndex, int spanLength,
                                    const std::vector<WordTiming> &wordTimings) const;
    void collectSpotterAnchoredCandidates(const DriverRun &run,
                                          const std::set<std::string> &vocabularyNormalizedSet,
                                          std::vector<PendingReplacement> &pendingReplacements,
                                          CandidateEvidenceCollector *candidateEvidence) const;
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement> &pendingReplacements,
                                       std::vector<ModifiedWord> &modifiedWords,
                                       std::set<int> &replacedIndices,
                                       std::vector<RescoringResult> &replacements,
                                       CandidateEvidenceCollector *candidateEvidence) const;
    static std::optional<int> recordCandidateEvidence(const CTCMatchCandidate &candidate,
                                                      const CTCMatchResult &result,
                                                      CandidateEvidenceCollector *candidateEvidence);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence> &candidates,
                                        const std::set<int> &appliedCandidateIDs);

    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config);

    // The word at `range` without its quotation wrappers and trailing sentence punctuation, when what is
    // left begins and ends with a lexical character.
    static std::optional<UTF8Range> lexicalUTF8Range(UTF8Range range, std::string_view text);
    static bool isSafeLexicalBoundary(std::string_view character);
    // Non-empty pieces between spaces.
    static int spaceSeparatedWordCount(std::string_view text);

    AppLogger logger_;
    CtcKeywordSpotter spotter_;
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer_;
    bool debugMode_ = false;
    bool useBKTree_ = false;
    std::optional<BKTree> bkTree_;
    int bkTreeMaxDistance_ = 3;
    Config config_;
};

} // namespace DuzezorEduzu
