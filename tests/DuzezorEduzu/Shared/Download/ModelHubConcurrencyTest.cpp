#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModel.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalHub.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using model_hub_test::readFile;
using model_hub_test::writeTinyModel;
using test_support::LocalHub;

const std::string raceHub = "VoxtaneInference/silero-vad-coreml";
const std::string raceModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string raceWeight = raceModel + "/weights/weight.bin";
// Set for the copy of this program that races the test's own download.
const char *const childModelsVariable = "HUB_RACE_CHILD_MODELS";

ModelHub::LoadedModels loadRaceModel(const fs::path &models, const ModelHub::CallOptions &options = {}) {
    return ModelHub::loadModels(Repo::vad, {raceModel}, models, platform::coreml::MLComputeUnits::cpuOnly,
                                std::nullopt, DownloadConfig{30, 1 << 20, 120, 4}, {}, options);
}

class ModelHubConcurrencyTest : public model_hub_test::HubTest {
protected:
    std::size_t publishedFiles = 0;

    ModelHubConcurrencyTest() {
        const fs::path bundle = writeTinyModel(hub.root() / raceHub, raceModel);
        for (const auto &entry : fs::recursive_directory_iterator(bundle))
            publishedFiles += entry.is_regular_file();
    }
    std::size_t transfers() const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            count += request.path.find("/resolve/") != std::string::npos;
        return count;
    }
    // The weight arrives slowly, so that a second caller surely comes while it is on its way.
    void trickleTheWeight() {
        LocalHub::Fault slow;
        slow.trickleBytes = 8;
        slow.trickleDelay = std::chrono::milliseconds(5);
        hub.script(LocalHub::resolvePath(raceHub, "main", raceWeight), {slow});
    }
};

TEST_F(ModelHubConcurrencyTest, TwoThreadsRacingFirstLoadsBothSucceedWithOneTransferPerFile) {
    for (int round = 0; round < 30; ++round) {
        const fs::path models = folder.path / ("Models-" + std::to_string(round));
        const std::size_t before = transfers();
        auto first = std::async(std::launch::async, [&] { return loadRaceModel(models, options); });
        auto second = std::async(std::launch::async, [&] { return loadRaceModel(models, options); });
        EXPECT_EQ(first.get().size(), 1u) << "round " << round;
        EXPECT_EQ(second.get().size(), 1u) << "round " << round;
        EXPECT_EQ(transfers() - before, publishedFiles) << "round " << round;
        EXPECT_NO_THROW(platform::coreml::MLModel::load(models / "silero-vad" / raceModel));
    }
}

TEST_F(ModelHubConcurrencyTest, ASecondCallerWaitsForTheTransferAndKeepsItsFile) {
    trickleTheWeight();
    const fs::path models = folder.path / "Models";
    auto first = std::async(std::launch::async, [&] { return loadRaceModel(models, options); });
    ASSERT_TRUE(hub.waitForRequests(LocalHub::resolvePath(raceHub, "main", raceWeight), 1));
    EXPECT_EQ(loadRaceModel(models, options).size(), 1u);
    EXPECT_EQ(first.get().size(), 1u);
    EXPECT_EQ(transfers(), publishedFiles);
    EXPECT_EQ(readFile(models / "silero-vad" / raceWeight), readFile(hub.root() / raceHub / raceWeight));
    EXPECT_FALSE(fs::exists(DestinationLock::lockFile(models / "silero-vad" / raceWeight)));
    EXPECT_FALSE(fs::exists(DestinationLock::lockFile(models / "silero-vad")));
}

TEST_F(ModelHubConcurrencyTest, TwoProcessesRacingOneDestination) {
    trickleTheWeight();
    const fs::path models = folder.path / "Models";
    test_support::ChildProcess::Options childOptions;
    childOptions.env = {{childModelsVariable, models.string()}, {"REGISTRY_URL", hub.baseURL()}};
    childOptions.captureOutput = true;
    test_support::ChildProcess child(
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ModelHubRaceChild.*"}, childOptions);
    ASSERT_TRUE(child.started()) << child.failure();
    ASSERT_TRUE(
        hub.waitForRequests(LocalHub::resolvePath(raceHub, "main", raceWeight), 1, std::chrono::seconds(60)));

    EXPECT_EQ(loadRaceModel(models, options).size(), 1u);
    bool childPassed = false;
    while (auto line = child.readLine(std::chrono::seconds(60)))
        childPassed = childPassed || line->find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(childPassed);
    EXPECT_EQ(transfers(), publishedFiles);
    EXPECT_NO_THROW(platform::coreml::MLModel::load(models / "silero-vad" / raceModel));
}

TEST_F(ModelHubConcurrencyTest, AWaitingCallerStopsOnRequestWithoutARequest) {
    const fs::path models = folder.path / "Models";
    const DestinationLock held(models / "silero-vad", {});
    std::stop_source stop;
    ModelHub::CallOptions stoppable = options;
    stoppable.stop = stop.get_token();
    auto waiting = std::async(std::launch::async, [&] { return loadRaceModel(models, stoppable); });
    stop.request_stop();
    EXPECT_THROW(waiting.get(), CancellationError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST(ModelCacheMarkerTest, WritersOfOneFolderDoNotDisturbEachOther) {
    download_test::TestFolder folder;
    std::vector<std::jthread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                try {
                    ModelCache::writeRevisionMarker(folder.path, "0123abc");
                } catch (...) {
                    ++failures;
                }
            }
        });
    writers.clear();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(readFile(folder.path / ".duzezoreduzu-revision"), "0123abc\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

// The other side of TwoProcessesRacingOneDestination; does nothing in an ordinary run.
TEST(ModelHubRaceChild, LoadsTheModelsItIsGiven) {
    const char *models = std::getenv(childModelsVariable);
    if (!models)
        GTEST_SKIP() << "runs only as the racing process";
    EXPECT_EQ(loadRaceModel(models).size(), 1u);
}

} // namespace
