#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/sys/ManualClock.h"

#include "AsrModelsTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using namespace asr_models_test;
using platform::coreml::MLComputeUnits;
using test_support::LocalHub;

const std::string v3Hub = "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml";
const std::string ctcHub = "VoxtaneInference/parakeet-tdt-ctc-110m-coreml";

struct OfflineHubMode {
    OfflineHubMode() { HFClient::setOfflineMode(true); }
    ~OfflineHubMode() { HFClient::setOfflineMode(false); }
};

// Every log line of both loggers the loaders write to.
class AnyLogCapture {
public:
    AnyLogCapture() {
        platform::sys::SystemLog::setSinkForTesting([this](const platform::sys::SystemLogRecord &record) {
            std::lock_guard lock(mutex_);
            lines_.push_back(record.category + ": " + record.message);
        });
    }
    ~AnyLogCapture() { platform::sys::SystemLog::setSinkForTesting({}); }
    bool has(const std::string &line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    bool hasPrefix(const std::string &prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto &line : lines_)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class AsrModelsHubTest : public testing::Test {
protected:
    TempDir dir;
    LocalHub hub{dir.path() / "hub"};
    // The hub through the environment: an assigned base address would outlive the test.
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    fs::path models = dir.path() / "Models";
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    ModelHub::CallOptions options{{}, {&retryClock, &watchdogClock}};
    ~AsrModelsHubTest() override { hub.releaseHeld(); }

    // Publishes a synthetic model set of `version` as the hub repository `repoName`.
    void publish(AsrModelVersion version, const std::string &repoName, bool withVocabulary = true) {
        TempDir staging;
        const fs::path folder = writeModelFolder(staging.path(), version);
        if (!withVocabulary)
            fs::remove(folder /
                       AsrModels::getModelFileNames(version, ParakeetEncoderPrecision::int8).vocabulary);
        const fs::path target = hub.root() / repoName;
        fs::create_directories(target.parent_path());
        fs::copy(folder, target, fs::copy_options::recursive);
    }

    std::size_t requestCount(const std::string &repoName) const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            if (request.path.find(repoName) != std::string::npos)
                ++count;
        return count;
    }
};

TEST_F(AsrModelsHubTest, LoadDownloadsIntoTheCacheAndOpensEachFileWithItsUnits) {
    publish(AsrModelVersion::v3, v3Hub);
    AnyLogCapture log;
    platform::coreml::MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndGPU;
    base.allowLowPrecisionAccumulationOnGPU = false;
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";

    const AsrModels set = AsrModels::load(folder, base, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                          MLComputeUnits::all, {}, options);
    EXPECT_EQ(set.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.encoder()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(set.decoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(set.joint()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The hub opens every model with low-precision accumulation on, whatever the base says.
    for (const auto &model : {set.preprocessor(), set.encoder(), set.decoder(), set.joint()})
        EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_FALSE(set.configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(set.ctcHead(), nullptr);
    EXPECT_EQ(set.vocabulary().size(), 8192u);
    EXPECT_EQ(set.joint()->url(), folder / "JointDecisionv3.mlmodelc");

    EXPECT_TRUE(log.has("AsrModels: Loading ASR models from: " + folder.string()));
    EXPECT_TRUE(log.has("AsrModels: Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(log.has("AsrModels: Loaded Encoder.mlmodelc with compute units: all"));
    EXPECT_TRUE(log.has("AsrModels: Loaded JointDecisionv3.mlmodelc"));
    EXPECT_TRUE(log.has("AsrModels: Successfully loaded all ASR models with optimized compute units"));

    // A second load finds everything cached: no more hub requests.
    const auto before = requestCount(v3Hub);
    AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt,
                    {}, options);
    EXPECT_EQ(requestCount(v3Hub), before);
}

TEST_F(AsrModelsHubTest, DamagedCacheIsPurgedAndFetchedOnce) {
    publish(AsrModelVersion::v3, v3Hub);
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    writeText(folder / "Decoder.mlmodelc" / "model.mil", "garbage");

    AnyLogCapture log;
    const AsrModels set = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_NE(set.decoder(), nullptr);
    EXPECT_TRUE(log.hasPrefix("DownloadUtils: First load failed: "));
    EXPECT_TRUE(log.has("DownloadUtils: Deleting cache and re-downloading\u2026"));

    // Offline, a damaged cache is reported and left alone.
    writeText(folder / "Decoder.mlmodelc" / "model.mil", "garbage");
    OfflineHubMode offline;
    EXPECT_THAT(
        [&] {
            AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                            std::nullopt, {}, options);
        },
        testing::ThrowsMessage<CachedCopyError>(
            testing::AllOf(testing::HasSubstr("Decoder.mlmodelc/model.mil:1: syntax error"),
                           testing::HasSubstr("and the hub cannot be reached (offline mode)"))));
    EXPECT_TRUE(fs::exists(folder / "Decoder.mlmodelc" / "model.mil"));
}

TEST_F(AsrModelsHubTest, DownloadSkipsACompleteFolderAndForceFetchesAgain) {
    publish(AsrModelVersion::v3, v3Hub);
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    EXPECT_EQ(
        AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options),
        folder);
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    AnyLogCapture log;
    const auto before = requestCount(v3Hub);
    EXPECT_EQ(
        AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options),
        folder);
    EXPECT_TRUE(log.has("AsrModels: ASR models already present at: " + folder.string()));
    EXPECT_EQ(requestCount(v3Hub), before);
    // A trailing separator names the same folder, for the cache as for the vocabulary.
    const fs::path slashed = folder.string() + "/";
    const AsrModels set = AsrModels::load(slashed, std::nullopt, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_EQ(set.decoder()->url(), folder / "Decoder.mlmodelc");
    EXPECT_EQ(requestCount(v3Hub), before);

    writeText(folder / "stale.txt", "left over");
    AsrModels::download(folder, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    EXPECT_GT(requestCount(v3Hub), before);
    EXPECT_TRUE(fs::exists(folder / "stale.txt")) << "force replaces the version's own files only";
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    EXPECT_TRUE(log.has("AsrModels: Successfully downloaded ASR models"));
}

TEST_F(AsrModelsHubTest, ForceOnAFolderNotNamedLikeTheVersionsKeepsItAndFetchesTheCacheAgain) {
    publish(AsrModelVersion::v3, v3Hub);
    const fs::path mine = models / "my-models";
    const fs::path cache = models / "parakeet-tdt-0.6b-v3";
    AsrModels::download(mine, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    ASSERT_TRUE(AsrModels::modelsExist(mine, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    writeText(mine / "notes.txt", "the user's own");
    writeText(cache / "Decoder.mlmodelc" / "model.mil", "damaged");

    const auto before = requestCount(v3Hub);
    EXPECT_EQ(
        AsrModels::download(mine, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options),
        mine);
    EXPECT_EQ(readText(mine / "notes.txt"), "the user's own") << "a folder the download did not make";
    EXPECT_GT(requestCount(v3Hub), before) << "the version's files are fetched again";
    EXPECT_NE(readText(cache / "Decoder.mlmodelc" / "model.mil"), "damaged");
    EXPECT_TRUE(AsrModels::modelsExist(mine, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));

    OfflineHubMode offline;
    EXPECT_THROW(
        AsrModels::download(mine, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options),
        DownloadError);
    EXPECT_TRUE(AsrModels::modelsExist(mine, AsrModelVersion::v3, ParakeetEncoderPrecision::int8))
        << "offline, nothing is deleted that could not be fetched again";
}

// A forced download that brings nothing new keeps the copy it was to replace.
TEST_F(AsrModelsHubTest, AForcedDownloadThatCannotFetchKeepsTheFolder) {
    publish(AsrModelVersion::v3, v3Hub);
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    struct Case {
        const char *what;
        std::function<void()> arrange;
        bool stopped;
    } cases[] = {
        {"stopped", [] {}, true},
        {"hub lacks the repository", [&] { fs::rename(hub.root() / v3Hub, hub.root() / "gone"); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        const ModelHub::CallOptions call{stop.get_token(), {&retryClock, &watchdogClock}};
        EXPECT_ANY_THROW(
            AsrModels::download(folder, true, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, call));
        EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
        OfflineHubMode offline;
        EXPECT_EQ(AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                  std::nullopt, {}, options)
                      .vocabulary()
                      .size(),
                  8192u);
    }
}

TEST_F(AsrModelsHubTest, MissingVocabularyIsFetchedFromTheMainRevision) {
    publish(AsrModelVersion::v3, v3Hub, false);
    const std::string vocabularyPath = LocalHub::resolvePath(v3Hub, "main", "parakeet_vocab.json");
    const std::string vocabulary = asr_models_test::arrayVocabulary(8192);
    // First bodies that are no vocabulary of these models, with a success status: refused and never
    // stored. The JSON ones used to be stored, then loaded, and every transcription came back empty.
    const std::vector<std::string> refused{std::string(1023, 'x'), "[]", "{}", R"({"x":"y"})",
                                           asr_models_test::arrayVocabulary(16)};
    std::vector<LocalHub::Fault> bodies;
    for (const auto &body : refused)
        bodies.push_back(LocalHub::Fault{.body = body});
    bodies.push_back(LocalHub::Fault{.body = vocabulary});
    hub.script(vocabularyPath, bodies, true);
    AnyLogCapture log;
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    const std::string downloaded = "AsrModels: Downloaded vocabulary parakeet_vocab.json (" +
                                   std::to_string(vocabulary.size() / 1024) + " KB)";

    for (const auto &body : refused) {
        SCOPED_TRACE(body.substr(0, 20));
        EXPECT_ANY_THROW(AsrModels::download(folder, false, AsrModelVersion::v3,
                                             ParakeetEncoderPrecision::int8, {}, options));
        EXPECT_FALSE(fs::exists(folder / "parakeet_vocab.json"));
    }
    EXPECT_FALSE(log.hasPrefix("AsrModels: Downloaded vocabulary parakeet_vocab.json"));

    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    EXPECT_EQ(fs::file_size(folder / "parakeet_vocab.json"), vocabulary.size());
    EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), refused.size() + 1);
    EXPECT_TRUE(
        log.has("AsrModels: Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    EXPECT_TRUE(log.has(downloaded));
}

// A cached vocabulary that lacks ids below the blank is a damaged copy: a load sets it aside and fetches
// it once, as for a copy that cannot be read. It used to load with 0 or 16 of 8192 tokens and drop every
// other id without a word.
TEST_F(AsrModelsHubTest, ACachedVocabularyWithoutEveryIdBelowTheBlankIsFetchedAgain) {
    publish(AsrModelVersion::v3, v3Hub);
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    AsrModels::download(folder, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    const std::string vocabularyPath = LocalHub::resolvePath(v3Hub, "main", "parakeet_vocab.json");
    for (const std::string &cached : {std::string("[]"), std::string("{}"), std::string(R"({"x":"y"})"),
                                      asr_models_test::arrayVocabulary(16)}) {
        SCOPED_TRACE(cached.substr(0, 20));
        writeText(folder / "parakeet_vocab.json", cached);
        const auto before = hub.requestsFor(vocabularyPath).size();
        const AsrModels set = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                              ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
        EXPECT_EQ(set.vocabulary().size(), 8192u);
        EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), before + 1);
        // Offline the copy is refused by name and left alone.
        writeText(folder / "parakeet_vocab.json", cached);
        OfflineHubMode offline;
        EXPECT_THAT(
            [&] {
                AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                std::nullopt, {}, options);
            },
            testing::ThrowsMessage<CachedCopyError>(
                testing::HasSubstr("Local vocabulary must contain every token before the blank ID")));
        EXPECT_EQ(readText(folder / "parakeet_vocab.json"), cached);
    }
}

// The vocabulary fetched on its own is checked where it is then stored, and written once: a body its
// reader refuses leaves nothing in the folder, the copy a forced download was replacing comes back, and a
// system temporary folder that cannot be written plays no part.
TEST_F(AsrModelsHubTest, AFetchedVocabularyIsCheckedWhereItIsStored) {
    publish(AsrModelVersion::v3, v3Hub, false);
    const std::string vocabularyPath = LocalHub::resolvePath(v3Hub, "main", "parakeet_vocab.json");
    const std::string good = arrayVocabulary(8192);
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    const fs::path stored = folder / "parakeet_vocab.json";
    const auto download = [&](bool force) {
        AsrModels::download(folder, force, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, {}, options);
    };
    const auto expectNothingStaged = [&] {
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    };

    hub.script(vocabularyPath, {LocalHub::Fault{.body = "{}"}});
    EXPECT_ANY_THROW(download(false));
    EXPECT_FALSE(fs::exists(stored));
    expectNothingStaged();

    {
        test_support::ScopedEnv tmpdir{"TMPDIR", (dir.path() / "no-such-folder").string()};
        hub.script(vocabularyPath, {LocalHub::Fault{.body = good}});
        download(false);
    }
    EXPECT_EQ(readText(stored), good);

    hub.script(vocabularyPath, {LocalHub::Fault{.body = arrayVocabulary(16)}});
    EXPECT_ANY_THROW(download(true));
    EXPECT_EQ(readText(stored), good);
    expectNothingStaged();
}

TEST_F(AsrModelsHubTest, VocabularyFetchGivesUpAfterFourAttempts) {
    publish(AsrModelVersion::v3, v3Hub, false);
    const std::string vocabularyPath = LocalHub::resolvePath(v3Hub, "main", "parakeet_vocab.json");
    hub.script(vocabularyPath, {LocalHub::Fault{.status = 503}}, true);
    EXPECT_THAT(
        [&] {
            AsrModels::download(models / "parakeet-tdt-0.6b-v3", false, AsrModelVersion::v3,
                                ParakeetEncoderPrecision::int8, {}, options);
        },
        testing::ThrowsMessage<DownloadError>(
            testing::HasSubstr("Rate limited while fetching parakeet_vocab.json (HTTP 503)")));
    EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), 4u);
}

TEST_F(AsrModelsHubTest, FusedSetLoadsWithoutACtcHeadWhenOffline) {
    writeModelFolder(models, AsrModelVersion::tdtCtc110m);
    OfflineHubMode offline;
    AnyLogCapture log;
    const AsrModels set =
        AsrModels::load(models / "parakeet-tdt-ctc-110m", std::nullopt, AsrModelVersion::tdtCtc110m,
                        ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_EQ(set.ctcHead(), nullptr);
    EXPECT_EQ(set.encoder(), nullptr);
    EXPECT_EQ(set.preprocessor()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(log.hasPrefix("AsrModels: CTC head model not available: "));
    EXPECT_TRUE(hub.requests().empty());
}

// The hub reads "<folder>/." as the folder itself; the vocabulary must be looked for there too, not in a
// folder of the version's name inside it.
TEST_F(AsrModelsHubTest, AFolderEndingInADotIsTheFolderItself) {
    const fs::path folder = writeModelFolder(models, AsrModelVersion::v3);
    OfflineHubMode offline;
    EXPECT_TRUE(AsrModels::modelsExist(folder / ".", AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    const AsrModels set = AsrModels::load(folder / ".", std::nullopt, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_EQ(set.vocabulary().size(), 8192u);
    EXPECT_FALSE(fs::exists(folder / "parakeet-tdt-0.6b-v3"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AsrModelsHubTest, FusedSetTakesALocalCtcHead) {
    const fs::path folder = writeModelFolder(models, AsrModelVersion::tdtCtc110m);
    writeCtcHead(folder, 512, 1024);
    AnyLogCapture log;
    OfflineHubMode offline;
    const AsrModels set = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m,
                                          ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    ASSERT_NE(set.ctcHead(), nullptr);
    EXPECT_EQ(set.ctcHead()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(set.ctcHead()->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.has("AsrModels: [Beta] Loaded CTC head model from local directory"));

    // A head that cannot be opened is logged and the hub is asked instead (offline here: no head).
    writeText(folder / "CtcHead.mlmodelc" / "model.mil", "garbage");
    const AsrModels without = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m,
                                              ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_EQ(without.ctcHead(), nullptr);
    EXPECT_TRUE(log.has("AsrModels: CTC head model found but failed to load: " +
                        (folder / "CtcHead.mlmodelc").string()));
}

TEST_F(AsrModelsHubTest, V3NeverHasACtcHeadThroughTheHub) {
    const fs::path folder =
        writeModelFolder(models, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, true);
    OfflineHubMode offline;
    const AsrModels set = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                                          ParakeetEncoderPrecision::int8, std::nullopt, {}, options);
    EXPECT_EQ(set.ctcHead(), nullptr);
    EXPECT_NE(AsrModels::loadLocal(folder, AsrModelVersion::v3).ctcHead(), nullptr);
}

TEST_F(AsrModelsHubTest, PlatformGateComesBeforeTheHub) {
    AsrModels::setSystemMajorVersion(14);
    EXPECT_THROW(AsrModels::load(models / "parakeet-dador", std::nullopt, AsrModelVersion::dador,
                                 ParakeetEncoderPrecision::int8, std::nullopt, {}, options),
                 AsrModelsError);
    EXPECT_THROW(AsrModels::download(models / "davevi-2", false, AsrModelVersion::davevi2,
                                     ParakeetEncoderPrecision::int8, {}, options),
                 AsrModelsError);
    AsrModels::setSystemMajorVersion(std::nullopt);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(models));
}

} // namespace
