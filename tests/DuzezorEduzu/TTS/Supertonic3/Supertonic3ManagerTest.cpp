#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

Supertonic3VoiceStyle managerStyle() {
    return test_support::supertonic3FlatStyle();
}

// Counts the duration predictor's runs (one per chunk) and the scalars each reads (its text mask).
class ChunkCounter {
public:
    ChunkCounter() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &inputs) {
                if (model.url().filename() != "DurationPredictor.mlmodelc")
                    return;
                ++chunks_;
                const auto mask = inputs.featureValue("text_mask")->multiArrayValue()->toFloatVector();
                std::lock_guard lock(mutex_);
                read_.push_back(static_cast<int>(std::count(mask.begin(), mask.end(), 1.0f)));
            });
    }
    ~ChunkCounter() { platform::coreml::setPredictionHookForTesting({}); }
    int chunks() const { return chunks_; }
    std::vector<int> scalarsRead() const {
        std::lock_guard lock(mutex_);
        return read_;
    }

private:
    std::atomic<int> chunks_{0};
    mutable std::mutex mutex_;
    std::vector<int> read_;
};

class Supertonic3ManagerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"supertonic3manager"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path root = folder.path() / "cache";
    fs::path repoDir = root / "supertonic-3";

    void SetUp() override {
        test_support::Supertonic3FixtureOptions options;
        options.seconds = 0.1;
        test_support::writeSupertonic3Repo(repoDir, "ane-int4", options, 256);
    }

    static std::string errorOf(const std::function<void()> &call) {
        try {
            call();
        } catch (const Supertonic3Error &error) {
            return error.what();
        }
        return "no error";
    }
};

TEST_F(Supertonic3ManagerTest, SynthesisNeedsAnInitializedManager) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] { manager.synthesize("Hello", "en", managerStyle()); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");

    test_support::LogCapture log("Supertonic3Manager");
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(log.has("Supertonic-3 ready (compute units: cpuOnly)"));
    EXPECT_THROW(manager.synthesize(" \n\n \t", "en", managerStyle()), NothingToSpeakError);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] { manager.synthesize("Hello", "en", managerStyle()); }),
              Supertonic3Error::notInitialized().what());
    manager.initialize({});
    EXPECT_EQ(manager.synthesize("Hello", "en", managerStyle(), 1, 1.0f).samples.size(), 4410u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3ManagerTest, ChunksAreJoinedWithSilenceBetweenThem) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    manager.initialize({});
    const auto one = manager.synthesize("Only one chunk.", "en", managerStyle(), 1, 1.0f);
    EXPECT_EQ(one.samples.size(), 4410u);
    EXPECT_FLOAT_EQ(one.duration, 0.1f);

    struct Case {
        float silence;
        std::size_t seam;
        float duration;
    };
    // A pause of zero or less adds no samples and no time: the duration stays that of the audio.
    const Case cases[] = {{0.05f, 2205, 0.4f},
                          {0.0f, 0, 0.3f},
                          {-0.02f, 0, 0.3f},
                          {-1.0f, 0, 0.3f},
                          {-std::numeric_limits<float>::max(), 0, 0.3f}};
    for (const auto &c : cases) {
        const auto three =
            manager.synthesize("First.\n\nSecond.\n\nThird.", "en", managerStyle(), 1, 1.0f, c.silence);
        ASSERT_EQ(three.samples.size(), 3 * 4410u + 2 * c.seam) << c.silence;
        EXPECT_NEAR(three.duration, c.duration, 1e-6) << c.silence;
        for (const std::size_t seamStart : {std::size_t{4410}, 2 * 4410 + c.seam}) {
            for (std::size_t i = 0; i < c.seam; ++i)
                ASSERT_EQ(three.samples[seamStart + i], 0.0f) << c.silence << " at " << seamStart + i;
            if (c.seam > 0) {
                EXPECT_NE(three.samples[seamStart - 1], 0.0f);
                EXPECT_NE(three.samples[seamStart + c.seam], 0.0f);
            }
        }
    }
}

// The reported duration is the length of the joined audio: summed in single precision over the chunks and
// seams it drifts from it (ten chunks of 0.1 s and nine pauses of 0.05 s gave 1.4499999 s for 1.45 s).
TEST_F(Supertonic3ManagerTest, TheDurationOfManyChunksIsTheLengthOfTheirAudio) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    manager.initialize({});
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "Chunk.\n\n";
    const auto spoken = manager.synthesize(text, "en", managerStyle(), 1, 1.0f, 0.05f);
    ASSERT_EQ(spoken.samples.size(), 10 * 4410u + 9 * 2205u);
    EXPECT_EQ(spoken.duration, static_cast<float>(static_cast<double>(spoken.samples.size()) / 44100.0));
}

TEST_F(Supertonic3ManagerTest, SpeedsAndSilencesThatAreNoNumbersAreRefusedByName) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    manager.initialize({});
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float speed;
        float silence;
        std::string named;
    };
    const Case cases[] = {
        // An infinite silence once became 2^31 zero samples per seam; a NaN one a NaN duration.
        {1.0f, inf, "silenceDuration is inf; it must be a finite number"},
        {1.0f, nan, "silenceDuration is nan; it must be a finite number"},
        {1.0f, -inf, "silenceDuration is -inf; it must be a finite number"},
        {1.0f, 1e30f, "silenceDuration is 1.0000000150474662e+30; it must be at most"},
        // Within what one seam may hold, but not two: the bound is on the whole result.
        {1.0f, 200.0f, "silenceDuration is 200; it must be at most 190.2"},
        {nan, 0.05f, "speed is nan; it must be a finite number"},
        {inf, 0.05f, "speed is inf; it must be a finite number"},
    };
    for (const auto &c : cases) {
        const std::string message = errorOf([&] {
            manager.synthesize("First.\n\nSecond.\n\nThird.", "en", managerStyle(), 1, c.speed, c.silence);
        });
        EXPECT_NE(message.find("Supertonic3Manager.synthesize: " + c.named), std::string::npos) << message;
    }
    // What the values mean stays: at most 0.05 is 0.05, a negative silence is none.
    const auto slow = manager.synthesize("First.\n\nSecond.", "en", managerStyle(), 1, -1.0f, -0.02f);
    const auto slowest = manager.synthesize("First.\n\nSecond.", "en", managerStyle(), 1, 0.05f, 0.0f);
    EXPECT_EQ(slow.samples.size(), slowest.samples.size());
    EXPECT_NEAR(slow.duration, slowest.duration, 1e-5);
}

TEST_F(Supertonic3ManagerTest, KoreanAndJapaneseCutShorter) {
    // 64 characters in words: within 70, beyond 57.
    std::string text;
    while (text.size() < 64)
        text += text.empty() ? "abcdefg" : " abcdefg";
    text.resize(64);
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    manager.initialize({});
    const std::pair<const char *, int> cases[] = {{"en", 1}, {"fr", 1}, {"ja", 2}, {"ko", 2}};
    for (const auto &[language, chunks] : cases) {
        ChunkCounter counter;
        manager.synthesize(text, language, managerStyle(), 1, 1.0f);
        EXPECT_EQ(counter.chunks(), chunks) << language;
    }
}

TEST_F(Supertonic3ManagerTest, AChunkLongerThanTheEncoderReadsIsCutAgainAndNothingIsLost) {
    // Each chunk reads its body plus "<ko>", the "." added at its end and "</ko>": 10 scalars.
    const auto repeated = [](const std::string &unit, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    struct Case {
        const char *language;
        std::string text;
        int bodyScalars;
    };
    const Case cases[] = {
        {"ko", repeated("\uD55C", 50), 150},           // 50 syllables within 57, three jamo each
        {"en", repeated("a", 300), 300},                 // one word longer than any chunk
        {"ko", repeated("\uD55C\uD55C\uD55C\uD55C ", 11), 0}, // dense words: cut at spaces
    };
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    manager.initialize({});
    for (const auto &c : cases) {
        ChunkCounter counter;
        manager.synthesize(c.text, c.language, managerStyle(), 1, 1.0f);
        const auto read = counter.scalarsRead();
        ASSERT_GT(read.size(), 1u) << c.language << " " << c.bodyScalars;
        for (const int scalars : read)
            EXPECT_LE(scalars, 128);
        if (c.bodyScalars > 0)
            EXPECT_EQ(std::accumulate(read.begin(), read.end(), 0) - 10 * static_cast<int>(read.size()),
                      c.bodyScalars);
        else
            EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](int n) { return n < 128; }));
    }
}

TEST_F(Supertonic3ManagerTest, ACachedDownloadAndCreateMakesNoRequest) {
    const auto manager = Supertonic3Manager::downloadAndCreate(root, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultOption(), {});
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Supertonic3ManagerTest, ABadIndexerLeavesTheManagerUnavailable) {
    const std::pair<const char *, const char *> cases[] = {
        {"{\"a\": 1}", "expected a JSON array of integers"},
        {"[1, 2.5]", "expected an integer"},
        {"[1, 2", ""},
    };
    for (const auto &[content, detail] : cases) {
        test_support::writeSupertonic3File(repoDir / "unicode_indexer.json", content);
        Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
        const std::string error = errorOf([&] { manager.initialize({}); });
        EXPECT_EQ(error.rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u) << error;
        EXPECT_NE(error.find(detail), std::string::npos) << error;
        EXPECT_FALSE(manager.isAvailable());
    }
}

TEST_F(Supertonic3ManagerTest, ACleanupDuringInitializeLeavesNothingThatClaimsToBeReady) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly);
    // The store's last line comes after its models load and before the manager publishes them.
    platform::sys::SystemLog::setSinkForTesting([&](const platform::sys::SystemLogRecord &record) {
        if (record.message.starts_with("Supertonic-3 models loaded in"))
            manager.cleanup();
    });
    const std::string error = errorOf([&] { manager.initialize({}); });
    platform::sys::SystemLog::setSinkForTesting({});
    EXPECT_EQ(error, "Supertonic3 manager was cleaned up while initialize() was loading; nothing it loaded was "
                     "kept. Call initialize() again to use it.");
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorOf([&] { manager.synthesize("Hello", "en", managerStyle()); }),
              "Supertonic3 manager has not been initialized. Call initialize() first.");
    // The next initialize() does the work again and speaks.
    manager.initialize({});
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(manager.synthesize("Hello", "en", managerStyle()).samples.empty());
}

// Three chunks, each model call of them failing in turn (the synthesis takes no stop): the caller calls
// again and must get the uninterrupted audio. The noise is a fixed value, so every call draws the same.
TEST_F(Supertonic3ManagerTest, EveryFailedSynthesisGivesTheSameAudioWhenCalledAgain) {
    Supertonic3Manager manager(root, MLComputeUnits::cpuOnly, Supertonic3VectorEstimator::defaultOption(),
                               [] { return 0.25f; });
    manager.initialize({});
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto output = std::make_shared<std::string>();
        test_support::InterruptionScript script;
        script.steps.push_back({"speak three chunks",
                                [&, output](std::stop_token) {
                                    const auto spoken = manager.synthesize("First.\n\nSecond.\n\nThird.", "en",
                                                                           managerStyle(), 2, 1.0f);
                                    *output = test_support::floatBytes(spoken.samples) +
                                              std::to_string(spoken.duration);
                                },
                                {}});
        script.result = [output] { return *output; };
        return script;
    }, false);
}

} // namespace
} // namespace DuzezorEduzu
