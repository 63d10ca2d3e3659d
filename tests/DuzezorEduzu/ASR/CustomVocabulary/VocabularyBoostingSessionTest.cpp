#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <limits>
#include <thread>

#include "platform/sys/NumberCheck.h"
#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using rescoring_run::evenlyTimed;

class VocabularyBoostingSessionTest : public testing::Test {
protected:
    // The default CTC model folder lives under this test's own data folder.
    test_support::TempFolder home{"boosting"};
    std::string homePath = home.path().string();
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", homePath.c_str()};

    fs::path defaultFolder() const { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }

    // The token-reading fixture models in the default folder.
    CtcModels tokenAudioModels() const {
        test_support::writeCtcTokenAudioModelFolder(defaultFolder());
        return CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m);
    }

    std::vector<int> encode(const std::string &text) const {
        return CtcTokenizer::load(defaultFolder())->encode(text);
    }

    static CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms,
                                                float minSimilarity = 0.52f) {
        return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, minSimilarity, 0.54f, 3);
    }

    // Four seconds of blanks with the term's tokens, a blank between each two, from 1.6 s on.
    std::vector<float> audioHearing(const std::string &term) const {
        std::vector<float> audio = test_support::ctcTokenAudioSilence(4.0);
        std::vector<int> tokens;
        for (int token : encode(term)) {
            tokens.push_back(token);
            tokens.push_back(test_support::ctcTokenAudioBlank);
        }
        test_support::writeCtcTokenAudio(audio, 1.6, tokens);
        return audio;
    }
};

TEST_F(VocabularyBoostingSessionTest, TermsWithoutCtcIdsAreTokenizedOnce) {
    const CtcModels models = tokenAudioModels();
    {
        test_support::LogCapture log("VocabBoosting");
        const VocabularyBoostingSession session(
            vocabularyOf(
                {CustomVocabularyTerm("Kafka", 2.0f, std::nullopt, std::vector<int>{9}, std::nullopt, 0.7f),
                 CustomVocabularyTerm("Postgres", std::nullopt, std::nullopt, std::nullopt,
                                      std::vector<int>{3}),
                 CustomVocabularyTerm("Redis", std::nullopt, std::nullopt, std::nullopt,
                                      std::vector<int>{})}),
            models);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"Tokenized 2 vocabulary term(s) with the CTC tokenizer"}));
        EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::info,
                              "Tokenized 2 vocabulary term(s) with the CTC tokenizer"));
        const auto &terms = session.vocabulary().terms;
        ASSERT_EQ(terms.size(), 3u);
        EXPECT_EQ(terms[0].ctcTokenIds(), encode("Kafka"));
        EXPECT_EQ(terms[0].tokenIds(), std::vector<int>{9});
        EXPECT_EQ(terms[0].weight(), 2.0f);
        EXPECT_EQ(terms[0].minSimilarity(), 0.7f);
        EXPECT_EQ(terms[1].ctcTokenIds(), std::vector<int>{3});
        EXPECT_EQ(terms[2].ctcTokenIds(), encode("Redis"));
        EXPECT_EQ(session.spotter().blankId(), test_support::ctcTokenAudioBlank);
    }
    {
        // Terms that all carry ids are used as they are, without a word.
        test_support::LogCapture log("VocabBoosting");
        const VocabularyBoostingSession session(
            vocabularyOf({CustomVocabularyTerm("Kafka", std::nullopt, std::nullopt, std::nullopt,
                                               std::vector<int>{3})}),
            models);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), std::vector<int>{3});
    }
}

TEST_F(VocabularyBoostingSessionTest, AnEmptyVocabularyBuildsASessionThatDoesNothing) {
    const CtcModels models = tokenAudioModels();
    test_support::LogCapture log("VocabBoosting");
    const VocabularyBoostingSession session(vocabularyOf({}), models);
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::error,
                          "Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
    EXPECT_FALSE(
        session.rescore("we deploy", evenlyTimed("we deploy"), audioHearing("Kubernetes")).has_value());
}

TEST_F(VocabularyBoostingSessionTest, ConstructionFailsWithoutATokenizer) {
    const CtcModels models = tokenAudioModels();
    fs::remove(defaultFolder() / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession(vocabularyOf({CustomVocabularyTerm("Kafka")}), models),
                 CtcTokenizer::Error);
}

TEST_F(VocabularyBoostingSessionTest, ANaNSimilarityThresholdIsRefusedAtConstruction) {
    // NaN fails every similarity comparison, and the rescorer would then put any spotted term (here one
    // of wildcards, spotted everywhere) in place of an unrelated word.
    const CtcModels models = tokenAudioModels();
    const auto vocabulary = vocabularyOf({CustomVocabularyTerm("Wildcard", std::nullopt, std::nullopt,
                                                               std::nullopt, std::vector<int>{-1, -1, -1})},
                                         std::numeric_limits<float>::quiet_NaN());
    try {
        VocabularyBoostingSession session(vocabulary, models);
        ADD_FAILURE() << "built, and rescoring gave "
                      << session.rescore("hallo", evenlyTimed("hallo"), audioHearing("hallo"))
                             .value_or(VocabularyRescorer::RescoreOutput{})
                             .text;
    } catch (const platform::sys::NumberError &error) {
        EXPECT_STREQ(error.what(), "VocabularyBoostingSession: minSimilarity is nan; it must be a number");
    }
}

TEST_F(VocabularyBoostingSessionTest, ModelsFromTheirOwnFolderBringTheirTokenizer) {
    // The caller's folder, and nothing in the default one: the tokenizer must come from where the
    // models were loaded.
    const fs::path own = home.path() / "own" / "parakeet-ctc-110m-coreml";
    test_support::writeCtcTokenAudioModelFolder(own);
    ASSERT_FALSE(fs::exists(defaultFolder()));
    const CtcModels models = CtcModels::loadDirect(own, CtcModelVariant::ctc110m);
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kafka")}), models);
    ASSERT_EQ(session.vocabulary().terms.size(), 1u);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds(), CtcTokenizer::load(own)->encode("Kafka"));
}

TEST_F(VocabularyBoostingSessionTest, ThresholdsFollowTheVocabularySize) {
    const CtcModels models = tokenAudioModels();
    struct BoostingTierCase {
        int terms;
        float vocabularyThreshold;
        float tier;
        float threshold;
    };
    for (const BoostingTierCase &c : std::vector<BoostingTierCase>{
             {150, 0.52f, 0.60f, 0.60f}, {5, 0.52f, 0.50f, 0.52f}, {50, 0.7f, 0.55f, 0.7f}}) {
        std::vector<CustomVocabularyTerm> terms;
        for (int i = 0; i < c.terms; ++i)
            terms.emplace_back("term" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt,
                               std::vector<int>{3});
        const VocabularyBoostingSession session(vocabularyOf(terms, c.vocabularyThreshold), models);
        EXPECT_FLOAT_EQ(session.vocabSizeConfig().minSimilarity, c.tier) << c.terms;
        EXPECT_FLOAT_EQ(session.vocabSizeConfig().cbw, 4.5f) << c.terms;
        EXPECT_FLOAT_EQ(session.similarityThreshold(), c.threshold) << c.terms;
    }
}

TEST_F(VocabularyBoostingSessionTest, ItnPresetFixesTheRescueFloors) {
    test_support::ScopedEnv single("VOXTANE_SPOTTER_MIN_SIM", "0.9");
    test_support::ScopedEnv multi("VOXTANE_SPOTTER_MIN_SIM_MULTI", "0.9");
    test_support::ScopedEnv rescue("VOXTANE_SPOTTER_RESCUE", "off");
    test_support::ScopedEnv pivot("VOXTANE_CBW_TAPER_PIVOT", "4");
    test_support::ScopedEnv exponent("VOXTANE_CBW_TAPER_EXP", "1.5");
    const auto &config = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
    EXPECT_EQ(config.shortTermCbwTaperPivot, 4);
    EXPECT_FLOAT_EQ(config.shortTermCbwTaperExponent, 1.5f);
    EXPECT_FLOAT_EQ(config.spotterRescueMinSimilarity, 0.30f);
    EXPECT_FLOAT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.50f);
    EXPECT_FALSE(config.spotterRescueEnabled);
    // Made once: later changes of the environment are not seen.
    test_support::ScopedEnv again("VOXTANE_SPOTTER_RESCUE", "on");
    EXPECT_EQ(&VocabularyBoostingSession::itnDefaultConfig(), &config);
    EXPECT_FALSE(VocabularyBoostingSession::itnDefaultConfig().spotterRescueEnabled);
}

TEST_F(VocabularyBoostingSessionTest, NothingToRescore) {
    // Models whose encoder has no CTC output: any spotter run fails loudly.
    test_support::writeCtcModelFolder(defaultFolder(), {false, false, true, true});
    test_support::CtcInferenceModelOptions broken;
    broken.outputName = "logits";
    test_support::writeCtcInferenceModels(defaultFolder(), broken);
    const CtcModels models = CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m);
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), models);
    const std::vector<float> audio(16000, 0.1f);

    test_support::LogCapture log("VocabBoosting");
    EXPECT_FALSE(session.rescore("we deploy", {}, audio).has_value());
    EXPECT_FALSE(session.rescore("we deploy", evenlyTimed("we deploy"), {}).has_value());
    EXPECT_TRUE(log.lines().empty()); // the spotter never ran
    EXPECT_FALSE(session.rescore("we deploy", evenlyTimed("we deploy"), audio).has_value());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Vocabulary rescoring failed: ASR processing failed: Missing CTC head output from "
                  "encoder model (expected ctc_head_raw_output or ctc_head_output)"}));
}

TEST_F(VocabularyBoostingSessionTest, NoLogProbabilitiesSkipQuietly) {
    // An encoder whose scores hold no frames (one without classes is a broken model, refused).
    test_support::writeCtcTokenAudioModelFolder(defaultFolder());
    testsupport::ModelFolderBuilder encoder("ios17");
    encoder.input("melspectrogram_features", "fp32", {1, 1, 187});
    encoder.input("mel_length", "int32", {1});
    encoder.input("input_1", "fp16", {1, 1, 1, 1});
    encoder.op("slice_by_index",
               {{"x", "melspectrogram_features"},
                {"begin", encoder.constInts("none_b", {0, 0, 0})},
                {"end", encoder.constInts("none_e", {1, 0, 1})}},
               {"ctc_head_raw_output", "fp32", {1, 0, 1}});
    encoder.output("ctc_head_raw_output");
    encoder.write(defaultFolder(), "AudioEncoder");
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                            CtcModels::loadDirect(defaultFolder(), CtcModelVariant::ctc110m));
    test_support::LogCapture log("VocabBoosting");
    EXPECT_FALSE(
        session.rescore("we deploy", evenlyTimed("we deploy"), audioHearing("Kubernetes")).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Vocabulary rescoring skipped: no log probs from CTC"});
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::debug,
                          "Vocabulary rescoring skipped: no log probs from CTC"));
}

TEST_F(VocabularyBoostingSessionTest, SpottedButNotReplaced) {
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                            tokenAudioModels(), rescoring_run::configWithRescue(false));
    const std::string text = "hello  there";
    const auto output = session.rescore(text, evenlyTimed(text), audioHearing("Kubernetes"));
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->text, text);
    EXPECT_FALSE(output->wasModified);
    EXPECT_TRUE(output->replacements.empty());
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});
    // Neither replaced nor heard: nothing.
    EXPECT_FALSE(
        session.rescore(text, evenlyTimed(text), test_support::ctcTokenAudioSilence(4.0)).has_value());
}

TEST_F(VocabularyBoostingSessionTest, DetectedTermsByTimeEachOnce) {
    const auto detection = [](const std::string &text, double start) {
        return CtcKeywordSpotter::KeywordDetection{
            CustomVocabularyTerm(text), -1.0f, 100, 0, 1, start, start + 0.1};
    };
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("Alpha", 2.0), detection("Alpha", 0.5), detection("Beta", 1.0)}),
              (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("KAFKA", 0.3), detection("Kafka", 0.1), detection("kafka", 0.1)}),
              (std::vector<std::string>{"Kafka"}));
    EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

// Detections were timed at samples / rows per row rather than the encoder's 80 ms step, and each window
// of a long stretch joined one row off: a term heard at 58.64 s was reported at 58.96 s. Every term is now
// reported within half a step of where it is heard, however far into the audio.
TEST_F(VocabularyBoostingSessionTest, SpottedTermsAreTimedByTheEncoderStepOverALongStretch) {
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kafka")}), tokenAudioModels());
    std::vector<float> audio = test_support::ctcTokenAudioSilence(60.0);
    // In each of the five 15 s windows, 13 s apart: the second and fourth start half a step into the audio.
    const double heardAt[] = {1.6, 16.4, 33.36, 44.0, 58.64};
    for (const double at : heardAt) {
        std::vector<int> tokens;
        for (int token : encode("Kafka")) {
            tokens.push_back(token);
            tokens.push_back(test_support::ctcTokenAudioBlank);
        }
        test_support::writeCtcTokenAudio(audio, at, tokens);
    }
    const auto spotted = session.spotter().spotKeywordsWithLogProbs(audio, session.vocabulary());
    EXPECT_DOUBLE_EQ(spotted.frameDuration, 0.08);
    EXPECT_NEAR(static_cast<double>(spotted.totalFrames) * 0.08, 60.0, 0.08);
    ASSERT_EQ(spotted.detections.size(), std::size(heardAt));
    auto detections = spotted.detections;
    std::sort(detections.begin(), detections.end(),
              [](const auto &a, const auto &b) { return a.startTime < b.startTime; });
    for (std::size_t i = 0; i < detections.size(); ++i)
        EXPECT_NEAR(detections[i].startTime, heardAt[i], 0.04) << "term heard at " << heardAt[i];
}

TEST_F(VocabularyBoostingSessionTest, RescoresHeardTermsEndToEnd) {
    const VocabularyBoostingSession session(
        vocabularyOf({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Postgres")}),
        tokenAudioModels());
    const std::string text = "we deploy on cooper net ease";
    const std::vector<float> audio = audioHearing("Kubernetes");

    test_support::LogCapture log("VocabBoosting");
    const auto output = session.rescore(text, evenlyTimed(text), audio);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->text, "we deploy on Kubernetes");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "cooper net ease");
    EXPECT_EQ(output->replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(output->replacements[0].reason.rfind("CTC-vs-CTC (multi-word): 'Kubernetes'=", 0), 0u)
        << output->replacements[0].reason;
    EXPECT_EQ(output->detectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Vocabulary rescoring applied 1 replacement(s)",
                                                     "  'cooper net ease' \u2192 'Kubernetes'"}));
    EXPECT_TRUE(
        log.hasAt(platform::sys::SystemLogType::info, "Vocabulary rescoring applied 1 replacement(s)"));
    EXPECT_TRUE(log.hasAt(platform::sys::SystemLogType::debug, "  'cooper net ease' \u2192 'Kubernetes'"));

    // One session, eight threads at once, the same answer.
    std::vector<std::optional<VocabularyRescorer::RescoreOutput>> outputs(8);
    std::vector<std::thread> threads;
    for (auto &slot : outputs)
        threads.emplace_back(
            [&, target = &slot] { *target = session.rescore(text, evenlyTimed(text), audio); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &other : outputs) {
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(other->text, output->text);
        EXPECT_EQ(other->detectedTerms, output->detectedTerms);
        ASSERT_EQ(other->replacements.size(), 1u);
        EXPECT_EQ(other->replacements[0].reason, output->replacements[0].reason);
    }
}

} // namespace
} // namespace DuzezorEduzu
