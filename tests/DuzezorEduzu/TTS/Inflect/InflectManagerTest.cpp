#include "DuzezorEduzu/TTS/Inflect/InflectManager.h"

#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/CallOutcome.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PredictionRecorder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <future>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

class InflectManagerTest : public testing::Test {
protected:
    test_support::TempFolder home{"inflectmanager"};
    test_support::ScopedEnv homeEnv{"HOME", home.path().c_str()};
    test_support::ScopedEnv ciEnv{"CI", nullptr};
    test_support::LocalHub hub{home.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";
    fs::path lexicon = models / "kokoro" / "us_lexicon_cache.json";
    test_support::LogCapture log{"InflectManager"};

    InflectManagerTest() {
        test_support::inflect::EncoderOptions encoder;
        encoder.logw.assign(512, std::log(0.5f)); // one frame per token
        test_support::inflect::writeAll(models / "inflect-v2-coreml" / "nano", encoder, {});
        // Every word the lexicon lacks becomes "a".
        test_support::g2pmodels::writeEnglishEveryWordAs(models / "kokoro", "a");
        std::ofstream(lexicon) << nlohmann::json{{"lower",
                                                  {{"hello", {"h", "\u025b", "l", "o"}},
                                                   {"sky", {"s", "k", "a", "\u026a"}}}},
                                                 {"caseSensitive", nlohmann::json::object()}}
                                      .dump();
    }

    static void expectError(const std::function<void()> &call, InflectError::Case expectedCase,
                            const std::string &message) {
        try {
            call();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const InflectError &error) {
            EXPECT_EQ(error.errorCase(), expectedCase);
            EXPECT_EQ(std::string(error.what()), message);
        }
    }

    // The latent of every decoder call of one request.
    static std::vector<std::vector<float>> latents(const test_support::PredictionRecorder &recorder) {
        std::vector<std::vector<float>> found;
        for (const auto &call : recorder.calls())
            if (call.model.rfind("synthesizer_f", 0) == 0)
                found.push_back(call.inputs.at("z_p")->toFloatVector());
        return found;
    }
};

TEST_F(InflectManagerTest, PausesFollowTheLastMarkOfTheChunkBefore) {
    struct Row {
        const char *chunk;
        int samples;
    };
    const Row rows[] = {{"ab?", 6720}, {"ab!", 5760},    {"ab.", 5280},       {"ab;", 3840},
                        {"ab:", 3120}, {"ab,", 2160},    {"ab", 1920},        {"", 1920},
                        {" \t", 1920}, {"ab? \t", 6720}, {"ab.\u0301", 1920}, {"ab\u2026", 1920}};
    for (const auto &row : rows)
        EXPECT_EQ(InflectManager::pauseSamples(row.chunk), row.samples) << row.chunk;
}

TEST_F(InflectManagerTest, ChunksAreJoinedWithThePauseOfTheChunkBefore) {
    InflectManager manager(InflectVariant::nano);
    manager.initialize({});
    EXPECT_TRUE(log.has("Inflect nano ready \u2014 lexicon 2 entries, compute cpuOnly"));

    // 238 letters and "?" fill the first chunk; three letters make the second.
    const auto audio = manager.synthesize(InflectManager::Ipa{std::string(238, 'a') + "? bcd"}, 3);
    const std::size_t first = (2 * 239 + 1) * 256;
    const std::size_t second = (2 * 3 + 1) * 256;
    ASSERT_EQ(audio.size(), first + 6720 + second);
    for (std::size_t i = first; i < first + 6720; ++i)
        ASSERT_EQ(audio[i], 0.0f) << i;
    EXPECT_NE(audio[first - 200], 0.0f);
    EXPECT_NE(audio[first + 6720 + 200], 0.0f);

    // An unspeakable first chunk still leaves its pause before the first sound.
    const auto led = manager.synthesize(InflectManager::Ipa{std::string(239, '1') + " bcd"}, 3);
    ASSERT_EQ(led.size(), 1920 + second);
    for (std::size_t i = 0; i < 1920; ++i)
        ASSERT_EQ(led[i], 0.0f) << i;
}

TEST_F(InflectManagerTest, ChunkSeedsCountFromTheRequestSeedAndWrap) {
    InflectManager manager(InflectVariant::nano);
    manager.initialize({});
    const std::string chunk(239, 'a');
    const InflectManager::Ipa three{chunk + " " + chunk + " " + chunk};

    test_support::PredictionRecorder fromS;
    manager.synthesize(three, 40);
    const auto s = latents(fromS);
    fromS.stop();
    test_support::PredictionRecorder fromNext;
    manager.synthesize(three, 41);
    const auto next = latents(fromNext);
    fromNext.stop();
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_EQ(next[0], s[1]);
    EXPECT_EQ(next[1], s[2]);
    EXPECT_NE(next[0], s[0]);

    test_support::PredictionRecorder fromLargest;
    manager.synthesize(three, ~uint64_t{0});
    const auto largest = latents(fromLargest);
    fromLargest.stop();
    test_support::PredictionRecorder fromGamma;
    manager.synthesize(three, SeededNormalStream::gamma);
    const auto gamma = latents(fromGamma);
    EXPECT_EQ(largest[1], gamma[0]); // the largest seed plus one is seed 0
}

TEST_F(InflectManagerTest, InputsWithoutSoundAreRefused) {
    InflectManager manager(InflectVariant::nano);
    manager.initialize({});
    expectError([&] { manager.synthesize(InflectManager::Ipa{"   "}); },
                InflectError::Case::inputProcessingFailed,
                "Inflect input processing failed: no speakable phonemes in input");
    expectError([&] { manager.synthesize(InflectManager::Ipa{"123456\t789"}); },
                InflectError::Case::inputProcessingFailed,
                "Inflect input processing failed: synthesis produced no audio");
}

TEST_F(InflectManagerTest, AFrontEndFailureLeavesTextWorkingWithoutLexicons) {
    fs::remove(lexicon); // and the hub has none either
    InflectManager manager(InflectVariant::nano);
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.startingWith("English frontend load failed (").size(), 1u);
    EXPECT_TRUE(log.startingWith("Inflect nano ready").empty());

    // "hello" now comes from the neural model: one "a" between two blanks, three frames.
    test_support::PredictionRecorder recorder;
    EXPECT_EQ(manager.synthesize("hello", 1).size(), 3u * 256u);
    const auto tokens = recorder.callsOf("encoder").at(0).inputs.at("tokens");
    EXPECT_EQ(tokens->value(1), 43);

    // Ready already: nothing is tried again.
    manager.initialize({});
    EXPECT_EQ(log.startingWith("English frontend load failed (").size(), 1u);
}

TEST_F(InflectManagerTest, AManagerWithItsOwnFolderUsesTheG2PFilesWhereTheG2PModelReadsThem) {
    const fs::path mine = home.path() / "mine";
    fs::create_directories(mine);
    fs::rename(models / "inflect-v2-coreml", mine / "inflect-v2-coreml");
    InflectManager manager(InflectVariant::nano, mine);
    manager.initialize({});
    EXPECT_TRUE(log.has("Inflect nano ready \u2014 lexicon 2 entries, compute cpuOnly"));
    EXPECT_TRUE(log.startingWith("English frontend load failed").empty());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(mine / "kokoro"));
    EXPECT_FALSE(manager.synthesize("hello", 1).empty());
}

TEST_F(InflectManagerTest, TextGoesThroughTheLexicon) {
    InflectManager manager(InflectVariant::nano);
    expectError([&] { manager.synthesize("hello"); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    manager.initialize({});
    test_support::PredictionRecorder recorder;
    manager.synthesize("hello", 1);
    const auto tokens = recorder.callsOf("encoder").at(0).inputs.at("tokens");
    // h ɛ l o between blanks
    const std::vector<double> expected = {0, 50, 0, 86, 0, 54, 0, 57, 0};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(tokens->value(static_cast<int64_t>(i)), expected[i]) << i;
}

TEST_F(InflectManagerTest, CleanupReturnsToTheStartAndInitializeLoadsAgain) {
    InflectManager manager(InflectVariant::nano);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    expectError([&] { manager.synthesize("hello"); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    expectError([&] { manager.synthesize(InflectManager::Ipa{"ab"}); }, InflectError::Case::notInitialized,
                "Inflect backend is not initialized; call initialize() first.");
    manager.initialize({});
    EXPECT_FALSE(manager.synthesize(InflectManager::Ipa{"ab"}).empty());

    const auto created = InflectManager::downloadAndCreate(InflectVariant::nano, std::nullopt, MLComputeUnits::cpuOnly, {});
    EXPECT_TRUE(created->isAvailable());
    EXPECT_EQ(created->sampleRate(), 24000);
}

TEST_F(InflectManagerTest, ACleanupDuringInitializeLeavesNothingThatClaimsToBeReady) {
    // Before the store is published, and after it while the front end loads.
    for (const char *line : {"Inflect nano encoder loaded from", "Loaded lexicon cache"}) {
        InflectManager manager(InflectVariant::nano);
        bool cleaned = false;
        platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
            if (!cleaned && record.message.starts_with(line)) {
                cleaned = true;
                manager.cleanup();
            }
        });
        expectError([&] { manager.initialize({}); }, InflectError::Case::notInitialized,
                    "Inflect was cleaned up while initialize() was loading; nothing it loaded was kept. Call "
                    "initialize() again to use it.");
        platform::sys::SystemLog::setSinkForTesting({});
        EXPECT_TRUE(cleaned) << line;
        EXPECT_FALSE(manager.isAvailable()) << line;
        expectError([&] { manager.synthesize("hello"); }, InflectError::Case::notInitialized,
                    "Inflect backend is not initialized; call initialize() first.");
        expectError([&] { manager.synthesize(InflectManager::Ipa{"ab"}); },
                    InflectError::Case::notInitialized,
                    "Inflect backend is not initialized; call initialize() first.");
        // The next initialize() does the work again and speaks.
        manager.initialize({});
        EXPECT_TRUE(manager.isAvailable());
        EXPECT_FALSE(manager.synthesize("hello", 1).empty());
    }
}

// A second initialize() while the first is loading the English front end waits for it, and its caller
// then speaks text: the manager is not ready before the whole load is.
TEST_F(InflectManagerTest, ASecondInitializeWaitsForTheFirstToFinish) {
    InflectManager manager(InflectVariant::nano);
    std::future<std::string> second;
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (second.valid() || !record.message.starts_with("Loaded lexicon cache"))
            return;
        EXPECT_FALSE(manager.isAvailable());
        second = std::async(std::launch::async, [&] {
            return test_support::callOutcome([&] {
                manager.initialize({});
                manager.synthesize("hello");
            });
        });
        // A second initialize() that returned now would have found a half-loaded manager.
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    });
    manager.initialize({});
    platform::sys::SystemLog::setSinkForTesting({});
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second.get(), "returned");
}

// cleanup() while a three-chunk request runs: the request ends with what an undisturbed one gives.
TEST_F(InflectManagerTest, ACleanupDuringARequestDoesNotDisturbIt) {
    InflectManager manager(InflectVariant::nano);
    manager.initialize({});
    const std::string chunk(239, 'a');
    const InflectManager::Ipa three{chunk + " " + chunk + " " + chunk};
    const auto undisturbed = manager.synthesize(three, 5);

    int decoderCalls = 0;
    platform::coreml::setPredictionHookForTesting(
        [&](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
            if (model.url().filename().string().starts_with("synthesizer_f") && ++decoderCalls == 1)
                manager.cleanup();
        });
    std::vector<float> cleaned;
    EXPECT_NO_THROW(cleaned = manager.synthesize(three, 5));
    platform::coreml::setPredictionHookForTesting({});
    EXPECT_EQ(decoderCalls, 3);
    EXPECT_EQ(cleaned, undisturbed);
    EXPECT_FALSE(manager.isAvailable());
}

} // namespace
} // namespace DuzezorEduzu
