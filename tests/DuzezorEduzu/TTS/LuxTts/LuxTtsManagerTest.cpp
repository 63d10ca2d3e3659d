#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "platform/sys/SystemLog.h"
#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <set>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

const std::string luxManagerNotInitialized = "LuxTTS is not initialized. Call initialize() first.";

class LuxTtsManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"luxmanager"};
    fs::path root = folder.path() / "cache";
    fs::path promptFile = folder.path() / "prompt.wav";
    std::shared_ptr<std::atomic<int>> g2pLoads = std::make_shared<std::atomic<int>>(0);

    void SetUp() override {
        test_support::writeLuxTtsRepo(root / "luxtts", "gpu");
        // One second of prompt: 94 mel frames.
        testsupport::writeBytes(
            promptFile, testsupport::wavBytes16({testsupport::makeTone(220.0, 24000.0, 24000, 0.3f)}, 24000));
    }

    LuxTtsManager::G2pFactory countingG2p() {
        auto loads = g2pLoads;
        return [loads] {
            ++*loads;
            return std::make_shared<const LuxTtsG2p>(luxtts_test::fixtureG2p());
        };
    }

    static std::string errorOf(const std::function<void()> &call) {
        try {
            call();
        } catch (const LuxTtsError &error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(LuxTtsManagerTest, AvailableOnlyWhileInitialized) {
    LuxTtsManager manager(root, "gpu");
    EXPECT_FALSE(manager.isAvailable());
    test_support::LogCapture log("");
    manager.initialize({}, {});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log.has("LuxTTS ready (variant: gpu)"));

    log.clear();
    manager.initialize({}, {});
    EXPECT_TRUE(log.lines().empty());

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] {
                  manager.synthesize(std::vector<int>{4, 5}, promptFile, std::vector<int>{6}, LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {});
              }),
              luxManagerNotInitialized);
    manager.initialize({}, {});
    EXPECT_TRUE(manager.isAvailable());
}

TEST_F(LuxTtsManagerTest, ACleanupDuringInitializeLeavesNothingThatClaimsToBeReady) {
    LuxTtsManager manager(root, "gpu");
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("LuxTTS models loaded in"))
            manager.cleanup();
    });
    EXPECT_EQ(errorOf([&] { manager.initialize({}, {}); }),
              "LuxTTS was cleaned up while initialize() was loading; nothing it loaded was kept. Call "
              "initialize() again to use it.");
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] {
                  manager.synthesize(std::vector<int>{4, 5}, promptFile, std::vector<int>{6}, LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {});
              }),
              luxManagerNotInitialized);
    // The next initialize() does the work again and speaks.
    manager.initialize({}, {});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.synthesize(std::vector<int>{4, 5}, promptFile, std::vector<int>{6}, LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {}).samples.empty());
}

TEST_F(LuxTtsManagerTest, TheVariantComesFromTheEnvironmentByDefault) {
    test_support::writeLuxTtsRepo(root / "luxtts", "ane");
    test_support::ScopedEnv variant("DUZEZOREDUZU_LUXTTS_VARIANT", " ANE\n");
    test_support::LogCapture log("");
    const auto manager = LuxTtsManager::downloadAndCreate(root, ModelNames::LuxTts::defaultVariant(), std::nullopt, {});
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(log.has("LuxTTS ready (variant: ane)"));
    EXPECT_TRUE(log.has("Loaded ane/TextEncoder.mlmodelc"));
}

TEST_F(LuxTtsManagerTest, NothingSpeaksBeforeInitialization) {
    LuxTtsManager manager(root, "gpu", std::nullopt, countingG2p());
    EXPECT_EQ(errorOf([&] { manager.synthesize("Hello world.", promptFile, "Hello.", LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, {}); }),
              luxManagerNotInitialized);
    EXPECT_EQ(errorOf([&] { manager.synthesizePhonemes("ab", promptFile, "a", LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {}); }), luxManagerNotInitialized);
    EXPECT_EQ(errorOf([&] { manager.synthesize(std::vector<int>{4}, promptFile, std::vector<int>{5}, LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {}); }),
              luxManagerNotInitialized);
    // The text entry point did not reach for the G2P data.
    EXPECT_EQ(g2pLoads->load(), 0);
}

TEST_F(LuxTtsManagerTest, MissingBundledG2pDataReachesTheCaller) {
    if (fs::exists(LuxTtsG2p::bundledResourceFolder() / std::string(LuxTtsG2p::lexiconFileName)))
        GTEST_SKIP() << "the bundled G2P data is installed here";
    LuxTtsManager manager(root, "gpu");
    manager.initialize({}, {});
    EXPECT_EQ(errorOf([&] { manager.synthesize("Hello world.", promptFile, "Hello.", LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, {}); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    // A failed creation is not kept: the next call tries again.
    EXPECT_EQ(errorOf([&] { manager.englishG2p(); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
}

TEST_F(LuxTtsManagerTest, TheConverterOutlivesCleanup) {
    LuxTtsManager manager(root, "gpu", std::nullopt, countingG2p());
    const auto first = manager.englishG2p();
    manager.initialize({}, {});
    manager.cleanup();
    EXPECT_EQ(manager.englishG2p(), first);
    EXPECT_EQ(g2pLoads->load(), 1);
}

TEST_F(LuxTtsManagerTest, ExtraPauseAllowanceSpreadsOverTheText) {
    EXPECT_EQ(LuxTtsManager::extraPausePositions(2, 8), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(LuxTtsManager::extraPausePositions(1, 8), (std::vector<double>{0.5}));
    EXPECT_TRUE(LuxTtsManager::extraPausePositions(0, 8).empty());
    EXPECT_TRUE(LuxTtsManager::extraPausePositions(-2, 8).empty());
}

TEST_F(LuxTtsManagerTest, PauseAllowancesBeyondWhatTheTextCanUseChangeNothing) {
    // The longest pass (the largest vocoder bucket) holds at most 45 inner pauses.
    EXPECT_EQ(LuxTtsContinuation::mostInnerPauses(555u * 512u, 48000), 45);
    const std::size_t tokens = 8;
    const std::size_t bound = LuxTtsManager::extraPauseLimit(tokens);
    EXPECT_EQ(bound, tokens * 46);
    struct Case {
        int allowance;
        std::size_t positions;
    };
    const int b = static_cast<int>(bound);
    for (const Case &c : {Case{3, 3}, Case{b, bound}, Case{b + 1, bound}, Case{INT_MAX, bound}, Case{0, 0},
                          Case{-1, 0}, Case{INT_MIN, 0}}) {
        SCOPED_TRACE(c.allowance);
        const auto positions = LuxTtsManager::extraPausePositions(c.allowance, tokens);
        ASSERT_EQ(positions.size(), c.positions);
        for (std::size_t k = 0; k < positions.size(); ++k)
            ASSERT_EQ(positions[k], (static_cast<double>(k) + 0.5) / static_cast<double>(positions.size()));
        if (c.positions < bound)
            continue;
        // At the bound every span, down to a single token, already takes more pauses than a pass holds.
        for (const std::vector<int> &spans :
             {std::vector<int>{8}, std::vector<int>{1, 7}, std::vector<int>{3, 1, 4}, std::vector<int>{7, 1}})
            for (const int allowed : LuxTtsContinuation::spanPauseAllowances(spans, positions))
                EXPECT_GE(allowed, 45);
    }
    EXPECT_TRUE(LuxTtsManager::extraPausePositions(INT_MAX, 0).empty());
}

TEST_F(LuxTtsManagerTest, AnyPauseAllowanceSpeaksWithoutSizingByIt) {
    LuxTtsManager manager(root, "gpu");
    manager.initialize({}, {});
    const std::vector<int> text{1, 2, 3, 4, 5, 6, 7, 8};
    const auto speak = [&](int allowance, std::vector<std::string> &lines) {
        test_support::LogCapture log("");
        auto result = manager.synthesize(text, promptFile, std::vector<int>{1, 2, 3}, 1.0f, 42, 3, allowance, {});
        lines = log.lines();
        return result;
    };
    std::vector<std::string> referenceLines;
    speak(0, referenceLines); // loads the vocoder
    const auto reference = speak(0, referenceLines);
    // 8 tokens, each taking one more pause than a pass of the largest vocoder bucket can hold (45).
    const int bound = 8 * 46;
    for (const int allowance : {2, bound, bound + 1, INT_MAX, -1, INT_MIN}) {
        SCOPED_TRACE(allowance);
        std::vector<std::string> lines;
        const auto result = speak(allowance, lines);
        EXPECT_EQ(result.samples, reference.samples);
        EXPECT_EQ(result.generatedFrames, reference.generatedFrames);
        EXPECT_EQ(result.redraws, reference.redraws);
        EXPECT_EQ(result.residualPauses, reference.residualPauses);
        EXPECT_EQ(lines, referenceLines);
    }
}

TEST_F(LuxTtsManagerTest, EveryEntryPointSpeaksThroughTheModels) {
    const auto &g2p = luxtts_test::fixtureG2p();
    const std::string text = "Hello world, the dog and the cat.";
    const std::string promptText = "Hello world.";
    // A table holding every phoneme of the two texts.
    std::set<std::string> scalars;
    for (const auto &phonemes : {g2p.phonemize(text), g2p.phonemize(promptText)})
        UnicodeUtf8::forEachScalar(phonemes, [&](char32_t c) {
            std::string s;
            UnicodeUtf8::appendScalar(s, c);
            scalars.insert(s);
        });
    std::vector<std::string> tokens{"_"};
    tokens.insert(tokens.end(), scalars.begin(), scalars.end());
    test_support::LuxTtsFixtureOptions options;
    options.tokens = tokens;
    test_support::writeLuxTtsRepo(root / "luxtts", "gpu", options);

    LuxTtsManager manager(root, "gpu", std::nullopt, countingG2p());
    manager.initialize({}, {});
    test_support::PredictionRecorder recorder;
    test_support::LogCapture log("LuxTtsTokenizer");
    const auto spoken = manager.synthesize(text, promptFile, promptText, 1.0f, 42, 0, {});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(spoken.sampleRate, 48000);
    EXPECT_EQ(spoken.promptFrames, 94);
    EXPECT_EQ(spoken.samples.size(), static_cast<std::size_t>(spoken.generatedFrames - 1) * 512);
    const auto ids = recorder.callsOf("TextEncoder").at(0).inputs.at("tokens")->toFloatVector();
    const std::size_t promptLength = UnicodeUtf8::scalars(g2p.phonemize(promptText)).size();
    const std::size_t textLength = UnicodeUtf8::scalars(g2p.phonemize(text)).size();
    EXPECT_NE(ids[promptLength + textLength - 1], 0.0f);
    EXPECT_EQ(ids[promptLength + textLength], 0.0f);

    const auto phonemes = manager.synthesizePhonemes(g2p.phonemize(text), promptFile,
                                                     g2p.phonemize(promptText), 1.0f, 42, 0, 2, {});
    EXPECT_EQ(phonemes.samples, spoken.samples);
    const auto byIds = manager.synthesize(std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}, promptFile,
                                          std::vector<int>{1, 2, 3}, 1.0f, 42, 0, 0, {});
    EXPECT_EQ(byIds.generatedFrames, 251);
    EXPECT_EQ(byIds.samples.size(), 250u * 512);
}

// A text of two spans, stopped between its passes or failing at any model call: the caller calls
// again and must get the uninterrupted audio (each pass is seeded from the call's seed alone).
TEST_F(LuxTtsManagerTest, EveryInterruptedSynthesisGivesTheSameAudioWhenCalledAgain) {
    LuxTtsManager manager(root, "gpu");
    manager.initialize({}, {});
    // 104 tokens behind a prompt of 20 (4.7 mel frames a token): two spans of 52.
    std::vector<int> text, prompt;
    for (int i = 0; i < 104; ++i)
        text.push_back(4 + i % 4);
    for (int i = 0; i < 20; ++i)
        prompt.push_back(4 + i % 4);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto output = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back({"speak two spans",
                                [&, output](std::stop_token stop) {
                                    const auto spoken = manager.synthesize(text, promptFile, prompt, 1.0f, 42, 0,
                                                                           0, stop);
                                    *output = test_support::floatBytes(spoken.samples);
                                },
                                {}});
        script.result = [output] { return *output; };
        return script;
    });
}

} // namespace
} // namespace DuzezorEduzu
