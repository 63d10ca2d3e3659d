#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/support/LogCapture.h"

namespace DuzezorEduzu {
namespace {

using namespace rescoring_run;
using RescueWords = std::vector<VocabularyRescorer::WordTiming>;

// The rescue's candidates for `words` over a matrix that hears `term` from `from` to `to` seconds.
std::vector<VocabularyRescorer::CandidateEvidence>
rescueCandidates(const RescoringRun &run, const VocabularyRescorer &rescorer,
                 const std::vector<TimedWord> &words, const std::string &term,
                 std::vector<std::pair<double, double>> heard) {
    auto matrix = silentMatrix(words.back().end + 1.0);
    for (const auto &[from, to] : heard)
        hear(matrix, from, to, run.encode(term));
    std::string transcript;
    for (const TimedWord &word : words)
        transcript += (transcript.empty() ? "" : " ") + word.word;
    const auto output = rescorer.ctcTokenEvaluateCandidates(transcript, tokensOf(words), matrix, frameSeconds,
                                                            3.0f, 0.5, 0.5f);
    std::vector<VocabularyRescorer::CandidateEvidence> rescued;
    for (const auto &candidate : output.candidates)
        if (candidate.origin == VocabularyRescorer::CandidateOrigin::spotterRescue)
            rescued.push_back(candidate);
    return rescued;
}

// Twenty short words with pauses between them: word i from 0.1 i + 0.01 to 0.1 i + 0.09 s.
std::vector<TimedWord> rescueShortWords(const std::string &word = "qz") {
    std::vector<TimedWord> words;
    for (int i = 0; i < 20; ++i)
        words.push_back({word, 0.1 * i + 0.01, 0.1 * i + 0.09});
    return words;
}

TEST(SpotterRescueTest, WordsUnderADetection) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kafka"}}).withDebugMode(true);
    // Ends at 1.90 passed over, ends at 2.00 kept, starts at 2.40 kept, starts at 2.41 stops the walk.
    const RescueWords edges{
        {"a", 1.5, 1.9, {}}, {"b", 1.95, 2.0, {}}, {"c", 2.4, 2.45, {}}, {"d", 2.41, 2.6, {}}};
    EXPECT_EQ(rescorer.wordIndices(edges, 2.0, 2.4, 0.5), (std::vector<int>{1, 2}));
    EXPECT_TRUE(rescorer.wordIndices(edges, 2.4, 2.0, 0.5).empty());
    EXPECT_TRUE(rescorer.wordIndices(edges, 2.0, 2.0, 0.5).empty());
    EXPECT_TRUE(rescorer.wordIndices({}, 2.0, 2.4, 0.5).empty());
    // Out of order: only the leading consecutive run of what overlaps.
    const RescueWords unordered{{"a", 1.0, 1.1, {}}, {"b", 0.0, 0.5, {}}, {"c", 1.2, 1.3, {}}};
    EXPECT_EQ(rescorer.wordIndices(unordered, 1.0, 1.5, 0.5), (std::vector<int>{0}));

    // In a pause: the nearest word within half a second.
    test_support::LogCapture log("VocabularyRescorer");
    const RescueWords apart{{"x", 0.0, 0.5, {}}, {"y", 3.0, 3.5, {}}};
    EXPECT_EQ(rescorer.wordIndices(apart, 0.51, 0.59, 0.5), (std::vector<int>{0}));
    EXPECT_TRUE(rescorer.wordIndices(apart, 0.8, 0.9, 0.5).empty());
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "  [SPOTTER-RESCUE] detection 0.51\u20130.59s overlaps no word; using nearest 'x' (0.30s away)",
            "  [SPOTTER-RESCUE] detection 0.80\u20130.90s overlaps no word; nearest 'x' is 0.60s away "
            "(> 0.50s), skipped"}));

    // The first of two equally near words.
    const auto nearest = VocabularyRescorer::nearestWord({{"p", 0.0, 1.0, {}}, {"q", 2.0, 3.0, {}}}, 1.5);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(nearest->first, 0);
    EXPECT_DOUBLE_EQ(nearest->second, 1.0);
    EXPECT_FALSE(VocabularyRescorer::nearestWord({}, 1.0).has_value());
}

TEST(SpotterRescueTest, SpansOfOneToFourWordsTakeTheWordsTimes) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kafka"}}, configWithRescue(true));
    // Heard from 1.00 s to 1.40 s: words 10 to 13.
    const auto four = rescueCandidates(run, rescorer, rescueShortWords(), "Kafka", {{1.0, 1.36}});
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0].basePhrase, "qz qz qz qz");
    EXPECT_EQ(four[0].wordRange, (std::pair{10, 14}));
    EXPECT_DOUBLE_EQ(*four[0].startTime, 1.01);
    EXPECT_DOUBLE_EQ(*four[0].endTime, 1.39);
    // Heard to 1.48 s: five words, too many.
    EXPECT_TRUE(rescueCandidates(run, rescorer, rescueShortWords(), "Kafka", {{1.0, 1.44}}).empty());
    // Heard twice over the same word: tried once.
    EXPECT_EQ(rescueCandidates(run, rescorer, {{"qz", 0.05, 0.4}, {"qx", 1.0, 2.0}}, "Kafka",
                               {{1.0, 1.2}, {1.5, 1.7}})
                  .size(),
              1u);
}

TEST(SpotterRescueTest, OfTwoDetectionsOverTheSameWordsTheBetterIsTried) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kafka"}}, configWithRescue(true)).withDebugMode(true);
    auto matrix = silentMatrix(3.0);
    hear(matrix, 1.0, 1.2, run.encode("Kafka"), -1.0f);
    hear(matrix, 1.5, 1.7, run.encode("Kafka"));
    const std::vector<TimedWord> words{{"qz", 0.05, 0.4}, {"qx", 1.0, 2.0}};
    test_support::LogCapture log("VocabularyRescorer");
    rescorer.ctcTokenRescore("qz qx", tokensOf(words), matrix, frameSeconds, 3.0f, 0.5, 0.5f);
    EXPECT_EQ(log.startingWith("  [SPOTTER-RESCUE] 'qx'"),
              std::vector<std::string>{"  [SPOTTER-RESCUE] 'qx' \u2192 'Kafka' spotter=0.00, sim=0.00"});
}

TEST(SpotterRescueTest, WhatIsNeverRescued) {
    struct RescueSkipCase {
        std::string label;
        TermSpec term;
        std::vector<TimedWord> words;
        bool rescued;
        float floor = 0.0f;
    };
    const std::vector<RescueSkipCase> cases{
        {"already an alias", {"Kafka", std::vector<std::string>{"cafca"}}, {{"cafca", 1.0, 1.4}}, false},
        {"not an alias", {"Kafka", std::vector<std::string>{"cafca"}}, {{"cafxa", 1.0, 1.4}}, true},
        {"another term's text", {"Kafka"}, {{"zyxwv", 1.0, 1.4}}, false},
        {"a lone stopword", {"Kafka"}, {{"the", 1.0, 1.4}}, false},
        {"a stopword and another word", {"Kafka"}, {{"the", 1.0, 1.2}, {"qz", 1.25, 1.4}}, true},
        {"only stopwords", {"Kafka"}, {{"the", 1.0, 1.2}, {"of", 1.25, 1.4}}, false},
        // "kafxx" is 0.6 like the term: above the rescue floor of 0.5, under the term's own 0.7.
        {"rescue floor", {"Kafka"}, {{"kafxx", 1.0, 1.4}}, true, 0.5f},
        {"term's own floor", {"Kafka", std::nullopt, 0.7f}, {{"kafxx", 1.0, 1.4}}, false, 0.5f},
    };
    const RescoringRun run;
    for (const RescueSkipCase &c : cases) {
        const auto rescorer = run.rescorer({c.term, {"zyxwv"}}, configWithRescue(true, c.floor, c.floor));
        std::vector<TimedWord> words{{"qz", 0.05, 0.4}};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const auto rescued = rescueCandidates(run, rescorer, words, c.term.text, {{1.0, 1.4}});
        EXPECT_EQ(!rescued.empty(), c.rescued) << c.label;
    }
}

TEST(SpotterRescueTest, DebugLinesOfAFloorAndAnAcceptance) {
    const RescoringRun run;
    const auto rescorer = run.rescorer({{"Kafka"}}, configWithRescue(true, 0.7f, 0.7f)).withDebugMode(true);
    test_support::LogCapture log("VocabularyRescorer");
    rescueCandidates(run, rescorer,
                     {{"qz", 0.05, 0.4}, {"kafxx", 1.0, 1.4}, {"qy", 2.0, 2.4}, {"kafkx", 3.0, 3.4}}, "Kafka",
                     {{1.0, 1.4}, {3.0, 3.4}});
    EXPECT_TRUE(
        log.has("  [SPOTTER-RESCUE] Skipping 'Kafka' over 'kafxx': similarity 0.60 < floor 0.70 (span=1)"));
    EXPECT_FALSE(log.startingWith("  [SPOTTER-RESCUE] 'kafkx' \u2192 'Kafka' spotter=").empty());
}

} // namespace
} // namespace DuzezorEduzu
