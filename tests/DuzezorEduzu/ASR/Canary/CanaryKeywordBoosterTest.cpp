#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace canary_booster_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using Detection = CtcKeywordSpotter::KeywordDetection;

struct BoosterSettings {
    float minScore = -5.0f;
    float minSimilarity = 0.8f;
    float maxSimilarity = 0.97f;
    bool insertOnMiss = false;
    float insertScoreFloor = -3.0f;
};

// The small example tokenizer, written once for the whole run.
std::shared_ptr<const CtcTokenizer> exampleTokenizer() {
    static const test_support::TempFolder folder{"canary-booster-tokenizer"};
    static const std::shared_ptr<const CtcTokenizer> tokenizer = [] {
        test_support::writeBpeTokenizerJson(folder.path(), test_support::exampleBpeTokenizer());
        return std::shared_ptr<const CtcTokenizer>(CtcTokenizer::load(folder.path()));
    }();
    return tokenizer;
}

// The correction step never reaches the spotter, so a booster without models serves.
CanaryKeywordBooster boosterWith(const BoosterSettings &s) {
    CtcModels none{nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m};
    return CanaryKeywordBooster(CtcKeywordSpotter(std::move(none), 1024), exampleTokenizer(), s.minScore,
                                s.minSimilarity, s.maxSimilarity, s.insertOnMiss, s.insertScoreFloor);
}

// Every boost encodes the vocabulary with the tokenizer: a booster without one is refused when built,
// not left to end the process at its first boost.
TEST(CanaryBoosterCorrectionTest, ABoosterWithoutATokenizerIsRefused) {
    CtcModels none{nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m};
    try {
        CanaryKeywordBooster(CtcKeywordSpotter(std::move(none), 1024), nullptr, -5.0f, 0.8f, 0.97f, true,
                             -3.0f);
        ADD_FAILURE() << "a booster without a tokenizer was built";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
}

Detection heard(const std::string &text, float score, double startTime = 1.0) {
    return Detection{CustomVocabularyTerm(text), score, 50, 10, 20, startTime, startTime + 0.5};
}

using Strings = std::vector<std::string>;

TEST(CanaryBoosterCorrectionTest, Table) {
    const float kubernatesSimilarity = VocabularyRescorer::stringSimilarity("kubernates", "kubernetes");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct CorrectionCase {
        std::string what;
        BoosterSettings settings;
        std::vector<Detection> detections;
        std::string transcript;
        std::size_t samples;
        std::string text;
        Strings detected;
        Strings applied;
    };
    const std::vector<CorrectionCase> cases = {
        {"present, spacing rebuilt",
         {},
         {heard("Kubernetes", -1)},
         "we run  kubernetes here",
         64000,
         "we run kubernetes here",
         {"Kubernetes"},
         {}},
        {"present inside a longer word",
         {.insertOnMiss = true},
         {heard("cat", -1)},
         "a concatenated list",
         64000,
         "a concatenated list",
         {"cat"},
         {}},
        {"replaced with its punctuation",
         {},
         {heard("Kubernetes", -1)},
         "deploy to kubernates, then test",
         64000,
         "deploy to Kubernetes then test",
         {"Kubernetes"},
         {"Kubernetes"}},
        {"similarity equal to the minimum",
         {.minSimilarity = kubernatesSimilarity},
         {heard("Kubernetes", -1)},
         "deploy kubernates",
         64000,
         "deploy Kubernetes",
         {"Kubernetes"},
         {"Kubernetes"}},
        {"similarity equal to the maximum",
         {.minSimilarity = 0.5f, .maxSimilarity = kubernatesSimilarity, .insertOnMiss = true},
         {heard("Kubernetes", -1)},
         "deploy kubernates",
         64000,
         "deploy kubernates",
         {"Kubernetes"},
         {}},
        {"near-exact left alone",
         {.insertOnMiss = true},
         {heard("Kubernetes", -1)},
         "deploy kuber-netes now",
         64000,
         "deploy kuber-netes now",
         {"Kubernetes"},
         {}},
        {"leftmost of equal spans",
         {},
         {heard("Kubernetes", -1)},
         "kubernates and kubernetas",
         64000,
         "Kubernetes and kubernetas",
         {"Kubernetes"},
         {"Kubernetes"}},
        {"more words first, then present",
         {.minSimilarity = 0.75f},
         {heard("York", -1), heard("New York", -4)},
         "i love new yirk",
         64000,
         "i love New York",
         {"New York", "York"},
         {"New York"}},
        {"higher score first",
         {.minSimilarity = 0.5f},
         {heard("Anna", -2), heard("Ana", -1)},
         "call anne",
         64000,
         "call Anna",
         {"Ana", "Anna"},
         {"Ana", "Anna"}},
        {"term longer than the text",
         {},
         {heard("New York City", -1)},
         "new york",
         64000,
         "new york",
         {"New York City"},
         {}},
        {"inserted at its time",
         {.insertOnMiss = true},
         {heard("Zed", -1, 2.0)},
         "one two three four five",
         64000,
         "one two three Zed four five",
         {"Zed"},
         {"Zed"}},
        {"inserted after the end",
         {.insertOnMiss = true},
         {heard("Zed", -1, 9.0)},
         "one two three four five",
         64000,
         "one two three four five Zed",
         {"Zed"},
         {"Zed"}},
        {"inserted before the start",
         {.insertOnMiss = true},
         {heard("Zed", -1, -2.0)},
         "one two",
         64000,
         "Zed one two",
         {"Zed"},
         {"Zed"}},
        {"longer term inserted",
         {.insertOnMiss = true},
         {heard("New York City", -1, 0.0)},
         "hi",
         0,
         "New York City hi",
         {"New York City"},
         {"New York City"}},
        {"below the insertion floor",
         {.insertOnMiss = true},
         {heard("Zed", -4, 2.0)},
         "one  two",
         64000,
         "one two",
         {"Zed"},
         {}},
        {"insertion switched off", {}, {heard("Zed", -1, 2.0)}, "one two", 64000, "one two", {"Zed"}, {}},
        {"empty transcript", {.insertOnMiss = true}, {heard("Zed", -1)}, "", 64000, "", {"Zed"}, {}},
        {"one entry per lower-cased text",
         {},
         {heard("iPhone", -2), heard("IPHONE", -2)},
         "buy an iphone",
         64000,
         "buy an iphone",
         {"iPhone"},
         {}},
        {"higher score takes the entry",
         {},
         {heard("iPhone", -2), heard("IPHONE", -1)},
         "buy an iphone",
         64000,
         "buy an iphone",
         {"IPHONE"},
         {}},
        {"nothing kept",
         {.insertOnMiss = true},
         {heard("Zed", -6), heard("Kate", nan)},
         "  two  spaces ",
         64000,
         "  two  spaces ",
         {},
         {}},
        {"no detections", {}, {}, "\tkept as it is ", 64000, "\tkept as it is ", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = boosterWith(c.settings).correct(c.detections, c.transcript, c.samples);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.detected, c.detected);
        EXPECT_EQ(result.applied, c.applied);
    }
}

// A NaN threshold once passed every transcript through untouched, with no word of why.
TEST(CanaryBoosterCorrectionTest, ANaNThresholdIsRefusedNamingIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<BoosterSettings, const char *> cases[] = {
        {{.minScore = nan}, "minScore is nan"},
        {{.minSimilarity = nan}, "minSimilarity is nan"},
        {{.maxSimilarity = nan}, "maxSimilarity is nan"},
        {{.insertOnMiss = true, .insertScoreFloor = nan}, "insertScoreFloor is nan"},
    };
    for (const auto &[settings, refusal] : cases) {
        try {
            boosterWith(settings);
            ADD_FAILURE() << "made with " << refusal;
        } catch (const std::invalid_argument &error) {
            EXPECT_NE(std::string(error.what()).find(std::string("CanaryKeywordBooster: ") + refusal),
                      std::string::npos)
                << error.what();
        }
    }
    // The infinities keep their meaning: never and always.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_NO_THROW(boosterWith({.minScore = -inf, .minSimilarity = inf, .maxSimilarity = inf}));
}

// A booster may hold a spotter over a model set made in memory; boosting with one that lacks its models
// is refused rather than ending the process.
TEST(CanaryBoosterCorrectionTest, BoostingWithoutSpotterModelsIsRefused) {
    const CustomVocabularyContext vocabulary({CustomVocabularyTerm("Kubernetes")}, 3.0f, -15.0f, 0.5f, 0.0f,
                                             3);
    const std::vector<float> audio(16000, 0.01f);
    try {
        boosterWith({}).boost("deploy to kubernates", audio, vocabulary);
        ADD_FAILURE() << "boosted without models";
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
    }
    // Empty audio gives the spotter nothing to run, and the transcript comes back as it is.
    EXPECT_EQ(boosterWith({}).boost("deploy  to kubernates", {}, vocabulary).text, "deploy  to kubernates");
}

TEST(CanaryBoosterCorrectionTest, DetectedInCodePointOrderOfComposedText) {
    // "É" written as E and a combining accent sorts as the composed U+00C9, after "Z".
    const std::string decomposed = "E\xCC\x81mile";
    const auto result = boosterWith({}).correct({heard("Zoe", -1), heard(decomposed, -1), heard("Ana", -1)},
                                                "zoe ana", 64000);
    EXPECT_EQ(result.detected, (Strings{"Ana", "Zoe", decomposed}));
}

TEST(CanaryBoosterCorrectionTest, NormalizeDropsPunctuationOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Kubernates,", "kubernates"},
        {"(C++_x)", "c++x"},
        {"\xC2\xABQuote\xC2\xBB \xE2\x80\x94 d\xC3\xA9j\xC3\xA0!", "quote  d\xC3\xA9j\xC3\xA0"},
        {"$5 & 3%", "$5  3"},
        {"STRASSE\xC3\x9F", "strasse\xC3\x9F"},
    };
    for (const auto &[text, normalized] : cases)
        EXPECT_EQ(CanaryKeywordBooster::normalize(text), normalized) << text;
}

class CanaryBoosterModelTest : public ::testing::Test {
protected:
    test_support::TempFolder home{"canary-booster"};
    std::string homePath = home.path().string();
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", homePath.c_str()};
    fs::path defaultFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }
};

TEST_F(CanaryBoosterModelTest, BoostSpotsTheAudioAndLeavesTheVocabularyAlone) {
    test_support::writeCtcTokenAudioModelFolder(defaultFolder());
    const auto tokenizer = CtcTokenizer::load(defaultFolder());
    const CanaryKeywordBooster booster(
        CtcKeywordSpotter(CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m),
                          test_support::ctcTokenAudioBlank),
        tokenizer, -4.0f, 0.8f, 0.97f, true, -4.0f);
    std::vector<float> audio = test_support::ctcTokenAudioSilence(4.0);
    std::vector<int> tokens;
    for (const int token : tokenizer->encode("kubernetes")) {
        tokens.push_back(token);
        tokens.push_back(test_support::ctcTokenAudioBlank);
    }
    test_support::writeCtcTokenAudio(audio, 1.6, tokens);

    // "Docker" carries ids of its own, heard only faintly (below minScore); "Kubernetes" is tokenised for
    // the call.
    const CustomVocabularyContext vocabulary(
        {CustomVocabularyTerm("Kubernetes"),
         CustomVocabularyTerm("Docker", std::nullopt, std::nullopt, std::nullopt,
                              std::vector<int>{29, 29, 29})},
        0.5f, -12.0f, 0.5f, 0.5f, 3);
    const auto prepared = booster.tokenized(vocabulary);
    EXPECT_EQ(prepared.terms[0].ctcTokenIds(), tokenizer->encode("Kubernetes"));
    EXPECT_EQ(prepared.terms[1].ctcTokenIds(), (std::vector<int>{29, 29, 29}));

    const auto result = booster.boost("deploy to kubernates, then test", audio, vocabulary);
    EXPECT_EQ(result.text, "deploy to Kubernetes then test");
    EXPECT_EQ(result.detected, (Strings{"Kubernetes"}));
    EXPECT_EQ(result.applied, (Strings{"Kubernetes"}));
    EXPECT_FALSE(vocabulary.terms[0].ctcTokenIds().has_value());

    const auto inserted = booster.boost("deploy then test", audio, vocabulary);
    EXPECT_EQ(inserted.text, "deploy Kubernetes then test"); // heard at 1.6 s of 4 s
    const auto silent = booster.boost("  as  it was", {}, vocabulary);
    EXPECT_EQ(silent.text, "  as  it was");
}

TEST_F(CanaryBoosterModelTest, LoadFetchesTheSmallCtcModel) {
    const fs::path hubRoot = home.path() / "hub";
    test_support::LocalHub hub(hubRoot);
    test_support::ScopedEnv registryURL("REGISTRY_URL", hub.baseURL());
    test_support::publishCtcModelFolder(hubRoot);
    const auto booster = CanaryKeywordBooster::load(-6.0f, 0.75f, true, -4.0f, {});
    EXPECT_TRUE(CtcModels::modelsExist(defaultFolder()));
    EXPECT_EQ(booster.spotter().blankId(), 1024);
    EXPECT_EQ(booster.maxSimilarity(), 0.97f);
    EXPECT_EQ(booster.minScore(), -6.0f);
    EXPECT_EQ(booster.minSimilarity(), 0.75f);
    EXPECT_TRUE(booster.insertOnMiss());
    EXPECT_EQ(booster.insertScoreFloor(), -4.0f);
    EXPECT_EQ(booster.tokenizer()->encode("hi"), std::vector<int>{5});
    hub.releaseHeld();
}

} // namespace canary_booster_test
