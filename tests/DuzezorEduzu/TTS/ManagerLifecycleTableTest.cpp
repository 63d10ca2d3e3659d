// One table over the synthesis managers whose models load in initialize() and go in cleanup(): a second
// initialize() while the first loads ends ready (or with the first's error), a cleanup() that overtakes
// an initialize() is named as such (never "call initialize() first" to a caller who did), and a cleanup()
// during a request lets it finish or fails it saying so.
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;

// A manager as a caller sees it: load, one request, clean up.
struct LifecycleSubject {
    std::function<void()> initialize;
    std::function<void()> request;
    std::function<void()> cleanup;
};

struct LifecycleFamily {
    std::string name;
    // Writes the family's models into the cache below `root` and makes a manager over it.
    std::function<LifecycleSubject(const fs::path &root)> make;
};

void PrintTo(const LifecycleFamily &family, std::ostream *out) {
    *out << family.name;
}

// What a call ended with: "" for success, else the error's text.
std::string lifecycleOutcome(const std::function<void()> &call) {
    try {
        call();
        return "";
    } catch (const std::exception &error) {
        return error.what();
    }
}

// Holds the first model load of any folder where it starts, until release(); later loads pass.
class FirstLoadHold {
public:
    FirstLoadHold() {
        platform::coreml::setLoadHookForTesting([this](const fs::path &) {
            std::unique_lock lock(mutex_);
            if (taken_)
                return;
            taken_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        });
    }
    ~FirstLoadHold() {
        release();
        platform::coreml::setLoadHookForTesting({});
    }
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return taken_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool taken_ = false;
    bool released_ = false;
};

std::vector<LifecycleFamily> lifecycleFamilies() {
    return {
        {"LuxTTS",
         [](const fs::path &root) {
             test_support::writeLuxTtsRepo(root / "luxtts", "gpu");
             const auto prompt = root / "prompt.wav";
             testsupport::writeBytes(
                 prompt, testsupport::wavBytes16({testsupport::makeTone(220.0, 24000.0, 24000, 0.3f)}, 24000));
             auto manager = std::make_shared<LuxTtsManager>(root, "gpu");
             return LifecycleSubject{[manager] { manager->initialize({}, {}); },
                                     [manager, prompt] {
                                         manager->synthesize(std::vector<int>{4, 5}, prompt, std::vector<int>{6}, LuxTtsConstants::defaultSpeed, LuxTtsConstants::defaultSeed, LuxTtsConstants::spuriousPauseRetries, 0, {});
                                     },
                                     [manager] { manager->cleanup(); }};
         }},
        {"Supertonic3",
         [](const fs::path &root) {
             test_support::Supertonic3FixtureOptions options;
             options.seconds = 0.1;
             test_support::writeSupertonic3Repo(root / "supertonic-3", "ane-int4", options, 256);
             auto manager = std::make_shared<Supertonic3Manager>(root, platform::coreml::MLComputeUnits::cpuOnly);
             return LifecycleSubject{[manager] { manager->initialize({}); },
                                     [manager] {
                                         manager->synthesize("Hello.", "en", test_support::supertonic3FlatStyle(), 1, 1.0f);
                                     },
                                     [manager] { manager->cleanup(); }};
         }},
        {"PocketTTS",
         [](const fs::path &root) {
             test_support::PocketTtsGenerationSpec eos;
             eos.eosBias = 1000.0; // five frames a chunk
             test_support::writePocketTtsGenerationPack(root / "Models" / "pocket-tts" / "v2.1" / "english", eos);
             auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, root,
                                                               PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu,
                                                               PocketTtsComputeUnits{});
             return LifecycleSubject{[manager] { manager->initialize({}); },
                                     [manager] {
                                         manager->synthesize("Hi.", test_support::pocketTtsPositionVoice(10), 0.0f,
                                                             false, 512, {});
                                     },
                                     [manager] { manager->cleanup(); }};
         }},
    };
}

class ManagerLifecycleTableTest : public testing::TestWithParam<LifecycleFamily> {
protected:
    test_support::TempFolder folder{"lifecycle"};
    // Every model is in the cache: the hub is there so that nothing reaches out.
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    LifecycleSubject subject = GetParam().make(folder.path() / "cache");
};

// The caller who called initialize() is never told to call it first.
void expectNamedAsCleanedUp(const std::string &outcome) {
    EXPECT_EQ(outcome.find("initialize() first"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("cleaned up"), std::string::npos) << outcome;
}

TEST_P(ManagerLifecycleTableTest, ASecondInitializeEndsReadyWhileTheFirstStillLoads) {
    FirstLoadHold hold;
    auto first = std::async(std::launch::async, [&] { return lifecycleOutcome(subject.initialize); });
    hold.waitUntilHeld();
    auto second = std::async(std::launch::async, [&] {
        const auto initialized = lifecycleOutcome(subject.initialize);
        return initialized.empty() ? lifecycleOutcome(subject.request) : "initialize: " + initialized;
    });
    // A second caller may load on its own or wait for the first: either way it must come back ready.
    // This bound only decides whether it came back while the first was still held.
    const bool backWhileHeld = second.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    hold.release();
    EXPECT_EQ(second.get(), "") << (backWhileHeld ? "came back while the first load was held" : "");
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(lifecycleOutcome(subject.request), "");
}

TEST_P(ManagerLifecycleTableTest, ACleanupThatOvertakesInitializeIsNamed) {
    FirstLoadHold hold;
    auto initializing = std::async(std::launch::async, [&] { return lifecycleOutcome(subject.initialize); });
    hold.waitUntilHeld();
    subject.cleanup();
    hold.release();
    const auto outcome = initializing.get();
    ASSERT_FALSE(outcome.empty()) << "the cleanup was undone by the initialize() it overtook";
    expectNamedAsCleanedUp(outcome);
    // The next initialize() loads again and the manager speaks.
    EXPECT_EQ(lifecycleOutcome(subject.initialize), "");
    EXPECT_EQ(lifecycleOutcome(subject.request), "");
}

TEST_P(ManagerLifecycleTableTest, ACleanupDuringARequestLetsItFinishOrSaysSo) {
    EXPECT_EQ(lifecycleOutcome(subject.initialize), "");
    std::once_flag once;
    platform::coreml::setPredictionHookForTesting(
        [&](const platform::coreml::MLModel &, const platform::coreml::MLFeatureProvider &) {
            std::call_once(once, [&] { subject.cleanup(); });
        });
    const auto outcome = lifecycleOutcome(subject.request);
    platform::coreml::setPredictionHookForTesting({});
    if (!outcome.empty())
        expectNamedAsCleanedUp(outcome);
    // After the cleanup a new request is refused until the next initialize().
    EXPECT_NE(lifecycleOutcome(subject.request), "");
    EXPECT_EQ(lifecycleOutcome(subject.initialize), "");
    EXPECT_EQ(lifecycleOutcome(subject.request), "");
}

INSTANTIATE_TEST_SUITE_P(Synthesis, ManagerLifecycleTableTest, testing::ValuesIn(lifecycleFamilies()),
                         [](const testing::TestParamInfo<LifecycleFamily> &info) { return info.param.name; });

} // namespace
} // namespace DuzezorEduzu
