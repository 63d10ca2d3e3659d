#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"

#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <regex>
#include <stdexcept>
#include <thread>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace fixture = test_support::neutts_fixture;

// Models in the default cache root of a private home folder; a local hub stands ready to show that
// nothing is fetched.
class NeuTtsManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"neutts-manager"};
    test_support::ScopedEnv home{"HOME", folder.path().c_str()};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::LogCapture log{"NeuTtsManager"};
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
    fs::path repoDir = folder.path() / ".cache" / "duzezoreduzu" / "Models" / "neutts-2e";
    const std::map<std::string, std::string> references{{"alpha", fixture::referenceJson({4, 5}, "r")}};
    fixture::Options options;

    ~NeuTtsManagerTest() override { hub.releaseHeld(); }

    void SetUp() override {
        // The end token is favoured everywhere: fifty speech tokens of code 7, then the end.
        options.script.assign(2048, static_cast<int32_t>(fixture::generationEnd));
        fixture::writeRepo(repoDir, references, options);
    }
};

TEST_F(NeuTtsManagerTest, TheFirstRequestLoadsTheModelsAndSpeaksAt24kHz) {
    NeuTtsManager manager;
    EXPECT_FALSE(manager.isReady());
    const auto audio = manager.synthesize("t", "alpha", "neutral", 1.0f, 1, 3);
    EXPECT_TRUE(manager.isReady());
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples, std::vector<float>(50 * 480, 7.0f));
    EXPECT_TRUE(log.has("NeuTTS-2E models ready"));

    const auto lines = log.startingWith("Synthesized ");
    ASSERT_EQ(lines.size(), 1u);
    // 24,000 samples are one second; the three times are whatever this machine took.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(Synthesized 1\.00s \(50 codes\): prefill \d+ms, )"
                                                      R"(decode \d+\.\dms/token, codec \d+ms)")))
        << lines[0];
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(NeuTtsManagerTest, ASecondInitializeTouchesNothing) {
    NeuTtsManager manager;
    manager.initialize({}, {});
    // With the folder gone, only a manager that keeps its models can still answer.
    fs::remove_all(repoDir / "LM-Prefill-T768-M2048-fp16.mlmodelc");
    fs::remove(repoDir / "tokenizer.json");
    EXPECT_NO_THROW(manager.initialize({}, {}));
    EXPECT_EQ(log.containing("models ready").size(), 1u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(NeuTtsManagerTest, AnUnknownSpeakerLeavesTheManagerReady) {
    NeuTtsManager manager;
    manager.initialize({}, {});
    EXPECT_EQ(neutts_test::failureText<NeuTtsPromptError>(
                  [&] { manager.synthesize("t", "Alpha", "neutral", 1.0f, 1, 3); }),
              "Unknown speaker 'Alpha'. Available: alpha");
    EXPECT_TRUE(manager.isReady());
    EXPECT_EQ(manager.synthesize("t", "alpha", "happy", 1.0f, 1, 3).sampleRate, 24000);
}

TEST_F(NeuTtsManagerTest, ANaNTemperatureAndUnusableLogitsReachTheCallerUnchanged) {
    NeuTtsManager manager;
    EXPECT_EQ(neutts_test::failureText<std::invalid_argument>([&] {
                  manager.synthesize("t", "alpha", "neutral", std::numeric_limits<float>::quiet_NaN(), 1, 3);
              }),
              "NeuTTS temperature must be a number, not NaN");
    EXPECT_TRUE(manager.isReady());
    EXPECT_TRUE(log.startingWith("Synthesized ").empty());

    options.poison.assign(2048, 0.0f);
    options.poison[20] = -std::numeric_limits<float>::infinity();
    fs::remove_all(repoDir);
    fixture::writeRepo(repoDir, references, options);
    NeuTtsManager poisoned;
    EXPECT_EQ(neutts_test::failureText<NeuTtsSynthesisError>(
                  [&] { poisoned.synthesize("t", "alpha", "neutral", 1.0f, 1, 3); }),
              "Model output 'logits (no finite value to draw)' missing or has unexpected type");
    EXPECT_TRUE(poisoned.isReady());
    EXPECT_TRUE(log.startingWith("Synthesized ").empty());
}

TEST_F(NeuTtsManagerTest, AFailedLoadLeavesTheManagerEmptyForTheNextTry) {
    fs::remove(repoDir / "tokenizer.json");
    fs::create_directories(repoDir);
    std::ofstream(repoDir / "tokenizer.json") << "[]";
    NeuTtsManager manager;
    // The hub has no other copy: the refetch fails, and the tokenizer's failure is the first reason.
    try {
        manager.initialize({}, {});
        ADD_FAILURE() << "initialized";
    } catch (const CachedCopyError &error) {
        EXPECT_THROW(std::rethrow_exception(error.first()), NeuTtsTokenizerError);
    }
    EXPECT_FALSE(manager.isReady());
    neutts_test::writeText(repoDir / "tokenizer.json", fixture::tokenizerJson());
    manager.initialize({}, {});
    EXPECT_TRUE(manager.isReady());
}

// While the first load waits on the hub, isReady() answers at once; the transfer's failure leaves the
// manager empty, and the next try fetches again and loads.
TEST_F(NeuTtsManagerTest, AFirstLoadWaitingOnTheHubHoldsUpNoOtherCall) {
    const std::string hubRepo = "VoxtaneInference/neutts-2e-coreml";
    fixture::writeRepo(hub.root() / hubRepo, references, options);
    fs::remove(repoDir / "samples" / "alpha.json");
    const std::string alphaPath = test_support::LocalHub::resolvePath(hubRepo, "main", "samples/alpha.json");
    hub.script(alphaPath, {test_support::LocalHub::Fault{.stallAfter = 0}});

    NeuTtsManager manager;
    std::exception_ptr failure;
    std::thread loader([&] {
        try {
            manager.initialize({}, {});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    ASSERT_TRUE(hub.waitForRequests(alphaPath, 1));
    auto ready = std::async(std::launch::async, [&] { return manager.isReady(); });
    const bool answered = ready.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    hub.releaseHeld();
    loader.join();
    EXPECT_TRUE(answered) << "isReady() waited for the transfer";
    EXPECT_FALSE(ready.get());
    EXPECT_TRUE(failure);
    EXPECT_FALSE(manager.isReady());

    manager.initialize({}, {});
    EXPECT_TRUE(manager.isReady());
    EXPECT_EQ(log.containing("models ready").size(), 1u);
    EXPECT_EQ(hub.requestsFor(alphaPath).size(), 2u);
}

} // namespace
} // namespace DuzezorEduzu
