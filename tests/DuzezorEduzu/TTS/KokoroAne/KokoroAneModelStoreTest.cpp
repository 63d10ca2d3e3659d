#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "KokoroAneTestHub.h"
#include "platform/sys/SystemLog.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/KokoroV3ModelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::KokoroHubFixture;
using Version = OperatingSystemVersion::Version;

// Pins the reported system version for one test.
struct SystemVersionScope {
    explicit SystemVersionScope(int major) { OperatingSystemVersion::setCurrent(Version{major, 0}); }
    ~SystemVersionScope() { OperatingSystemVersion::setCurrent(std::nullopt); }
};

// Every log line of the process, with an optional action run inside the logging call.
class StoreLogSink {
public:
    StoreLogSink() {
        platform::sys::SystemLog::setSinkForTesting([this](const platform::sys::SystemLogRecord &record) {
            std::function<void(const std::string &)> action;
            {
                std::lock_guard guard(mutex_);
                lines_.push_back(record.message);
                action = action_;
            }
            if (action)
                action(record.message);
        });
    }
    ~StoreLogSink() { platform::sys::SystemLog::setSinkForTesting({}); }
    void onLine(std::function<void(const std::string &)> action) {
        std::lock_guard guard(mutex_);
        action_ = std::move(action);
    }
    std::size_t countStartingWith(const std::string &prefix) const {
        std::lock_guard guard(mutex_);
        std::size_t count = 0;
        for (const auto &line : lines_)
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::function<void(const std::string &)> action_;
};

class KokoroAneModelStoreTest : public testing::Test {
protected:
    kokoro_test::KokoroTestHub env;
    StoreLogSink log;
    fs::path repo = env.models / "kokoro-82m-coreml" / "ANE";

    void fillCache() {
        KokoroHubFixture::writeStageBundles(repo);
        writeFileReplacing(repo / "vocab.json", KokoroHubFixture::vocabJson());
        writeFileReplacing(repo / "af_heart.bin", test_support::KokoroV3HubFixture::voiceFile(1));
    }
    KokoroAneModelStore legacyStore(KokoroAneVariant variant = KokoroAneVariant::english) {
        return KokoroAneModelStore(env.models, KokoroAneComputeUnits::aneTailGpu(), variant,
                                   KokoroAneVersion::legacy);
    }
    std::string slowPath(const std::string &file) const {
        return test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main", file);
    }
    // The file takes over a second to arrive, so a caller started once its request reached the hub
    // still finds the load running on a slow, loaded machine.
    void slowDown(const std::string &file) {
        test_support::LocalHub::Fault slow;
        slow.trickleBytes = 32;
        slow.trickleDelay = std::chrono::milliseconds(20);
        env.hub.script(slowPath(file), {slow});
    }
};

TEST_F(KokoroAneModelStoreTest, ComputeUnitDefaultsFollowTheSystemVersion) {
    using Units = platform::coreml::MLComputeUnits;
    EXPECT_EQ(KokoroAneComputeUnits::aneTailCpu().noise, Units::cpuOnly);
    EXPECT_EQ(KokoroAneComputeUnits::aneTailGpu().tail, Units::cpuAndGPU);
    EXPECT_EQ(KokoroAneComputeUnits::aneTailGpu().vocoder, Units::cpuAndNeuralEngine);
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu()); // the build's 15.0
    {
        SystemVersionScope version(27);
        EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailCpu());
        EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
                  KokoroAneComputeUnits::aneTailCpu());
    }
    SystemVersionScope version(26);
    EXPECT_EQ(KokoroAneComputeUnits::defaultUnits(), KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
              KokoroAneComputeUnits::aneTailGpu());
    EXPECT_EQ(KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly),
              KokoroAneComputeUnits::cpuOnly());
}

TEST_F(KokoroAneModelStoreTest, AnEmptyStoreNamesWhatIsMissing) {
    auto store = legacyStore();
    for (KokoroAneStage stage : allKokoroAneStageCases) {
        const auto error = kokoro_test::kokoroErrorOf([&] { store.model(stage); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::modelNotLoaded);
        EXPECT_EQ(error.text(), bundleName(stage));
    }
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.vocabulary(); }).text(), "vocab.json");
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.voicePack("af_heart", {}); }).text(),
              "voice pack (repo not initialized)");
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] {
                  const std::vector<int32_t> ids{0, 1, 0};
                  const std::vector<float> half(128, 0.1f);
                  store.synthesizeV3(ids, half, half, 1.0f, {});
              }).text(),
              "ANE-v3");
    EXPECT_FALSE(store.isLoaded());
}

TEST_F(KokoroAneModelStoreTest, ACachedLoadFeedsTheSevenStageChain) {
    fillCache();
    auto store = legacyStore();
    store.loadIfNeeded({});
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_EQ(log.countStartingWith("  loaded "), 7u);
    EXPECT_EQ(store.model(KokoroAneStage::noise)->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(store.model(KokoroAneStage::albert)->configuration().allowLowPrecisionAccumulationOnGPU);

    const auto vocab = store.vocabulary();
    const auto ids = vocab->encode("abc");
    const auto style = store.voicePack("af_heart", {})->slice(3);
    const auto result = KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0f, store, {});
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.acousticFrames, 5);
    EXPECT_EQ(result.samples.size(), 600u * 5u);
}

TEST_F(KokoroAneModelStoreTest, ConcurrentCallersShareOneLoadAndItsFailure) {
    // Without "vocab.json" on the hub the download fails; both callers must see that one failure.
    fs::remove(env.fixture.remote("ANE/vocab.json"));
    slowDown("ANE/KokoroAlbert.mlmodelc/model.mil");
    auto store = legacyStore();
    std::exception_ptr errors[2];
    std::thread first([&] {
        try {
            store.loadIfNeeded({});
        } catch (...) {
            errors[0] = std::current_exception();
        }
    });
    ASSERT_TRUE(env.hub.waitForRequests(slowPath("ANE/KokoroAlbert.mlmodelc/model.mil"), 1));
    std::thread second([&] {
        try {
            store.loadIfNeeded({});
        } catch (...) {
            errors[1] = std::current_exception();
        }
    });
    first.join();
    second.join();
    EXPECT_TRUE(errors[0]);
    EXPECT_TRUE(errors[1]);
    EXPECT_EQ(log.countStartingWith("Downloading Kokoro models (english)"), 1u);
    EXPECT_FALSE(store.isLoaded());

    // A later caller tries again, and succeeds once the hub has the file.
    env.hub.addFile(KokoroHubFixture::repo, "ANE/vocab.json", KokoroHubFixture::vocabJson());
    store.loadIfNeeded({});
    EXPECT_EQ(log.countStartingWith("Downloading Kokoro models (english)"), 2u);
    EXPECT_EQ(log.countStartingWith("Loading 7 KokoroAne CoreML models from "), 1u);
    EXPECT_TRUE(store.isLoaded());
}

TEST_F(KokoroAneModelStoreTest, ConcurrentCallersShareOneSuccessfulLoad) {
    slowDown("ANE/KokoroAlbert.mlmodelc/model.mil");
    auto store = legacyStore();
    std::thread first([&] { store.loadIfNeeded({}); });
    ASSERT_TRUE(env.hub.waitForRequests(slowPath("ANE/KokoroAlbert.mlmodelc/model.mil"), 1));
    std::thread second([&] { store.loadIfNeeded({}); });
    first.join();
    second.join();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(env.hub.requestsFor(slowPath("ANE/KokoroAlbert.mlmodelc/model.mil")).size(), 1u);
    EXPECT_EQ(log.countStartingWith("Loading 7 KokoroAne CoreML models from "), 1u);
}

TEST_F(KokoroAneModelStoreTest, ABundleStillMissingAfterTheDownloaderFailsTheLoadAndStoresNothing) {
    fillCache();
    // The bundle disappears between the downloader's presence test and the load.
    log.onLine([&](const std::string &line) {
        if (line.rfind("Kokoro models (english) found in cache", 0) == 0)
            fs::remove_all(repo / "KokoroTail_v2.mlmodelc");
    });
    auto store = legacyStore();
    const auto error = kokoro_test::kokoroErrorOf([&] { store.loadIfNeeded({}); });
    EXPECT_EQ(error.errorCase(), KokoroAneError::Case::modelNotLoaded);
    EXPECT_EQ(error.text(), "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(log.countStartingWith("  loaded "), 6u);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.model(KokoroAneStage::albert); }).text(),
              "KokoroAlbert.mlmodelc");
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.vocabulary(); }).text(), "vocab.json");
}

TEST_F(KokoroAneModelStoreTest, AFailedDefaultVoiceStillLeavesTheStoreLoaded) {
    fillCache();
    // A default voice file cut short, as by an interrupted copy. Offline it cannot be fetched again: the
    // load reports it, and the store stays loaded.
    const std::string whole = readFileContents(repo / "af_heart.bin");
    writeFileReplacing(repo / "af_heart.bin", whole.substr(0, 1000));
    auto store = legacyStore();
    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(store.loadIfNeeded({}));
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(readFileContents(repo / "af_heart.bin").size(), 1000u) << "offline, nothing is deleted";
    store.loadIfNeeded({});
    EXPECT_EQ(log.countStartingWith("Loading 7 KokoroAne CoreML models from "), 1u);

    // Online, the next store fetches the cut voice once more and loads without an error.
    auto fresh = legacyStore();
    fresh.loadIfNeeded({});
    EXPECT_EQ(readFileContents(repo / "af_heart.bin").size(), whole.size());
}

TEST_F(KokoroAneModelStoreTest, VoicePacksLoadOnceAndGoWithCleanup) {
    fillCache();
    auto store = legacyStore();
    store.loadIfNeeded({});
    const auto first = store.voicePack(KokoroHubFixture::jsonOnlyVoice, {});
    const auto requests = env.requestCount();
    EXPECT_EQ(store.voicePack(KokoroHubFixture::jsonOnlyVoice, {}), first);
    EXPECT_EQ(env.requestCount(), requests);
    EXPECT_EQ(log.countStartingWith("Loaded voice pack 'af_json'"), 1u);
    store.cleanup();
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.voicePack(KokoroHubFixture::jsonOnlyVoice, {}); }).text(),
              "voice pack (repo not initialized)");
    store.loadIfNeeded({});
    EXPECT_TRUE(store.isLoaded());
}

// A cached pack of the right size whose values are no numbers (a damaged copy) is fetched once more
// from the hub, instead of failing every later request until it is deleted by hand.
TEST_F(KokoroAneModelStoreTest, ADamagedCachedVoicePackIsFetchedOnceMore) {
    fillCache();
    std::string damaged(522240, '\0');
    for (std::size_t i = 0; i < damaged.size(); i += 4)
        damaged.replace(i, 4, "\x00\x00\xc0\x7f", 4); // NaN
    writeFileReplacing(repo / "af_json.bin", damaged);
    auto store = legacyStore();
    store.loadIfNeeded({});
    EXPECT_NO_THROW(store.voicePack(KokoroHubFixture::jsonOnlyVoice, {}));
    EXPECT_EQ(env.resolveRequests("voices/af_json.json"), 1u);
    EXPECT_NO_THROW(KokoroAneVoicePack::load(repo / "af_json.bin"));
}

// A cached stage bundle or vocabulary that is present but does not load (cut short, damaged) is fetched
// once more, alone, instead of failing every later load until it is deleted by hand.
TEST_F(KokoroAneModelStoreTest, ADamagedCachedModelOrVocabularyIsFetchedOnceMore) {
    struct Case {
        const char *file; // inside the repository folder
        const char *content;
    };
    const Case cases[] = {
        {"vocab.json", "{\"a\": 1,"},
        {"vocab.json", "[1, 2]"},
        {"KokoroTail_v2.mlmodelc/metadata.json", "{"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.content);
        fillCache();
        writeFileReplacing(repo / c.file, c.content);
        const auto requests = env.resolveRequests(std::string("ANE/") + c.file);
        auto store = legacyStore();
        EXPECT_NO_THROW(store.loadIfNeeded({}));
        EXPECT_TRUE(store.isLoaded());
        EXPECT_EQ(env.resolveRequests(std::string("ANE/") + c.file), requests + 1);
        EXPECT_EQ(env.resolveRequests("ANE/KokoroAlbert.mlmodelc/model.mil"), 0u) << "only the damaged file";
    }
}

TEST_F(KokoroAneModelStoreTest, CleanupDuringALoadCancelsIt) {
    slowDown("ANE/KokoroAlbert.mlmodelc/model.mil");
    auto store = legacyStore();
    std::exception_ptr error;
    std::thread loader([&] {
        try {
            store.loadIfNeeded({});
        } catch (...) {
            error = std::current_exception();
        }
    });
    ASSERT_TRUE(env.hub.waitForRequests(slowPath("ANE/KokoroAlbert.mlmodelc/model.mil"), 1));
    store.cleanup();
    loader.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_FALSE(store.isLoaded());
    store.loadIfNeeded({});
    EXPECT_TRUE(store.isLoaded());
}

// A caller that asks for the models after a cleanup wants them loaded: it must not be handed the
// cancellation of the load the cleanup stopped, even while that load is still winding down.
TEST_F(KokoroAneModelStoreTest, ALoadAskedForAfterCleanupIsNotTheStoppedOne) {
    slowDown("ANE/KokoroAlbert.mlmodelc/model.mil");
    auto store = legacyStore();
    std::exception_ptr error;
    std::thread loader([&] {
        try {
            store.loadIfNeeded({});
        } catch (...) {
            error = std::current_exception();
        }
    });
    ASSERT_TRUE(env.hub.waitForRequests(slowPath("ANE/KokoroAlbert.mlmodelc/model.mil"), 1));
    store.cleanup();
    EXPECT_NO_THROW(store.loadIfNeeded({}));
    EXPECT_TRUE(store.isLoaded());
    loader.join();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_TRUE(store.isLoaded()) << "the stopped load must not undo the new one";
}

TEST_F(KokoroAneModelStoreTest, AStoppedV3SynthesisEndsAsCancellationWithoutSpeaking) {
    const auto folders = testsupport::kokorov3::writeStageFolders(env.models / "v3-stages");
    KokoroAneModelStore store(env.models, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english,
                              KokoroAneVersion::v3);
    KokoroAneModelStore::InUse inUse;
    inUse.v3Pipeline = std::make_shared<KokoroAneV3Pipeline>(folders.base, folders.fast, folders.decoder);
    const std::vector<int32_t> ids{0, 1, 2, 0};
    const std::vector<float> half(128, 0.1f);
    ASSERT_FALSE(store.synthesizeV3(inUse, ids, half, half, 1.0f, {}).samples.empty());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(store.synthesizeV3(inUse, ids, half, half, 1.0f, stop.get_token()), CancellationError);
}

TEST_F(KokoroAneModelStoreTest, TheV3GenerationChecksComeBeforeAnyDownload) {
    const std::string routing = "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units";
    for (const auto &units : {KokoroAneComputeUnits::allAne(), KokoroAneComputeUnits::cpuOnly()}) {
        KokoroAneModelStore store(env.models, units, KokoroAneVariant::english, KokoroAneVersion::v3);
        const auto error = kokoro_test::kokoroErrorOf([&] { store.loadIfNeeded({}); });
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        EXPECT_EQ(error.text(), routing);
    }
    for (auto variant : {KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        KokoroAneModelStore store(env.models, KokoroAneComputeUnits::defaultUnits(), variant,
                                  KokoroAneVersion::v3);
        EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.loadIfNeeded({}); }).text(),
                  "ANE-v3 currently supports English, Japanese and Mandarin");
    }
    {
        SystemVersionScope version(14);
        KokoroAneModelStore store(env.models, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english,
                                  KokoroAneVersion::v3);
        EXPECT_EQ(kokoro_test::kokoroErrorOf([&] { store.loadIfNeeded({}); }).text(),
                  "ANE-v3 requires macOS 15 / iOS 18 or newer");
    }
    EXPECT_EQ(env.requestCount(), 0u);

    // aneTailGpu passes the routing check on a system whose default is aneTailCpu; the load then
    // goes on to the V3 assets.
    SystemVersionScope version(27);
    KokoroAneModelStore store(env.models, KokoroAneComputeUnits::aneTailGpu(), KokoroAneVariant::english,
                              KokoroAneVersion::v3);
    try {
        store.loadIfNeeded({});
    } catch (const KokoroAneError &error) {
        EXPECT_NE(error.text(), routing);
    } catch (...) {
    }
    EXPECT_GT(env.requestCount(), 0u);
}

TEST(KokoroAneModelStoreTimings, V3StageTimingsAreCondensedIntoTheRecord) {
    struct Case {
        std::map<std::string, double> timings;
        KokoroAneStageTimings expected;
    };
    KokoroAneStageTimings bucketed;
    bucketed.albert = 3.5;
    bucketed.decoder = 4;
    bucketed.tail = 5;
    KokoroAneStageTimings named;
    named.albert = 1;
    named.postAlbert = 2;
    named.alignment = 3;
    named.prosody = 4;
    named.noise = 5;
    named.vocoder = 6;
    named.tail = 7;
    named.nativeSource = 8;
    named.generator = 9;
    const Case cases[] = {
        {{{"Albert_32", 1.5}, {"Albert_64", 2}, {"Decoder_120", 4}, {"Tail", 5}}, bucketed},
        {{{"Albert", 1},
          {"PostAlbert", 2},
          {"Alignment", 3},
          {"Prosody", 4},
          {"Noise", 5},
          {"Vocoder", 6},
          {"Tail", 7},
          {"NativeSource", 8},
          {"SourceGenerator", 9},
          {"Albertx", 100},
          {"Decoder", 100}},
         named},
        {{}, KokoroAneStageTimings{}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KokoroAneModelStore::condensedV3Timings(c.timings), c.expected);
}

} // namespace
} // namespace DuzezorEduzu
