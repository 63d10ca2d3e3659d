#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/PredictionHook.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <typeinfo>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using model_hub_test::LogCapture;
using model_hub_test::OfflineScope;
using model_hub_test::readFile;
using model_hub_test::writeTinyModel;
using test_support::LocalHub;

const std::string sileroHub = "VoxtaneInference/silero-vad-coreml";
const std::string sileroModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

void truncateWeights(const fs::path &bundle) {
    fs::resize_file(bundle / "weights" / "weight.bin", 70);
}

class ModelHubLoadTest : public model_hub_test::HubTest {
protected:
    fs::path models = folder.path / "Models";
    fs::path repo = models / "silero-vad";
    DownloadConfig config{30, 1 << 20, 120, 4};
    std::mutex progressMutex;
    std::vector<DownloadProgress> progress;

    DownloadProgressHandler handler() {
        return [this](const DownloadProgress &report) {
            std::lock_guard lock(progressMutex);
            progress.push_back(report);
        };
    }
    ModelHub::LoadedModels load(const std::vector<std::string> &names = {sileroModel}) {
        return ModelHub::loadModels(Repo::vad, names, models, platform::coreml::MLComputeUnits::cpuOnly,
                                    std::nullopt, config, handler(), options);
    }
    fs::path hubModel(bool corrupt = false) {
        auto bundle = writeTinyModel(hub.root() / sileroHub, sileroModel);
        if (corrupt)
            truncateWeights(bundle);
        return bundle;
    }
};

TEST_F(ModelHubLoadTest, LocalModelsLoadWithOneConfigurationAndReportProgress) {
    writeTinyModel(repo, sileroModel);
    writeTinyModel(repo, "Extra.mlmodelc");
    LogCapture log;
    auto loaded = load({sileroModel, "Extra.mlmodelc"});
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.at("Extra.mlmodelc")->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(loaded.at(sileroModel)->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(progress, (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                       {0.5, DownloadPhase::compiling(sileroModel)},
                                                       {0.75, DownloadPhase::compiling("Extra.mlmodelc")},
                                                       {1.0, DownloadPhase::compiling("")}}));
    EXPECT_TRUE(log.has("Found silero-vad locally, no download needed"));
    EXPECT_EQ(log.startingWith("Compiled model Extra.mlmodelc in ").size(), 1u);
    EXPECT_NE(log.startingWith("Compiled model Extra.mlmodelc in ")[0].find(" ms :: "), std::string::npos);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadTest, MissingModelsAreDownloadedFirst) {
    hubModel();
    LogCapture log;
    auto loaded = load();
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(log.has("Models not found in cache at " + repo.string()));
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelHubLoadTest, CorruptWeightIsPurgedAndFetchedOnce) {
    const auto good = hubModel();
    truncateWeights(writeTinyModel(repo, sileroModel));
    writeTinyModel(repo, "Unrelated.mlmodelc"); // another variant's model in the shared folder
    model_hub_test::writeFile(repo / "notes.txt", "mine");
    LogCapture log;
    auto loaded = load();
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(readFile(repo / sileroModel / "weights" / "weight.bin"),
              readFile(good / "weights" / "weight.bin"));
    EXPECT_EQ(log.startingWith("First load failed: ").size(), 1u);
    EXPECT_TRUE(log.has("Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(log.has("Replaced corrupted cache at " + (repo / sileroModel).string()));
    // Only the model that failed went.
    EXPECT_TRUE(fs::exists(repo / "Unrelated.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(readFile(repo / "notes.txt"), "mine");
}

TEST_F(ModelHubLoadTest, AModelTheHubLacksCostsNoCachedFile) {
    hubModel();
    writeTinyModel(repo, sileroModel);
    writeTinyModel(repo, "Streaming.mlmodelc");
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::function<void()> script;
    } cases[] = {
        {"not listed", {sileroModel, "Offline.mlmodelc"}, [] {}},
        {"file answers 404",
         {sileroModel, "Gone.mlmodelc"},
         [&] {
             writeTinyModel(hub.root() / sileroHub, "Gone.mlmodelc");
             LocalHub::Fault missing;
             missing.status = 404;
             hub.script(LocalHub::resolvePath(sileroHub, "main", "Gone.mlmodelc/model.mil"), {missing}, true);
         }},
    };
    for (const auto &c : cases) {
        c.script();
        LogCapture log;
        EXPECT_THROW(load(c.names), DownloadError) << c.what;
        EXPECT_EQ(log.startingWith("Load failed because the hub does not have a required file; preserving "
                                   "model cache. ")
                      .size(),
                  1u)
            << c.what;
        EXPECT_TRUE(log.startingWith("Deleting cache").empty()) << c.what;
        EXPECT_TRUE(fs::exists(repo / sileroModel / "weights" / "weight.bin")) << c.what;
        EXPECT_TRUE(fs::exists(repo / "Streaming.mlmodelc" / "weights" / "weight.bin")) << c.what;
    }
}

TEST_F(ModelHubLoadTest, SecondFailureLogsTheSizeDiagnosis) {
    hubModel(true);
    truncateWeights(writeTinyModel(repo, sileroModel));
    LogCapture log;
    EXPECT_THROW(load(), platform::coreml::MLModelError);
    const auto verdict = log.startingWith("Load still failing but all ");
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_NE(
        verdict[0].find(" required silero-vad files match their published HuggingFace sizes \u2014 the "
                        "download is intact and re-downloading cannot fix this. The model likely cannot run "
                        "on this hardware/OS; try a different precision or variant."),
        std::string::npos);
    EXPECT_EQ(log.startingWith("Replaced corrupted cache").size(), 1u); // exactly one refetch
}

TEST_F(ModelHubLoadTest, SizeDiagnosisNamesTruncatedFiles) {
    const auto good = hubModel();
    const auto fullSize = fs::file_size(good / "weights" / "weight.bin");
    truncateWeights(writeTinyModel(repo, sileroModel));
    LogCapture log;
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, models, {sileroModel}, options);
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{
            "Load still failing and 1 silero-vad file(s) are smaller than their published HuggingFace size "
            "\u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: " +
            sileroModel + "/weights/weight.bin (70/" + std::to_string(fullSize) + " bytes)"}));

    // A copy longer than published is damaged too, named with every other file of another size.
    const auto fullMeta = fs::file_size(good / "metadata.json");
    fs::resize_file(repo / sileroModel / "weights" / "weight.bin", fullSize + 5000);
    fs::resize_file(repo / sileroModel / "metadata.json", fullMeta - 1);
    LogCapture longer;
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, models, {sileroModel}, options);
    EXPECT_EQ(longer.lines(),
              (std::vector<std::string>{
                  "Load still failing and 2 silero-vad file(s) differ from their published HuggingFace size "
                  "\u2014 the cache is damaged; clear it (ModelHub.clearCache) and re-download: " +
                  sileroModel + "/metadata.json (" + std::to_string(fullMeta - 1) + "/" +
                  std::to_string(fullMeta) + " bytes), " + sileroModel + "/weights/weight.bin (" +
                  std::to_string(fullSize + 5000) + "/" + std::to_string(fullSize) + " bytes)"}));

    // A listing that fails is a warning, not an error of the caller.
    LocalHub::Fault down;
    down.status = 503;
    hub.script(LocalHub::treePath(sileroHub, "main"), {down});
    LogCapture second;
    ModelHub::logLoadFailureSizeDiagnosis(Repo::vad, models, {sileroModel}, options);
    ASSERT_EQ(second.lines().size(), 1u);
    EXPECT_EQ(second.lines()[0].rfind("Load-failure size diagnosis unavailable: Hugging Face rate limit", 0),
              0u);
}

TEST_F(ModelHubLoadTest, UnsupportedModelKeepsTheCache) {
    hubModel();
    writeTinyModel(repo, sileroModel, true);
    const std::string program = readFile(repo / sileroModel / "model.mil");
    LogCapture log;
    EXPECT_THROW(load(), platform::coreml::MLUnsupportedModelError);
    EXPECT_EQ(readFile(repo / sileroModel / "model.mil"), program);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.startingWith("Deleting cache").empty());
}

TEST_F(ModelHubLoadTest, OfflineModeNeverPurgesNorDownloads) {
    hubModel();
    truncateWeights(writeTinyModel(repo, sileroModel));
    OfflineScope offline;
    LogCapture log;
    // The cached model is named unusable, with the reader's error, and the hub as out of reach.
    try {
        load();
        FAIL() << "a damaged model loaded offline";
    } catch (const CachedCopyError &error) {
        EXPECT_THROW(std::rethrow_exception(error.first()), platform::coreml::MLModelError);
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("The cached silero-vad model " + sileroModel + " (" +
                                 (repo / sileroModel).string() + ") cannot be used (",
                             0),
                  0u)
            << text;
        EXPECT_TRUE(text.ends_with(") and the hub cannot be reached (offline mode)")) << text;
    }
    EXPECT_TRUE(fs::exists(repo / sileroModel / "weights" / "weight.bin"));
    EXPECT_EQ(log.startingWith("Offline mode: load failed and re-download blocked. ").size(), 1u);
    EXPECT_TRUE(log.startingWith("Deleting cache").empty());

    fs::remove_all(repo);
    try {
        load({sileroModel, "Extra.mlmodelc"});
        FAIL();
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.kind(), DownloadError::Case::modelMissing);
        EXPECT_EQ(error.missing(), (std::vector<std::string>{"Extra.mlmodelc", sileroModel}));
    }
    EXPECT_TRUE(log.has("Offline mode: required models missing at " + repo.string() +
                        ": [\"Extra.mlmodelc\", \"" + sileroModel + "\"]"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubLoadTest, LoadWithRecoveryPolicy) {
    hubModel();
    writeTinyModel(repo, sileroModel);
    const ModelHub::NameSet required{sileroModel};
    const auto run = [&](std::function<int()> loader, const ModelHub::NameSet &files) {
        return ModelHub::loadWithRecovery<int>(Repo::vad, models, files, std::nullopt, config, {}, loader,
                                               options);
    };

    { // Nothing required: no download, one load.
        LogCapture log;
        int calls = 0;
        EXPECT_EQ(run([&] { return ++calls; }, {}), 1);
        EXPECT_TRUE(log.has("Found silero-vad locally, no download needed"));
    }
    struct Case {
        const char *what;
        std::exception_ptr failure;
        std::string logPrefix;
    } kept[] = {
        {"cancelled", std::make_exception_ptr(CancellationError()),
         "Load cancelled; preserving model cache. "},
        {"transient",
         std::make_exception_ptr(platform::net::URLError(platform::net::URLError::Code::timedOut)),
         "Load failed with transient network error; preserving model cache for resume. "},
    };
    const auto describe = [](const std::exception_ptr &error) -> std::string {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return std::string(typeid(e).name()) + ": " + e.what();
        }
    };
    for (const auto &c : kept) {
        LogCapture log;
        int calls = 0;
        std::exception_ptr thrown;
        try {
            run(
                [&]() -> int {
                    ++calls;
                    std::rethrow_exception(c.failure);
                },
                required);
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_TRUE(thrown) << c.what;
        EXPECT_EQ(describe(thrown), describe(c.failure)) << c.what; // passed on unchanged
        EXPECT_EQ(calls, 1) << c.what;
        EXPECT_EQ(log.startingWith(c.logPrefix).size(), 1u) << c.what;
        EXPECT_TRUE(fs::exists(repo / sileroModel / "coremldata.bin")) << c.what;
    }
    EXPECT_TRUE(hub.requests().empty());

    { // Any other failure: one purge, one download, one more load.
        LogCapture log;
        int calls = 0;
        EXPECT_EQ(run(
                      [&] {
                          if (++calls == 1)
                              throw std::runtime_error("bad model");
                          return 7;
                      },
                      required),
                  7);
        EXPECT_EQ(calls, 2);
        EXPECT_TRUE(log.has("First load failed: bad model"));
        EXPECT_EQ(log.startingWith("Models missing or incomplete in cache at " + repo.string() + ": [\"" +
                                   sileroModel + "\"]")
                      .size(),
                  1u);
        EXPECT_FALSE(hub.requests().empty());
    }
    { // Both attempts fail: the diagnosis, then the second error.
        LogCapture log;
        int calls = 0;
        try {
            run([&]() -> int { throw std::runtime_error("failure " + std::to_string(++calls)); }, required);
            FAIL();
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "failure 2");
        }
        EXPECT_EQ(log.startingWith("Load still failing but all ").size(), 1u);
    }
    // A loader that keeps its models itself.
    bool loaded = false;
    ModelHub::loadWithRecovery<void>(
        Repo::vad, models, required, std::nullopt, config, {}, [&] { loaded = true; }, options);
    EXPECT_TRUE(loaded);
}

TEST_F(ModelHubLoadTest, ADamagedSettingsFileBesideTheModelsIsFetchedAgain) {
    hubModel();
    const std::string settings = R"({"chunkMs": 256})";
    hub.addFile(sileroHub, "metadata.json", settings);
    writeTinyModel(repo, sileroModel);
    model_hub_test::writeFile(repo / "metadata.json", settings.substr(0, 9)); // cut short
    int calls = 0;
    const auto loader = [&] {
        ++calls;
        if (readFile(repo / "metadata.json") != settings)
            throw std::runtime_error("metadata.json: unexpected end of input");
        return 1;
    };
    EXPECT_EQ(ModelHub::loadWithRecovery<int>(Repo::vad, models, {sileroModel}, std::nullopt, config, {},
                                              loader, options),
              1);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(readFile(repo / "metadata.json"), settings);
}

// A working cached model whose load fails once for a reason of its own (a hook fails the first load of
// a model folder, or the loader's first call), through both loads.
TEST_F(ModelHubLoadTest, ARecoveryReplacesOnlyWhatTheHubPublishesAndKeepsItWhenTheFetchFails) {
    hubModel();
    hub.addFile(sileroHub, "config.json", R"({"chunkMs": 256})");
    struct Case {
        const char *what;
        std::function<void()> load;
    } cases[] = {
        {"loadModels", [&] { load(); }},
        {"loadWithRecovery",
         [&] {
             ModelHub::loadWithRecovery<void>(
                 Repo::vad, models, {sileroModel}, std::nullopt, config, {},
                 [&] { platform::coreml::MLModel::load(repo / sileroModel, {}); }, options);
         }},
    };
    for (const auto &c : cases) {
        fs::remove_all(repo);
        writeTinyModel(repo, sileroModel);
        model_hub_test::writeFile(repo / "config.json", R"({"chunkMs": 256})");
        model_hub_test::writeFile(repo / "notes.txt", "mine");                 // the hub has no such file
        writeTinyModel(repo, "HandInstalled.mlmodelc");                       // nor this one
        const std::string weights = readFile(repo / sileroModel / "weights" / "weight.bin");
        bool failedOnce = false;
        platform::coreml::setLoadHookForTesting([&](const fs::path &url) {
            if (url.filename() == sileroModel && !std::exchange(failedOnce, true))
                throw std::runtime_error("the model's first load fails");
        });
        const auto unhook = [] { platform::coreml::setLoadHookForTesting({}); };

        { // The hub answers 503: nothing is lost, and the next start needs no network.
            LocalHub::Fault busy;
            busy.status = 503;
            hub.script(LocalHub::treePath(sileroHub, "main"), {busy}, true);
            LogCapture log;
            EXPECT_THROW(c.load(), DownloadError) << c.what;
            EXPECT_EQ(readFile(repo / sileroModel / "weights" / "weight.bin"), weights) << c.what;
            EXPECT_EQ(readFile(repo / "config.json"), R"({"chunkMs": 256})") << c.what;
            EXPECT_EQ(readFile(repo / "notes.txt"), "mine") << c.what;
            EXPECT_TRUE(log.startingWith("Replaced corrupted cache").empty()) << c.what;
            hub.script(LocalHub::treePath(sileroHub, "main"), {});
            const auto asked = hub.requests().size();
            OfflineScope offline;
            EXPECT_NO_THROW(c.load()) << c.what;
            EXPECT_EQ(hub.requests().size(), asked) << c.what;
        }
        { // The hub answers: what it publishes is fetched again; the user's files stay, unnamed.
            failedOnce = false;
            LogCapture log;
            EXPECT_NO_THROW(c.load()) << c.what;
            EXPECT_TRUE(log.has("Replaced corrupted cache at " + (repo / sileroModel).string())) << c.what;
            EXPECT_EQ(readFile(repo / "notes.txt"), "mine") << c.what;
            EXPECT_TRUE(fs::exists(repo / "HandInstalled.mlmodelc" / "coremldata.bin")) << c.what;
            for (const auto &line : log.lines())
                EXPECT_EQ(line.find("notes.txt"), std::string::npos) << c.what << ": " << line;
            for (const auto &entry : fs::directory_iterator(repo))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".silero")) << c.what;
        }
        unhook();
    }
}

TEST_F(ModelHubLoadTest, FetchesOfSingleFiles) {
    hub.addFile(sileroHub, "config.json", "{\"a\":1}");
    download_test::EnvVar t1("HF_TOKEN", std::nullopt), t2("HUGGING_FACE_HUB_TOKEN", std::nullopt),
        t3("HUGGINGFACEHUB_API_TOKEN", std::nullopt);
    const std::string url = hub.baseURL() + LocalHub::resolvePath(sileroHub, "main", "config.json");
    const auto json = HubFileCheck::ofBytes([](std::string_view bytes) {
        if (!bytes.starts_with("{"))
            throw std::runtime_error("not an object");
    });
    const auto body = ModelHub::fetchFile(url, "config", 4, 1.0, json, options);
    EXPECT_EQ(std::string(body.begin(), body.end()), "{\"a\":1}");
    // A body the file's reader refuses is no fetched file.
    hub.addFile(sileroHub, "list.json", "[1]");
    const std::string listURL = hub.baseURL() + LocalHub::resolvePath(sileroHub, "main", "list.json");
    try {
        ModelHub::fetchFile(listURL, "list", 4, 1.0, json, options);
        FAIL();
    } catch (const UnusableBody &error) {
        EXPECT_EQ(error.reason(), "not an object");
    }

    auto [missingBody, response] = ModelHub::fetchWithAuth(
        hub.baseURL() + LocalHub::resolvePath(sileroHub, "main", "nope.json"), options);
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_FALSE(missingBody.empty());
    for (const auto &request : hub.requests())
        EXPECT_FALSE(request.authorization);
    EXPECT_EQ(&ModelHub::session(), &HFClient::session());
}

TEST_F(ModelHubLoadTest, ClearingCaches) {
    writeTinyModel(repo, sileroModel);
    writeTinyModel(models / "other", "Keep.mlmodelc");
    ModelHub::clearCache(Repo::vad, models);
    EXPECT_FALSE(fs::exists(repo));
    EXPECT_TRUE(fs::exists(models / "other" / "Keep.mlmodelc"));
    ModelHub::clearCache(Repo::vad, models); // nothing there: still fine
    // A repository folder the user moved to another disk: the files there go, the link stays, and the
    // next download lands on that disk again.
    const fs::path disk = folder.path / "disk";
    writeTinyModel(disk / "silero-vad", sileroModel);
    fs::create_directory_symlink(disk / "silero-vad", repo);
    ModelHub::clearCache(Repo::vad, models);
    EXPECT_TRUE(fs::is_symlink(repo));
    EXPECT_TRUE(fs::is_empty(disk / "silero-vad"));

    download_test::EnvVar home("HOME", (folder.path / "home").string());
    download_test::EnvVar data("XDG_DATA_HOME", (folder.path / "data").string());
    model_hub_test::writeFile(disk / "linked" / "l.bin", "l");
    fs::create_directories(folder.path / "data" / "DuzezorEduzu" / "Models");
    fs::create_directory_symlink(disk / "linked",
                                 folder.path / "data" / "DuzezorEduzu" / "Models" / "linked");
    model_hub_test::writeFile(folder.path / "data" / "DuzezorEduzu" / "Models" / "x" / "a.bin", "a");
    model_hub_test::writeFile(folder.path / "home" / ".cache" / "duzezoreduzu" / "b.bin", "b");
    model_hub_test::writeFile(folder.path / "home" / ".cache" / "other" / "c.bin", "c");
    LogCapture log;
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(folder.path / "data" / "DuzezorEduzu" / "Models" / "x"));
    EXPECT_TRUE(fs::is_empty(disk / "linked")) << "a cache on another disk is freed too";
    EXPECT_TRUE(fs::is_symlink(folder.path / "data" / "DuzezorEduzu" / "Models" / "linked"));
    fs::remove(folder.path / "data" / "DuzezorEduzu" / "Models" / "linked");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(folder.path / "data" / "DuzezorEduzu" / "Models"));
    EXPECT_TRUE(fs::exists(folder.path / "data" / "DuzezorEduzu"));
    EXPECT_FALSE(fs::exists(folder.path / "home" / ".cache" / "duzezoreduzu"));
    EXPECT_TRUE(fs::exists(folder.path / "home" / ".cache" / "other" / "c.bin"));
    ModelHub::clearAllCaches();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"All model caches cleared", "All model caches cleared",
                                                     "All model caches cleared"}));
}

} // namespace
