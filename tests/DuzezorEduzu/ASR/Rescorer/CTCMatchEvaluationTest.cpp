#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "tests/DuzezorEduzu/ASR/Rescorer/VocabularyRescorerInternals.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

using Rescorer = VocabularyRescorer;

// The letter tokenizer: "▁" 1, a 6, b 7; the blank is 30.
constexpr int evaluationBlank = 30;

// Ten frames of 0.04 s: the blank costs nothing and every token -100, except the values given.
CtcKeywordSpotter::LogProbMatrix evaluationMatrix(const std::map<int, std::map<int, float>> &frames) {
    std::vector<float> row(evaluationBlank + 1, -100.0f);
    row[evaluationBlank] = 0.0f;
    CtcKeywordSpotter::LogProbMatrix matrix(10, row);
    for (const auto &[frame, values] : frames)
        for (const auto &[token, value] : values)
            matrix[frame][token] = value;
    return matrix;
}

Rescorer::CTCMatchCandidate evaluationCandidate(std::string original, std::string term,
                                                std::vector<int> tokens, int spanLength = 1) {
    return {Rescorer::CandidateOrigin::wordCentric,
            std::move(original),
            std::move(term),
            std::nullopt,
            std::move(tokens),
            0.9f,
            spanLength,
            {0},
            std::nullopt,
            0.0,
            0.4};
}

class CTCMatchEvaluationTest : public testing::Test {
protected:
    test_support::TempFolder dir{"evaluation"};

    Rescorer rescorerWith(Rescorer::Config config) {
        test_support::writeBpeTokenizerJson(dir.path(), test_support::letterBpeTokenizer());
        return Rescorer::create(CtcKeywordSpotter(CtcModels{}, evaluationBlank),
                                CustomVocabularyContext({}, 0.5f, -12.0f, 0.5f, 0.54f, 3), config,
                                dir.path());
    }
};

const Rescorer::Config evaluationFixedBoost{false, 3, 1, 2.0f, 0.0f, 0.0f, true};
const Rescorer::Config evaluationAdaptiveBoost{true, 3, 1, 2.0f, 0.0f, 0.0f, true};

TEST_F(CTCMatchEvaluationTest, BoostedTermAgainstTheOriginal) {
    const auto rescorer = rescorerWith(evaluationFixedBoost);
    // Term "a" at -1.2; original "b" ("▁", b) at -1.5 per token.
    const auto matrix = evaluationMatrix({{2, {{6, -1.2f}}}, {4, {{1, -1.5f}}}, {5, {{7, -1.5f}}}});
    const auto replaced =
        rescorer.evaluateCTCMatch(evaluationCandidate("b", "a", {6}), matrix, 0.04, 3.0f, 0.0);
    EXPECT_TRUE(replaced.shouldReplace);
    EXPECT_TRUE(replaced.comparisonWasPerformed);
    EXPECT_FLOAT_EQ(replaced.originalScore, -1.5f);
    EXPECT_FLOAT_EQ(replaced.boostedVocabScore, 1.8f);
    EXPECT_FLOAT_EQ(*replaced.rawVocabularyCTCScore, -1.2f);
    EXPECT_FLOAT_EQ(*replaced.rawOriginalCTCScore, -1.5f);
    EXPECT_FLOAT_EQ(*replaced.effectiveBoost, 3.0f);
    EXPECT_EQ(replaced.replacement, "a");
    EXPECT_EQ(replaced.reason, "CTC-vs-CTC: 'a'=1.80 > 'b'=-1.50");

    // An original that scores exactly the boosted term stays.
    const auto level = evaluationMatrix({{2, {{6, -1.2f}}}, {4, {{1, -1.2f}}}, {5, {{7, -1.2f}}}});
    const auto kept =
        rescorer.evaluateCTCMatch(evaluationCandidate("b", "a", {6}, 2), level, 0.04, 0.0f, 0.0);
    EXPECT_FALSE(kept.shouldReplace);
    EXPECT_EQ(kept.reason, "CTC-vs-CTC (multi-word): 'a'=-1.20 <= 'b'=-1.20");

    // The first replaced word's capital goes to the term.
    const auto capital = rescorer.evaluateCTCMatch(evaluationCandidate("Cooper net", "kubectl", {14}), matrix,
                                                   0.04, 3.0f, 0.0);
    EXPECT_EQ(capital.replacement, "Kubectl");
    // Spaces in front of the first word do not hide its capital.
    const auto spaced = rescorer.evaluateCTCMatch(evaluationCandidate("  Cooper net", "kubectl", {14}),
                                                  matrix, 0.04, 3.0f, 0.0);
    EXPECT_EQ(spaced.replacement, "Kubectl");
    // Outside the matrix nothing scores: the original is kept.
    auto late = evaluationCandidate("b", "a", {6});
    late.spanStartTime = late.spanEndTime = 5.0;
    const auto nothing = rescorer.evaluateCTCMatch(late, matrix, 0.04, 3.0f, 0.0);
    EXPECT_FALSE(nothing.shouldReplace);
    EXPECT_FALSE(nothing.rawVocabularyCTCScore.has_value());
    EXPECT_FALSE(nothing.rawOriginalCTCScore.has_value());
    EXPECT_EQ(nothing.reason, "CTC-vs-CTC: 'a'=-inf <= 'b'=-inf");
}

TEST_F(CTCMatchEvaluationTest, ReencodingWithoutTheMarkerOnlyWhenStrictlyBetter) {
    // "ab" is given as ("▁", a, b); without the marker it is (a, b). The boost shows which was kept.
    const auto rescorer = rescorerWith({true, 1, 1, 2.0f, 0.0f, 0.0f, true});
    for (const auto &[markerScore, expectedBoost] : std::vector<std::pair<float, float>>{
             {-0.5f, 3.0f * (1.0f + 0.3f * std::log2(3.0f))}, {-2.0f, 3.0f * 1.3f}}) {
        const auto matrix = evaluationMatrix({{1, {{1, markerScore}}}, {2, {{6, -0.5f}}}, {3, {{7, -0.5f}}}});
        const auto result =
            rescorer.evaluateCTCMatch(evaluationCandidate("b", "ab", {1, 6, 7}), matrix, 0.04, 3.0f, 0.0);
        EXPECT_NEAR(*result.effectiveBoost, expectedBoost, 1e-5f) << markerScore;
        EXPECT_FLOAT_EQ(*result.rawVocabularyCTCScore, -0.5f);
    }
}

TEST_F(CTCMatchEvaluationTest, DebugLines) {
    const auto matrix = evaluationMatrix({{2, {{6, -1.2f}}}, {4, {{1, -1.5f}}}, {5, {{7, -1.5f}}}});
    {
        test_support::LogCapture log("VocabularyRescorer");
        rescorerWith(evaluationFixedBoost)
            .evaluateCTCMatch(evaluationCandidate("b", "a", {6}), matrix, 0.04, 3.0f, 0.0);
        EXPECT_TRUE(log.lines().empty());
    }
    test_support::LogCapture log("VocabularyRescorer");
    const auto debug = rescorerWith(evaluationAdaptiveBoost).withDebugMode(true);
    debug.evaluateCTCMatch(evaluationCandidate("b", "a", {6}), matrix, 0.04, 3.0f, 0.0);
    debug.evaluateCTCMatch(evaluationCandidate("b c", "a", {6}, 2), matrix, 0.04, 0.3f, 0.0);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "  'b' vs 'a' (sim=0.90, span=1)",
                  "    TDT span: [0.00-0.40s]",
                  "    CTC('b'): -1.50",
                  "    CTC('a' [boundary]): -1.20 + cbw=adaptive=3.00 (base=3.0, tokens=1) = 1.80",
                  "    -> REPLACE (vocab > original)",
                  "  [MULTI] 'b c' vs 'a' (sim=0.90, span=2)",
                  "    TDT span: [0.00-0.40s]",
                  "    CTC('b c'): -50.75", // "▁", b, "▁", c: two tokens no frame holds
                  "    CTC('a' [boundary]): -1.20 + cbw=adaptive=0.30 (base=0.3, tokens=1) = -0.90",
                  "    -> REPLACE (vocab > original)",
              }));
    EXPECT_FLOAT_EQ(debug.checkLengthRatioRules("kub", "Kubernetes", 0.9f, 0.5f), 0.8f);
    EXPECT_TRUE(log.has("    [LENGTH] 'kub' too short (ratio=0.30), raising threshold to 0.80"));
}

TEST_F(CTCMatchEvaluationTest, SearchWindow) {
    using Window = std::pair<int, int>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(VocabularyRescorerInternals::window(0.10, 0.50, 0.04, 0.5, 30), (Window{0, 24}));
    EXPECT_EQ(VocabularyRescorerInternals::window(0.10, 0.50, 0.04, 0.5, 20), (Window{0, 20}));
    EXPECT_EQ(VocabularyRescorerInternals::window(1.00, 1.50, 0.04, 0.1, 100), (Window{23, 39}));
    // No frame duration or no finite time: an empty window, so every score is minus infinity.
    EXPECT_EQ(VocabularyRescorerInternals::window(0.10, 0.50, 0.0, 0.5, 30), (Window{0, 0}));
    EXPECT_EQ(VocabularyRescorerInternals::window(nan, 0.50, 0.04, 0.5, 30), (Window{0, 0}));
}

TEST_F(CTCMatchEvaluationTest, LengthRuleAndReasonWordings) {
    const auto rescorer = rescorerWith(evaluationFixedBoost);
    struct EvaluationLengthCase {
        std::string word;
        std::string term;
        float threshold;
        float expected;
    };
    for (const auto &lengthCase : std::vector<EvaluationLengthCase>{{"kub", "Kubernetes", 0.5f, 0.8f},
                                                                    {"kubernet", "Kubernetes", 0.5f, 0.5f},
                                                                    {"kub", "Kubernetes", 0.9f, 0.9f},
                                                                    {"kub", "", 0.5f, 0.5f}})
        EXPECT_FLOAT_EQ(
            rescorer.checkLengthRatioRules(lengthCase.word, lengthCase.term, 0.9f, lengthCase.threshold),
            lengthCase.expected)
            << lengthCase.word << " " << lengthCase.term;

    const std::string compared = "CTC-vs-CTC: 'a'=1.80 > 'b'=-1.50";
    EXPECT_EQ(VocabularyRescorerInternals::reworded(compared, true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(VocabularyRescorerInternals::reworded("x <= y", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(VocabularyRescorerInternals::reworded(compared, false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
    EXPECT_EQ(VocabularyRescorerInternals::reworded("No tokenizer available", true, true),
              "No tokenizer available");
    EXPECT_EQ(VocabularyRescorerInternals::stopwordMessage({"of", "the", "rings"}, 0.85f),
              "    [STOPWORD] span 'of the rings' contains stopword, raising threshold to 0.85");
}

} // namespace
} // namespace DuzezorEduzu
