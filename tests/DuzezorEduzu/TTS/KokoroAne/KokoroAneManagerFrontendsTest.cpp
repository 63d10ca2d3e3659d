#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"
#include "KokoroAneManagerSetting.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::KokoroHubFixture;

class KokoroAneManagerFrontendsTest : public testing::Test {
protected:
    kokoro_test::KokoroManagerSetting setting;
    kokoro_test::KokoroTestHub &env = setting.env;
    test_support::LogCapture log{""};
    test_support::ScopedEnv noCI{"CI", nullptr};

    std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant) {
        setting.fillCache(variant);
        return std::make_unique<KokoroAneManager>(variant, std::nullopt, env.models,
                                                  KokoroAneComputeUnits::aneTailGpu());
    }
    // A valid vocabulary for the English neural model, in place of the fixture's placeholder.
    void serveEnglishNeuralVocabulary() {
        env.hub.addFile(KokoroHubFixture::repo, "g2p_vocab.json",
                        R"({"grapheme_to_id":{"a":4},"id_to_phoneme":{"4":"a"}})");
    }
};

TEST(KokoroAnePhonemeAlphabet, ExactlyTheListedScalarsCount) {
    struct Case {
        std::string text;
        bool phonemes;
    };
    const Case cases[] = {
        {"", false},
        {"konnichiwa", true},
        {"Hello, world! (a-b) [c] {d} ~_`@", true},
        {"k\u0254\u0303 \u0279\u00e6 \u1d7b \u2014\u2026 \u2039\u203a \u00ab\u00bb \u00c0\u03ff", true},
        {"2024", false},
        {"abc1", false},
        {"\u3042", false},
        {"\u4e00", false},
        {"a\tb", false},     // control character
        {"a\u00a0b", false}, // no-break space, outside the ranges
        {"a\u2028b", false}, // just past U+2027
        {"\u00bf", false},   // between U+00BB and U+00C0
        {"\u0400", false},   // just past U+03FF
        {"\u1dc0", false},   // just past U+1DBF
        {"\u203b", false},   // just past U+203A
        {"\u00aa", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KokoroAneManager::isPhonemeAlphabetText(c.text), c.phonemes) << c.text;
}

TEST_F(KokoroAneManagerFrontendsTest, JapaneseTakesPhonemeTextAsItIsAndSendsTheRestToItsFrontEnd) {
    auto japanese = manager(KokoroAneVariant::japanese);
    const auto romanised = japanese->resolveFrontend("konnichiwa", {});
    EXPECT_FALSE(romanised.normalizedText.has_value());
    EXPECT_EQ(romanised.phonemes, "konnichiwa");
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_FALSE(log.has("Loaded Japanese G2P (MeCab + Cutlet)"));

    const auto kana = japanese->resolveFrontend("\u3042", {});
    EXPECT_EQ(kana.normalizedText, std::optional<std::string>("\u3042"));
    EXPECT_FALSE(kana.phonemes.empty());
    EXPECT_TRUE(log.has("Loaded Japanese G2P (MeCab + Cutlet)"));

    // Digits go through the "ja" normaliser before the front end.
    const std::string spoken = NemoTextNormalizer::normalize("2024", NemoTextNormalizer::Language::japanese);
    ASSERT_NE(spoken, "2024");
    try {
        EXPECT_EQ(japanese->resolveFrontend("2024", {}).normalizedText, std::optional<std::string>(spoken));
    } catch (const KokoroAneError &error) {
        // The tiny dictionary may have no reading for the spelled-out number; the front end said so.
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed) << error.what();
    }

    // An empty text is not phoneme text: the front end gets it and turns it down.
    const auto empty = kokoro_test::kokoroErrorOf([&] { japanese->resolveFrontend("", {}); });
    EXPECT_EQ(empty.errorCase(), KokoroAneError::Case::inputProcessingFailed);
}

TEST_F(KokoroAneManagerFrontendsTest, MandarinWithoutHanIsTakenAsPhonemes) {
    auto mandarin = manager(KokoroAneVariant::mandarin);
    const auto result = mandarin->resolveFrontend("ni hao", {});
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_EQ(result.phonemes,
              NemoTextNormalizer::normalize("ni hao", NemoTextNormalizer::Language::mandarin));
    // The models were loaded first; no pipeline was asked for.
    EXPECT_TRUE(mandarin->isAvailable());
    EXPECT_TRUE(log.startingWith("Loaded Mandarin G2P (").empty());
    // Han text needs the pipeline, built on first use from the hub's dictionary.
    EXPECT_FALSE(mandarin->resolveFrontend("\u4f60\u597d", {}).phonemes.empty());
    EXPECT_EQ(log.startingWith("Loaded Mandarin G2P (").size(), 1u);
}

TEST_F(KokoroAneManagerFrontendsTest, SpanishAndFrenchResultsWithoutLettersFail) {
    env.hub.addFile(KokoroHubFixture::repo, "fr_lexicon_cache.json", R"({"lower":{"oui":["w","i"]}})");
    for (auto variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        auto m = manager(variant);
        const std::string input = "\u00a1?!";
        const auto error = kokoro_test::kokoroErrorOf([&] { m->resolveFrontend(input, {}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed) << rawValue(variant);
        EXPECT_STREQ(error.what(),
                     "KokoroAne input processing failed: G2P produced no phonemes for '\u00a1?!'.");
    }
    auto spanish = manager(KokoroAneVariant::spanish);
    const auto hola = spanish->resolveFrontend("hola", {});
    EXPECT_EQ(hola.normalizedText, std::optional<std::string>("hola"));
    EXPECT_FALSE(hola.phonemes.empty());
}

TEST_F(KokoroAneManagerFrontendsTest, EnglishSpeaksTheFlapAsT) {
    serveEnglishNeuralVocabulary();
    auto english = manager(KokoroAneVariant::english);
    english->setEnglishCustomLexicon({{"butter", "b\u028c\u027e\u025a"}});
    const std::string expected = "b\u028cT\u025a";
    const auto resolved = english->resolveFrontend("butter", {});
    EXPECT_EQ(resolved.normalizedText, std::optional<std::string>("butter"));
    EXPECT_EQ(resolved.phonemes, expected);
    EXPECT_EQ(english->phonemes("butter", {}), expected);
    EXPECT_EQ(english->englishPhonemes("butter", {}), expected);
}

TEST_F(KokoroAneManagerFrontendsTest, EnglishKeepsOnlyAPhonemizerBuiltWithItsLexicon) {
    fs::remove(env.fixture.remote("us_lexicon_cache.json"));
    auto english = manager(KokoroAneVariant::english);
    // A lexicon word the neural model would otherwise be asked for.
    english->setEnglishCustomLexicon({{"hello", "h\u0259lo"}});
    const auto lexiconRequests = [&] { return env.resolveRequests("us_lexicon_cache.json"); };
    EXPECT_EQ(english->phonemes("hello", {}), "h\u0259lo");
    const auto afterFirst = lexiconRequests();
    EXPECT_GE(afterFirst, 1u);
    english->phonemes("hello", {});
    EXPECT_GT(lexiconRequests(), afterFirst);

    env.hub.addFile(KokoroHubFixture::repo, "us_lexicon_cache.json",
                    R"({"lower":{"hi":["h","i","\u027e","Q"]},"caseSensitive":{}})");
    EXPECT_EQ(english->phonemes("hi", {}), "hiT"); // "Q" is not a vocabulary symbol
    const auto stored = lexiconRequests();
    EXPECT_EQ(english->phonemes("hi hello", {}), "hiT h\u0259lo");
    EXPECT_EQ(lexiconRequests(), stored);

    // A new custom lexicon drops the kept phonemizer; the file is on disk now, so no request.
    english->setEnglishCustomLexicon({{"hi", "ha\u026a"}});
    EXPECT_EQ(english->phonemes("hi", {}), "ha\u026a");
    EXPECT_EQ(lexiconRequests(), stored);
}

TEST_F(KokoroAneManagerFrontendsTest, AnUnloadableStoreStillGivesAPhonemizerAndWarns) {
    // Nothing cached and no vocabulary on the hub: the store cannot load.
    fs::remove(env.fixture.remote("ANE/vocab.json"));
    KokoroAneManager english(KokoroAneVariant::english, std::nullopt, env.models,
                             KokoroAneComputeUnits::aneTailGpu());
    english.setEnglishCustomLexicon({{"hello", "h\u0259lo"}});
    EXPECT_EQ(english.phonemes("hello", {}), "h\u0259lo");
    const auto warnings = log.startingWith("English lexicon unavailable (");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("); using BART G2P only"), std::string::npos) << warnings[0];
}

// The English phonemizer loads the store for its vocabulary: a caller's stop must end that wait too,
// and a stopped load is no missing lexicon to warn about.
TEST_F(KokoroAneManagerFrontendsTest, AStopReachesTheLoadTheEnglishPhonemizerWaitsFor) {
    const std::string path = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main",
                                                                 "ANE/KokoroAlbert.mlmodelc/model.mil");
    test_support::LocalHub::Fault silent;
    silent.silent = true;
    env.hub.script(path, {silent}, true);
    KokoroAneManager english(KokoroAneVariant::english, std::nullopt, env.models,
                             KokoroAneComputeUnits::aneTailGpu());
    english.setEnglishCustomLexicon({{"hello", "h\u0259lo"}});
    std::stop_source stop;
    auto call = std::async(std::launch::async, [&] { english.phonemes("hello", stop.get_token()); });
    ASSERT_TRUE(env.hub.waitForRequests(path, 1));
    stop.request_stop();
    const bool ended = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended)
        env.hub.releaseHeld(); // so a failing run ends soon
    EXPECT_TRUE(ended) << "the stopped call still waits for the stalled model transfer";
    EXPECT_THROW(call.get(), CancellationError);
    EXPECT_TRUE(log.startingWith("English lexicon unavailable (").empty());
}

TEST_F(KokoroAneManagerFrontendsTest, PreparingTheEnglishFrontEndHappensOnce) {
    serveEnglishNeuralVocabulary();
    auto english = manager(KokoroAneVariant::english);
    english->prepareEnglishFrontend({});
    const auto requests = env.requestCount();
    const auto loads = log.startingWith("Loaded G2P CoreML models").size();
    EXPECT_GE(env.resolveRequests("G2PEncoder.mlmodelc/model.mil") + loads, 1u);
    english->prepareEnglishFrontend({});
    EXPECT_EQ(env.requestCount(), requests);
    EXPECT_EQ(log.startingWith("Loaded G2P CoreML models").size(), loads);
    EXPECT_LE(loads, 1u);
}

TEST_F(KokoroAneManagerFrontendsTest, AFailedPreparationIsTriedAgain) {
    serveEnglishNeuralVocabulary();
    const fs::path encoder = env.fixture.remote("G2PEncoder.mlmodelc");
    fs::rename(encoder, env.folder.path() / "held-encoder");
    auto english = manager(KokoroAneVariant::english);
    EXPECT_ANY_THROW(english->prepareEnglishFrontend({}));
    fs::rename(env.folder.path() / "held-encoder", encoder);
    english->prepareEnglishFrontend({});
    EXPECT_TRUE(fs::exists(env.defaultModels() / "kokoro" / "G2PEncoder.mlmodelc"));
}

} // namespace
} // namespace DuzezorEduzu
