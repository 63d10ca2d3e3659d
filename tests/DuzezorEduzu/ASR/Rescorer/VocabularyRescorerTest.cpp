#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

using Rescorer = VocabularyRescorer;

Rescorer::Config rescorerConfig(bool adaptive, int pivot, float exponent) {
    return Rescorer::Config{adaptive, 3, pivot, exponent, 0.0f, 0.0f, true};
}

TEST(VocabularyRescorerTest, AdaptiveBoostWeight) {
    struct RescorerCbwCase {
        Rescorer::Config config;
        int tokens;
        float expected;
    };
    const auto off = rescorerConfig(false, 4, 2.0f);
    const auto tapered = rescorerConfig(true, 4, 2.0f);
    const auto plain = rescorerConfig(true, 1, 2.0f);
    const std::vector<RescorerCbwCase> cases = {
        {off, 1, 3.0f},
        {off, 12, 3.0f},
        {tapered, 1, 3.0f * 0.0625f},
        {tapered, 0, 3.0f * 0.0625f},
        {tapered, 2, 3.0f * 0.25f},
        {tapered, 4, 3.0f * (1.0f + 0.3f * std::log2(4.0f / 3.0f))},
        {plain, 1, 3.0f},
        {plain, 3, 3.0f},
        {plain, 6, 3.0f * 1.3f},
        {plain, 12, 3.0f * 1.6f},
    };
    for (const auto &cbwCase : cases)
        EXPECT_NEAR(cbwCase.config.adaptiveCbw(3.0f, cbwCase.tokens), cbwCase.expected, 1e-5f)
            << cbwCase.tokens;
}

// A reference count of 0 once made every boost infinite and -3 made it NaN: every candidate replaced its
// words, or none did, without a word of error.
TEST(VocabularyRescorerTest, CreateRefusesASettingWithoutMeaningNamingIt) {
    test_support::TempFolder dir("rescorer-config");
    test_support::writeBpeTokenizerJson(dir.path(), test_support::letterBpeTokenizer());
    const float nan = std::nanf("");
    struct Case {
        Rescorer::Config config;
        const char *refusal; // empty: made
    };
    const Case cases[] = {
        {{true, 0, 1, 2.0f, 0.0f, 0.0f, true}, "referenceTokenCount is 0"},
        {{true, -3, 1, 2.0f, 0.0f, 0.0f, true}, "referenceTokenCount is -3"},
        {{true, 3, 1, nan, 0.0f, 0.0f, true}, "shortTermCbwTaperExponent is nan"},
        {{true, 3, 1, INFINITY, 0.0f, 0.0f, true}, "shortTermCbwTaperExponent is inf"},
        {{true, 3, 1, 2.0f, nan, 0.0f, true}, "spotterRescueMinSimilarity is nan"},
        {{true, 3, 1, 2.0f, 0.0f, -INFINITY, true}, "spotterRescueMultiWordMinSimilarity is -inf"},
        // A negative exponent gave one-token terms an infinite boost under a large pivot.
        {{true, 3, INT64_MAX, -2.0f, 0.0f, 0.0f, true}, "shortTermCbwTaperExponent is -2; it must be a finite number of at least 0"},
        {{true, 3, 4, -1e-30f, 0.0f, 0.0f, true}, "shortTermCbwTaperExponent is -1.0000000031710769e-30"},
        {{true, 1, INT64_MAX, 0.0f, -1.0f, 2.0f, false}, ""}, // odd, yet each has a finite meaning
    };
    for (const Case &c : cases) {
        try {
            const Rescorer rescorer = Rescorer::create(
                CtcKeywordSpotter(CtcModels{}, 32), CustomVocabularyContext({}, 0.5f, -12.0f, 0.5f, 0.54f, 3),
                c.config, dir.path());
            EXPECT_STREQ(c.refusal, "") << "made";
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_STRNE(c.refusal, "") << error.what();
        }
    }
}

// The default is made once per process, so each reading runs in a child of its own.
TEST(VocabularyRescorerTest, DefaultConfigurationReadsTheEnvironmentOnce) {
    // The defaults are read once per process: a fresh one, whatever ran before in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("VOXTANE_SPOTTER_RESCUE");
            ::setenv("VOXTANE_CBW_TAPER_PIVOT", "four", 1);
            const auto &config = Rescorer::Config::defaultConfig();
            ::setenv("VOXTANE_CBW_TAPER_PIVOT", "5", 1);
            const bool expected = config.spotterRescueEnabled && config.shortTermCbwTaperPivot == 1 &&
                                  config.useAdaptiveThresholds && config.referenceTokenCount == 3 &&
                                  config.shortTermCbwTaperExponent == 2.0f &&
                                  Rescorer::Config::defaultConfig().shortTermCbwTaperPivot == 1;
            std::_Exit(expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ::setenv("VOXTANE_SPOTTER_RESCUE", "off", 1);
            ::setenv("VOXTANE_CBW_TAPER_PIVOT", "4", 1);
            const auto &config = Rescorer::Config::defaultConfig();
            std::_Exit(!config.spotterRescueEnabled && config.shortTermCbwTaperPivot == 4 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Pivots past the 32-bit range once wrapped: -4294967294 became 2 and turned the taper on.
TEST(VocabularyRescorerTest, BothDefaultConfigurationsReadThePivotInFull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char *pivot;
        int64_t read;
        float cbwOfOneToken; // with a base of 3
    };
    const Row rows[] = {
        {"-4294967294", -4294967294LL, 3.0f}, // below 2: no taper
        {"4294967298", 4294967298LL, 0.0f},   // a huge pivot tapers a short term to nothing
    };
    for (const Row &row : rows)
        for (const bool session : {false, true})
            EXPECT_EXIT(
                {
                    ::setenv("VOXTANE_CBW_TAPER_PIVOT", row.pivot, 1);
                    const Rescorer::Config &config = session ? VocabularyBoostingSession::itnDefaultConfig()
                                                             : Rescorer::Config::defaultConfig();
                    const bool expected = config.shortTermCbwTaperPivot == row.read &&
                                          std::fabs(config.adaptiveCbw(3.0f, 1) - row.cbwOfOneToken) < 1e-6f;
                    std::_Exit(expected ? 0 : 1);
                },
                testing::ExitedWithCode(0), "")
                << row.pivot << (session ? " session" : " rescorer");
}

TEST(VocabularyRescorerTest, WordTimingsFromTokens) {
    auto tokens = [](std::vector<std::string> texts) {
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < texts.size(); ++i)
            timings.push_back({texts[i], static_cast<int>(i), 0.1 * static_cast<double>(i),
                               0.1 * static_cast<double>(i) + 0.05, 1.0f});
        return timings;
    };
    using Words = std::vector<Rescorer::WordTiming>;
    using Range = Rescorer::IndexRange;
    struct RescorerWordsCase {
        const char *name;
        std::vector<std::string> texts;
        Words expected;
    };
    const std::vector<RescorerWordsCase> cases = {
        {"New York",
         {"\u2581New", "\u2581Yor", "k"},
         {{"New", 0.0, 0.05, Range{0, 1}}, {"York", 0.1, 0.25, Range{1, 3}}}},
        {"a blank inside a word", {"\u2581ab", "<blank>", "cd"}, {{"abcd", 0.0, 0.25, std::nullopt}}},
        {"a pad before a word", {"<pad>", "\u2581ab"}, {{"ab", 0.1, 0.15, Range{1, 2}}}},
        {"a blank after a word",
         {"\u2581ab", "<blank>", "\u2581cd"},
         {{"ab", 0.0, 0.05, Range{0, 1}}, {"cd", 0.2, 0.25, Range{2, 3}}}},
        {"the marker alone", {"\u2581", "ab", "c"}, {{"abc", 0.1, 0.25, Range{1, 3}}}},
        {"a space start", {" hi", "\u2581 \t"}, {{"hi", 0.0, 0.05, Range{0, 1}}}},
        {"only blanks", {"<blank>", "<blank>", ""}, {}},
        {"no tokens", {}, {}},
    };
    for (const auto &wordsCase : cases) {
        SCOPED_TRACE(wordsCase.name);
        const Words words = Rescorer::buildWordTimings(tokens(wordsCase.texts));
        ASSERT_EQ(words.size(), wordsCase.expected.size());
        for (std::size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].word, wordsCase.expected[i].word);
            EXPECT_DOUBLE_EQ(words[i].startTime, wordsCase.expected[i].startTime);
            EXPECT_DOUBLE_EQ(words[i].endTime, wordsCase.expected[i].endTime);
            EXPECT_EQ(words[i].tokenRange, wordsCase.expected[i].tokenRange);
        }
    }
}

TEST(VocabularyRescorerTest, RawValues) {
    EXPECT_EQ(Rescorer::candidateOriginFromRawValue("spotterRescue"),
              Rescorer::CandidateOrigin::spotterRescue);
    EXPECT_EQ(Rescorer::candidateOriginFromRawValue("SpotterRescue"), std::nullopt);
    EXPECT_EQ(Rescorer::rawValue(Rescorer::CandidateOrigin::termCentricMultiWord), "termCentricMultiWord");
    EXPECT_EQ(Rescorer::legacyApplicationOutcomeFromRawValue("supersededByOverlap"),
              Rescorer::LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(Rescorer::legacyApplicationOutcomeFromRawValue(""), std::nullopt);
    EXPECT_EQ(Rescorer::rawValue(Rescorer::LegacyApplicationOutcome::rejectedByComparison),
              "rejectedByComparison");
}

TEST(VocabularyRescorerTest, CreateLoadsTheTokenizerOfTheGivenFolder) {
    test_support::TempFolder dir("rescorer");
    test_support::writeBpeTokenizerJson(dir.path(), test_support::letterBpeTokenizer());
    const CustomVocabularyContext vocabulary({CustomVocabularyTerm("kafka")}, 0.5f, -12.0f, 0.52f, 0.54f, 3);
    const auto config = rescorerConfig(true, 1, 2.0f);
    const auto rescorer =
        Rescorer::create(CtcKeywordSpotter(CtcModels{}, 32), vocabulary, config, dir.path());
    ASSERT_NE(rescorer.ctcTokenizer(), nullptr);
    EXPECT_EQ(rescorer.ctcTokenizer()->encode("hi"), std::vector<int>{5});
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_FALSE(rescorer.bkTree().has_value());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_EQ(rescorer.spotter().blankId(), 32);
    EXPECT_EQ(rescorer.vocabulary().terms.size(), 1u);
    EXPECT_EQ(rescorer.config().shortTermCbwTaperPivot, 1);
    // A folder without a tokenizer: the tokenizer's error, and no rescorer.
    EXPECT_THROW(
        Rescorer::create(CtcKeywordSpotter(CtcModels{}, 32), vocabulary, config, dir.path() / "missing"),
        CtcTokenizer::Error);
}

} // namespace
} // namespace DuzezorEduzu
