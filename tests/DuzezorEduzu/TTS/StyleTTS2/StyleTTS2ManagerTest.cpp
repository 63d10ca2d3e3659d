#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace stages = test_support::styletts2;
using platform::coreml::MLComputeUnits;

const StyleTTS2Phonemizer::Lexicon &managerLexicon() {
    static const StyleTTS2Phonemizer::Lexicon lexicon = {{"hello", {"h", "\u025b", "l", "o"}},
                                                         {"world", {"w", "\u025c", "l", "d"}}};
    return lexicon;
}

const std::string notInitializedText = "StyleTTS2 manager has not been initialized. Call initialize() first.";

class StyleTTS2ManagerTest : public testing::Test {
protected:
    test_support::TempFolder home{"stylemanager"};
    test_support::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    test_support::ScopedEnv ciEnv{"CI", nullptr};
    fs::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";
    fs::path reference = home.path() / "voice.wav";
    test_support::LogCapture log{"StyleTTS2Manager"};

    // The text-encoder token lists of every synthesis, in order.
    std::shared_ptr<std::vector<std::vector<int32_t>>> calls =
        std::make_shared<std::vector<std::vector<int32_t>>>();
    std::shared_ptr<std::mutex> callsLock = std::make_shared<std::mutex>();
    std::function<void(const std::string &)> onPrediction;

    StyleTTS2ManagerTest() {
        stages::writeDefaultStages(models / "styletts2");
        for (int bucket : {64, 128, 256})
            stages::writeBucket(models / "styletts2", bucket);
        writeG2PFiles(models / "kokoro");
        writeLexicon(
            nlohmann::json{{"lower", managerLexicon()}, {"caseSensitive", nlohmann::json::object()}}.dump());

        std::vector<float> tone(24000 / 4);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        testsupport::writeBytes(reference, testsupport::wavBytes16({tone}, 24000));

        platform::coreml::setPredictionHookForTesting(
            [calls = calls, lock = callsLock, this](const platform::coreml::MLModel &model,
                                                    const platform::coreml::MLFeatureProvider &input) {
                const std::string file = model.url().filename().string();
                if (file == "text_encoder_fp16.mlmodelc") {
                    const auto tokens = input.featureValue("tokens")->multiArrayValue();
                    std::vector<int32_t> ids;
                    for (int64_t i = 0; i < tokens->count(); ++i)
                        ids.push_back(static_cast<int32_t>(tokens->value(i)));
                    std::lock_guard guard(*lock);
                    calls->push_back(ids);
                }
                if (onPrediction)
                    onPrediction(file);
            });
    }
    ~StyleTTS2ManagerTest() override { platform::coreml::setPredictionHookForTesting({}); }

    static void writeG2PFiles(const fs::path &kokoro) {
        test_support::g2pmodels::writeEnglishEncoder(kokoro);
        test_support::g2pmodels::writeEnglishSuccessorDecoder(kokoro,
                                                              test_support::g2pmodels::oneHotRows(64, {}, 2));
        std::ofstream(kokoro / "g2p_vocab.json")
            << nlohmann::json{{"grapheme_to_id", {{"a", 10}}}, {"id_to_phoneme", {{"10", "a"}}}}.dump();
    }

    void writeLexicon(const std::string &text) const {
        std::ofstream(models / "kokoro" / "us_lexicon_cache.json") << text;
    }

    std::vector<std::vector<int32_t>> recorded() const {
        std::lock_guard guard(*callsLock);
        return *calls;
    }

    static void expectError(const std::function<void()> &call, StyleTTS2Error::Case expectedCase,
                            const std::string &messagePrefix) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << messagePrefix;
        } catch (const StyleTTS2Error &error) {
            EXPECT_EQ(error.errorCase(), expectedCase) << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(messagePrefix, 0), 0u) << error.what();
        }
    }
};

TEST_F(StyleTTS2ManagerTest, InitializeLoadsOnceAndASecondCallDoesNothing) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(
        log.has("StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML "
                "for OOV. Pass IPA directly via synthesize(ipa:...) when you have a higher-quality "
                "phonemizer."));
    EXPECT_TRUE(log.has("Loaded Misaki lexicon cache: 2 lower entries, 0 case-sensitive entries"));
    EXPECT_TRUE(log.has("StyleTTS2 ready (compute units: cpuOnly)"));
    log.clear();
    manager.initialize({});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(StyleTTS2ManagerTest, EveryEntryPointRefusesBeforeInitializeWithoutReadingTheReference) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    const fs::path absent = home.path() / "absent.wav";
    const std::vector<int32_t> ids = {0, 4};
    const std::vector<float> mel(80, 0.0f);
    const std::function<void()> calls[] = {
        [&] { manager.synthesize("hello", absent); },
        [&] { manager.synthesize(StyleTTS2Manager::Ipa{"h"}, absent); },
        [&] { manager.synthesize(ids, absent); },
        [&] { manager.synthesize(ids, mel, 1); },
        [&] { manager.referenceMel(absent); },
    };
    for (const auto &call : calls)
        expectError(call, StyleTTS2Error::Case::notInitialized, notInitializedText);
    manager.cleanup(); // nothing to release: no failure
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(StyleTTS2ManagerTest, AShortTextIsOneCallWithTheWholePhonemeString) {
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly, {});
    const auto audio = manager->synthesize("Hello world.", reference);
    const StyleTTS2Phonemizer words(managerLexicon(), {});
    const auto expectedIds = StyleTTS2TextCleaner::encode(words.phonemize("Hello world."), true);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0], expectedIds);
    // The same request through the ready-mel entry point gives the same samples.
    const auto mel = manager->referenceMel(reference);
    EXPECT_EQ(audio, manager->synthesize(expectedIds, mel.mel, mel.frames));

    // A blank text is refused before any model call.
    EXPECT_THROW(manager->synthesize("   ", reference), NothingToSpeakError);
    EXPECT_EQ(recorded().size(), 2u);
}

TEST_F(StyleTTS2ManagerTest, ALongTextIsTheConcatenationOfItsChunks) {
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly, {});
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += i % 9 == 8 ? "world. " : "hello ";
    const float alpha = 0.4f, beta = 0.6f;
    const uint64_t seed = 77;
    const auto audio = manager->synthesize(text, reference, alpha, beta, seed);

    const StyleTTS2Phonemizer words(managerLexicon(), {});
    const auto chunks = PhonemeChunker::chunk(words.phonemize(text), 255,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    ASSERT_GE(chunks.size(), 2u);
    const auto calls = recorded();
    ASSERT_EQ(calls.size(), chunks.size());
    const auto mel = manager->referenceMel(reference);
    std::vector<float> joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = StyleTTS2TextCleaner::encode(chunks[i], true);
        EXPECT_EQ(calls[i], ids) << "chunk " << i;
        const auto part = manager->synthesize(ids, mel.mel, mel.frames, alpha, beta, seed);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(audio, joined);
}

TEST_F(StyleTTS2ManagerTest, TokenIdsGoAsGivenAndIpaGetsThePad) {
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly, {});
    manager->synthesize(std::vector<int32_t>{5, 6}, reference);
    manager->synthesize(StyleTTS2Manager::Ipa{"h\u025b"}, reference);
    const auto calls = recorded();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(calls[1], StyleTTS2TextCleaner::encode("h\u025b", true));
    EXPECT_EQ(calls[1].size(), 3u);
}

TEST_F(StyleTTS2ManagerTest, AnUnreadableReferenceIsUnsupportedReferenceAudio) {
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly, {});
    const fs::path absent = home.path() / "absent.wav";
    const std::function<void()> calls[] = {
        [&] { manager->synthesize("hello", absent); },
        [&] { manager->synthesize(StyleTTS2Manager::Ipa{"h"}, absent); },
        [&] {
            manager->synthesize(std::vector<int32_t>{0, 4}, absent);
        },
        [&] { manager->referenceMel(absent); },
    };
    for (const auto &call : calls)
        expectError(call, StyleTTS2Error::Case::unsupportedReferenceAudio,
                    "StyleTTS2 reference audio could not be loaded: ");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(StyleTTS2ManagerTest, CleanupReleasesEverythingAndInitializeWorksAgain) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    manager.initialize({});
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    expectError(
        [&] {
            manager.synthesize(std::vector<int32_t>{0, 4}, reference);
        },
        StyleTTS2Error::Case::notInitialized, notInitializedText);
    manager.initialize({});
    EXPECT_FALSE(manager.synthesize(std::vector<int32_t>{0, 4}, reference).empty());
}

TEST_F(StyleTTS2ManagerTest, ACleanupBetweenChunksEndsALongText) {
    auto manager = StyleTTS2Manager::downloadAndCreate(std::nullopt, MLComputeUnits::cpuOnly, {});
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += "hello ";
    onPrediction = [&](const std::string &file) {
        if (file == "decoder_upsample_fp16.mlmodelc")
            manager->cleanup();
    };
    expectError([&] { manager->synthesize(text, reference); }, StyleTTS2Error::Case::notInitialized,
                notInitializedText);
    onPrediction = nullptr;
    // The chunk already inside the synthesizer finished; the next one never started.
    EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(StyleTTS2ManagerTest, AReferenceWithNonFiniteSamplesIsRefusedBeforeItReachesTheModels) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    manager.initialize({});
    const fs::path spoiled = home.path() / "spoiled.wav";
    const std::vector<int32_t> ids = {0, 4};
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        std::vector<float> samples(8000, 0.1f);
        samples[4000] = bad;
        testsupport::writeFloatWav(spoiled, samples);
        const std::function<void()> entryPoints[] = {
            [&] { manager.synthesize("hello", spoiled); },
            [&] { manager.synthesize(StyleTTS2Manager::Ipa{"h"}, spoiled); },
            [&] { manager.synthesize(ids, spoiled); },
            [&] { manager.referenceMel(spoiled); },
        };
        for (const auto &call : entryPoints)
            expectError(call, StyleTTS2Error::Case::unsupportedReferenceAudio,
                        "StyleTTS2 reference audio could not be loaded: reference audio at spoiled.wav has "
                        "samples that are not finite numbers");
    }
    EXPECT_TRUE(recorded().empty());
}

TEST_F(StyleTTS2ManagerTest, AReadyMelWithValuesThatAreNoFiniteNumbersIsRefusedBeforeItReachesTheModels) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    manager.initialize({});
    const auto good = manager.referenceMel(reference);
    ASSERT_GT(good.frames, 0);
    const std::size_t place = good.mel.size() / 2;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        auto mel = good.mel;
        mel[place] = bad;
        expectError(
            [&] {
                manager.synthesize(std::vector<int32_t>{0, 4}, mel, good.frames);
            },
            StyleTTS2Error::Case::inferenceFailed,
            "StyleTTS2 ref_encoder inference failed: StyleTTS2Synthesizer: reference mel value " +
                std::to_string(place) + " is ");
    }
    EXPECT_TRUE(recorded().empty());
}

TEST_F(StyleTTS2ManagerTest, ACleanupDuringInitializeLeavesNothingThatClaimsToBeReady) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    // The lexicon line comes after the store is published and before the synthesizer is.
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("Loaded Misaki lexicon cache"))
            manager.cleanup();
    });
    expectError([&] { manager.initialize({}); }, StyleTTS2Error::Case::notInitialized,
                "StyleTTS2 manager was cleaned up while initialize() was loading; nothing it loaded was kept. "
                "Call initialize() again to use it.");
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_FALSE(manager.isAvailable());
    expectError(
        [&] {
            manager.synthesize(std::vector<int32_t>{0, 4}, reference);
        },
        StyleTTS2Error::Case::notInitialized, notInitializedText);
    // The next initialize() does the work again and speaks.
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.synthesize(std::vector<int32_t>{0, 4}, reference).empty());
}

TEST_F(StyleTTS2ManagerTest, ACleanupWhileARequestIsInsideTheSynthesizerLetsItFinish) {
    StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
    manager.initialize({});
    onPrediction = [&](const std::string &file) {
        if (file == "text_encoder_fp16.mlmodelc")
            manager.cleanup();
    };
    EXPECT_FALSE(manager.synthesize(std::vector<int32_t>{0, 4}, reference).empty());
    onPrediction = nullptr;
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(StyleTTS2ManagerTest, AManagerWithItsOwnFolderFetchesTheG2PFilesWhereTheG2PModelReadsThem) {
    test_support::LocalHub hub{home.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    writeG2PFiles(hub.root() / "VoxtaneInference" / "kokoro-82m-coreml");
    for (const char *file : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
        fs::remove_all(models / "kokoro" / file); // a fresh machine: only the lexicon is cached
    const fs::path mine = home.path() / "mine";
    fs::create_directories(mine);
    fs::rename(models / "styletts2", mine / "styletts2");

    StyleTTS2Manager manager(mine, MLComputeUnits::cpuOnly);
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(models / "kokoro" / "g2p_vocab.json"));
    EXPECT_FALSE(fs::exists(mine / "kokoro"));
    EXPECT_FALSE(manager.synthesize("hello", reference).empty());
}

TEST_F(StyleTTS2ManagerTest, AnUnusableLexiconFallsBackWithOneWarning) {
    for (const char *contents : {"{}", "{\"lower\": {}, \"caseSensitive\": {}}"}) {
        writeLexicon(contents);
        log.clear();
        StyleTTS2Manager manager(std::nullopt, MLComputeUnits::cpuOnly);
        manager.initialize({});
        EXPECT_TRUE(manager.isAvailable()) << contents;
        std::size_t warnings = 0;
        for (const auto &line : log.startingWith("Lexicon cache load failed ("))
            if (line.ends_with("); falling back to G2P-only path"))
                ++warnings;
        EXPECT_EQ(warnings, 1u) << contents;
        EXPECT_TRUE(log.startingWith("Loaded Misaki lexicon cache").empty()) << contents;
    }
}

} // namespace
} // namespace DuzezorEduzu
