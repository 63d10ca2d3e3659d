// Every family's download entry point through the same faults a user meets: a transfer cut off in the
// middle of a bundle, a stop, offline mode, a model the hub lacks, two callers at once. One driver, a
// row per entry point.
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"
#include "DuzezorEduzu/TTS/Inflect/Assets/InflectResourceDownloader.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "platform/coreml/MLModel.h"

#include "ModelHubTestSupport.h"

#include <functional>
#include <set>
#include <thread>

namespace model_cache_conformance_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using model_hub_test::OfflineScope;
using model_hub_test::writeTinyModel;

// One entry point: which repository it fills, and how it is called.
struct Row {
    std::string name;
    Repo repo;
    std::optional<std::string> variant;
    // Files the entry needs beyond the catalogue's bundles (published as a small JSON vocabulary).
    ModelNames::NameSet extraFiles;
    // Whether the entry honours the call's retry clock (retries then go on at once).
    bool takesTiming = false;
    std::function<void(const fs::path &root, const ModelHub::CallOptions &)> call;
};

std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << row.name;
}

std::vector<Row> rows() {
    return {
        {"FsmnVad",
         Repo::fsmnVad,
         std::nullopt,
         {},
         true,
         [](const fs::path &, const ModelHub::CallOptions &options) {
             FsmnVadModels::downloadAndLoad({}, options);
         }},
        {"CampPlus",
         Repo::campPlus,
         std::nullopt,
         {},
         true,
         [](const fs::path &, const ModelHub::CallOptions &options) {
             CampPlusModels::downloadAndLoad({}, options);
         }},
        {"CanaryInt4",
         Repo::canary1bV2,
         "int4",
         {std::string(ModelNames::Canary::vocabularyFile)},
         true,
         [](const fs::path &, const ModelHub::CallOptions &options) {
             CanaryModels::downloadAndLoad(CanaryPrecision::int4, {}, options);
         }},
        {"Paraformer",
         Repo::paraformerLargeZh,
         std::nullopt,
         {std::string(ModelNames::ParaformerZh::vocabularyFile)},
         true,
         [](const fs::path &, const ModelHub::CallOptions &options) {
             ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, options);
         }},
        {"SenseVoice",
         Repo::senseVoiceSmall,
         "fp16",
         {"vocab.json"},
         true,
         [](const fs::path &, const ModelHub::CallOptions &options) {
             SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::fp16, {}, options);
         }},
        {"Supertonic3",
         Repo::supertonic3,
         std::nullopt,
         {},
         false,
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             Supertonic3ResourceDownloader::ensureModels(root, std::nullopt, {}, options.stop);
         }},
        {"InflectMicro",
         Repo::inflectMicro,
         std::nullopt,
         {},
         false,
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             InflectResourceDownloader::ensureModels(InflectVariant::micro, root, {}, options.stop);
         }},
        {"StyleTTS2",
         Repo::styletts2,
         std::nullopt,
         {},
         false,
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             StyleTTS2ResourceDownloader::ensureDefaultModels(root, {}, options.stop);
         }},
    };
}

// Every regular file below `folder`, relative to it.
std::set<std::string> filesBelow(const fs::path &folder) {
    std::set<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file())
            files.insert(fs::relative(it->path(), folder).string());
    return files;
}

class ModelCacheConformanceTest : public model_hub_test::HubTest, public testing::WithParamInterface<Row> {
protected:
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path / "data").c_str()};
    test_support::ScopedEnv cacheHome{"XDG_CACHE_HOME", (folder.path / "cache").c_str()};
    const Row &row = GetParam();
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    fs::path local = root / std::string(folderName(row.repo));
    ModelNames::NameSet names = publishedNames();

    void SetUp() override {
        fs::create_directories(root);
        for (const auto &name : names)
            publish(name);
    }

    ModelNames::NameSet publishedNames() const {
        auto all = ModelNames::getRequiredModelNames(row.repo, row.variant);
        all.insert(row.extraFiles.begin(), row.extraFiles.end());
        return all;
    }

    std::string hubPath(const std::string &name) const {
        const auto sub = subPath(row.repo);
        return sub ? std::string(*sub) + "/" + name : name;
    }

    fs::path hubFolder() const { return hub.root() / std::string(remotePath(row.repo)); }

    void publish(const std::string &name) {
        const fs::path at = hubFolder() / hubPath(name);
        if (name.ends_with(".mlmodelc"))
            writeTinyModel(at.parent_path(), at.filename().string());
        else
            model_hub_test::writeFile(at, R"({"0": "a", "1": "b"})");
    }

    // The bundle in the middle of the listing, and the URL path of its weights.
    std::string middleBundle() const {
        std::vector<std::string> bundles;
        for (const auto &name : names)
            if (name.ends_with(".mlmodelc"))
                bundles.push_back(name);
        return bundles.at(bundles.size() / 2);
    }
    std::string weightsPath(const std::string &bundle) const {
        return test_support::LocalHub::resolvePath(std::string(remotePath(row.repo)), "main",
                                                   hubPath(bundle) + "/weights/weight.bin");
    }

    ModelHub::CallOptions callOptions(std::stop_token stop = {}) const {
        ModelHub::CallOptions call = row.takesTiming ? options : ModelHub::CallOptions{};
        call.stop = stop;
        return call;
    }

    void call(std::stop_token stop = {}) { row.call(root, callOptions(stop)); }

    // What a caller does next: load every bundle from the folder.
    void expectLoads() const {
        for (const auto &name : names) {
            if (name.ends_with(".mlmodelc")) {
                EXPECT_NO_THROW(platform::coreml::MLModel::load(local / name)) << name;
            }
        }
    }
};

TEST_P(ModelCacheConformanceTest, ACutAndAFailedBundleAreRepairedByTheNextCall) {
    std::vector<test_support::LocalHub::Fault> faults{{.cutAfter = 8}};
    if (row.takesTiming)
        faults.push_back({.status = 500});
    faults.push_back({.status = 404});
    hub.script(weightsPath(middleBundle()), faults);
    EXPECT_ANY_THROW(call());

    const auto before = hub.requests().size();
    EXPECT_NO_THROW(call());
    EXPECT_GT(hub.requests().size(), before) << "the half-fetched bundle was taken as complete";
    expectLoads();
}

TEST_P(ModelCacheConformanceTest, AStopMidTransferIsACancellationAndLeavesNothingDegraded) {
    const std::string stalled = weightsPath(middleBundle());
    hub.script(stalled, {{.stallAfter = 8}});
    std::stop_source stop;
    std::exception_ptr failure;
    std::jthread caller([&] {
        try {
            call(stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    ASSERT_TRUE(hub.waitForRequests(stalled, 1));
    stop.request_stop();
    caller.join();
    hub.releaseHeld();
    ASSERT_TRUE(failure) << "a stopped call reported success";
    EXPECT_TRUE(RetryPolicy::isCancellation(failure)) << DownloadError::describe(failure);

    EXPECT_NO_THROW(call());
    expectLoads();
}

TEST_P(ModelCacheConformanceTest, OfflineWithABundleMissingKeepsEveryOtherFile) {
    call();
    const std::string missing = middleBundle();
    fs::remove_all(local / missing);
    const auto kept = filesBelow(local);
    {
        OfflineScope offline;
        EXPECT_ANY_THROW(call());
    }
    EXPECT_EQ(filesBelow(local), kept);
}

TEST_P(ModelCacheConformanceTest, AModelTheHubLacksCostsNoOtherCachedFile) {
    call();
    writeTinyModel(local, "AnotherVariant.mlmodelc");
    const std::string lacking = middleBundle();
    fs::remove_all(local / lacking);
    fs::remove_all(hubFolder() / hubPath(lacking));
    const auto kept = filesBelow(local);
    EXPECT_ANY_THROW(call());
    for (const auto &file : kept)
        EXPECT_TRUE(fs::exists(local / file)) << file << " was deleted";
}

TEST_P(ModelCacheConformanceTest, TwoCallersAtOnceLeaveAFolderThatLoads) {
#if !__has_include("DuzezorEduzu/Shared/Download/DestinationLock.h")
    GTEST_SKIP() << "two transfers of one destination are not yet kept apart";
#endif
    std::exception_ptr failures[2];
    {
        std::jthread first([&] {
            try {
                call();
            } catch (...) {
                failures[0] = std::current_exception();
            }
        });
        std::jthread second([&] {
            try {
                call();
            } catch (...) {
                failures[1] = std::current_exception();
            }
        });
    }
    EXPECT_FALSE(failures[0] && failures[1]) << DownloadError::describe(failures[0]);
    EXPECT_NO_THROW(call());
    expectLoads();
}

INSTANTIATE_TEST_SUITE_P(Families, ModelCacheConformanceTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

} // namespace model_cache_conformance_test
