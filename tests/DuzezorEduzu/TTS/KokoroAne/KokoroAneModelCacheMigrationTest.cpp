#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCacheMigrationCoordinator.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "KokoroAneTestHub.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "tests/support/OnExit.h"

#include <chrono>
#include <exception>
#include <future>
#include <stop_token>
#include <thread>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::KokoroHubFixture;
using Coordinator = KokoroAneModelCacheMigrationCoordinator;

class KokoroAneModelCacheMigrationTest : public testing::Test {
protected:
    kokoro_test::KokoroTestHub env;
    test_support::LogCapture log{"KokoroAneModelCacheMigration"};
    fs::path repo = env.models / "kokoro-82m-coreml" / "ANE";

    void SetUp() override {
        KokoroHubFixture::writeStageBundles(repo);
        writeFileReplacing(repo / "vocab.json", KokoroHubFixture::vocabJson());
    }
    void repair() { Coordinator::shared().repairIfNeeded(Repo::kokoroAne, env.models, repo, {}, {}); }
    // An outdated compile in place of the bundle, with a file of our own that a download never brings.
    void makeLegacy(const std::string &name, const fs::path &in) {
        fs::remove_all(in / name);
        const std::string stem = fs::path(name).stem().string();
        testsupport::kokorov3::writeStage(in, stem, {});
        writeFileReplacing(in / name / "ours.txt", "ours");
    }
    bool compatible(const std::string &name) const {
        return KokoroAneModelCompatibility::isCompatibleBundle(repo / name);
    }
    fs::path backup(const std::string &name) const { return Coordinator::backupPath(repo, name); }
};

TEST_F(KokoroAneModelCacheMigrationTest, CompatibleOrAbsentBundlesNeedNothing) {
    repair();
    fs::remove_all(env.models);
    fs::create_directories(repo);
    repair();
    EXPECT_EQ(env.requestCount(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KokoroAneModelCacheMigrationTest, TheMarkerIsAByteSearchAndAMissingProgramCountsAsLegacy) {
    makeLegacy("KokoroVocoder.mlmodelc", repo);
    fs::remove(repo / "KokoroAlbert.mlmodelc" / "model.mil");
    fs::create_directories(repo / "KokoroTail_v2.mlmodelc");
    writeFileReplacing(repo / "KokoroTail_v2.mlmodelc" / "model.mil", "x[FlexibleShapeInformation =y");
    fs::remove_all(repo / "KokoroNoise_v2.mlmodelc");
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(
                  repo, ModelNames::KokoroAne::requiredCoreMLModels()),
              (std::vector<std::string>{"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"}));
}

TEST_F(KokoroAneModelCacheMigrationTest, OneLegacyBundleIsReplacedAndItsBackupRemoved) {
    makeLegacy("KokoroProsody_v2.mlmodelc", repo);
    repair();
    EXPECT_TRUE(compatible("KokoroProsody_v2.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "KokoroProsody_v2.mlmodelc" / "ours.txt"));
    EXPECT_FALSE(fs::exists(backup("KokoroProsody_v2.mlmodelc")));
    EXPECT_TRUE(log.has("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                        "KokoroProsody_v2.mlmodelc"));
    EXPECT_TRUE(log.has("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_GT(env.resolveRequests("ANE/KokoroProsody_v2.mlmodelc/model.mil"), 0u);
    // A second run finds nothing left to do.
    const auto before = env.requestCount();
    repair();
    EXPECT_EQ(env.requestCount(), before);
}

TEST_F(KokoroAneModelCacheMigrationTest, AReplacementThatIsStillLegacyPutsTheOldBundleBack) {
    makeLegacy("KokoroNoise_v2.mlmodelc", repo);
    makeLegacy("KokoroAlbert.mlmodelc", repo);
    fs::remove_all(env.fixture.remote("ANE/KokoroNoise_v2.mlmodelc"));
    testsupport::kokorov3::writeStage(env.fixture.remote("ANE"), "KokoroNoise_v2", {});
    try {
        repair();
        ADD_FAILURE() << "repair passed";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::downloadFailed);
        EXPECT_EQ(error.text(),
                  "Replacement bundles still lack FlexibleShapeInformation: KokoroNoise_v2.mlmodelc");
    }
    for (const char *name : {"KokoroNoise_v2.mlmodelc", "KokoroAlbert.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(repo / name / "ours.txt")) << name;
        EXPECT_FALSE(fs::exists(backup(name))) << name;
    }
}

TEST_F(KokoroAneModelCacheMigrationTest, AFailedSecondMoveRestoresTheFirst) {
    makeLegacy("KokoroAlbert.mlmodelc", repo);
    makeLegacy("KokoroVocoder.mlmodelc", repo);
    // A plain file where the vocoder's backup would go: the move fails, and it is no backup folder.
    writeFileReplacing(backup("KokoroVocoder.mlmodelc"), "in the way");
    EXPECT_THROW(repair(), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(repo / "KokoroAlbert.mlmodelc" / "ours.txt"));
    EXPECT_FALSE(fs::exists(backup("KokoroAlbert.mlmodelc")));
    EXPECT_TRUE(fs::exists(repo / "KokoroVocoder.mlmodelc" / "ours.txt"));
    EXPECT_EQ(env.requestCount(), 0u);
}

TEST_F(KokoroAneModelCacheMigrationTest, LeftoverBackupsAreFinishedOrUndone) {
    // Beside a current bundle the backup is stale: it goes, the bundle stays.
    fs::create_directories(backup("KokoroAlbert.mlmodelc"));
    writeFileReplacing(repo / "KokoroAlbert.mlmodelc" / "ours.txt", "ours");
    // Beside a legacy or a missing bundle the backup comes back, and is then migrated again.
    makeLegacy("KokoroVocoder.mlmodelc", env.folder.path() / "old");
    fs::rename(env.folder.path() / "old" / "KokoroVocoder.mlmodelc", backup("KokoroVocoder.mlmodelc"));
    makeLegacy("KokoroVocoder.mlmodelc", repo);
    makeLegacy("KokoroTail_v2.mlmodelc", env.folder.path() / "old");
    fs::rename(env.folder.path() / "old" / "KokoroTail_v2.mlmodelc", backup("KokoroTail_v2.mlmodelc"));
    fs::remove_all(repo / "KokoroTail_v2.mlmodelc");

    repair();
    EXPECT_TRUE(fs::exists(repo / "KokoroAlbert.mlmodelc" / "ours.txt"));
    for (const char *name : {"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail_v2.mlmodelc"}) {
        EXPECT_FALSE(fs::exists(backup(name))) << name;
        EXPECT_TRUE(compatible(name)) << name;
    }
    EXPECT_TRUE(log.has("Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc"));
    EXPECT_TRUE(log.has("Recovered interrupted Kokoro ANE cache migration for KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(log.has("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                        "KokoroTail_v2.mlmodelc, KokoroVocoder.mlmodelc"));
}

// The replacement's program may land before the rest of it: a program alone is no finished migration.
TEST_F(KokoroAneModelCacheMigrationTest, AReplacementCutShortDoesNotCostTheBackup) {
    const std::string name = "KokoroAlbert.mlmodelc";
    makeLegacy(name, env.folder.path() / "old");
    fs::rename(env.folder.path() / "old" / name, backup(name));
    ASSERT_TRUE(fs::remove(repo / name / "coremldata.bin"));
    ASSERT_TRUE(compatible(name));

    repair();
    EXPECT_TRUE(log.has("Recovered interrupted Kokoro ANE cache migration for " + name));
    EXPECT_FALSE(fs::exists(backup(name)));
    EXPECT_TRUE(compatible(name));
    EXPECT_TRUE(fs::exists(repo / name / "coremldata.bin"));
}

TEST_F(KokoroAneModelCacheMigrationTest, RollbackRestoresEveryMovedBundle) {
    for (const char *name : {"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"}) {
        makeLegacy(name, repo);
        fs::rename(repo / name, backup(name));
        KokoroHubFixture::writeTinyBundle(repo, fs::path(name).stem().string());
    }
    Coordinator::shared().rollback({"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"}, repo);
    for (const char *name : {"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"}) {
        EXPECT_TRUE(fs::exists(repo / name / "ours.txt")) << name;
        EXPECT_FALSE(fs::exists(backup(name))) << name;
    }
}

TEST_F(KokoroAneModelCacheMigrationTest, OverlappingRepairsOfOneFolderRunOneAfterTheOther) {
    makeLegacy("KokoroAlbert.mlmodelc", repo);
    // The first repair's download is slowed (over a second) so that the second one arrives while it
    // waits, however slowly a loaded machine starts the second thread.
    const std::string slowPath = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main",
                                                                     "ANE/KokoroAlbert.mlmodelc/model.mil");
    test_support::LocalHub::Fault slow;
    slow.trickleBytes = 32;
    slow.trickleDelay = std::chrono::milliseconds(20);
    env.hub.script(slowPath, {slow});

    std::exception_ptr firstError, secondError;
    std::thread first([&] {
        try {
            repair();
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    ASSERT_TRUE(env.hub.waitForRequests(slowPath, 1));
    std::thread second([&] {
        try {
            repair();
        } catch (...) {
            secondError = std::current_exception();
        }
    });
    first.join();
    second.join();
    EXPECT_FALSE(firstError);
    EXPECT_FALSE(secondError);
    EXPECT_EQ(env.hub.requestsFor(slowPath).size(), 1u);
    EXPECT_TRUE(compatible("KokoroAlbert.mlmodelc"));
    EXPECT_FALSE(fs::exists(backup("KokoroAlbert.mlmodelc")));
}

// English, Spanish and French share one folder: a caller waiting for another's repair is still the
// caller's own call, and a stop ends it at once with the cancellation, not when the other download ends.
TEST_F(KokoroAneModelCacheMigrationTest, AStoppedCallerWaitingForAnotherRepairEndsAtOnce) {
    makeLegacy("KokoroAlbert.mlmodelc", repo);
    const std::string heldPath = test_support::LocalHub::resolvePath(KokoroHubFixture::repo, "main",
                                                                     "ANE/KokoroAlbert.mlmodelc/model.mil");
    env.hub.script(heldPath, {test_support::LocalHub::Fault{.silent = true}});

    auto first = std::async(std::launch::async, [&] {
        try {
            repair();
        } catch (...) {
        }
    });
    ASSERT_TRUE(env.hub.waitForRequests(heldPath, 1));
    std::stop_source stop;
    ModelHub::CallOptions options;
    options.stop = stop.get_token();
    auto second = std::async(std::launch::async, [&] {
        Coordinator::shared().repairIfNeeded(Repo::kokoroAne, env.models, repo, {}, options);
    });
    // Declared after both calls, so that a failed check lets them end before they are waited for.
    test_support::OnExit release{[&] { env.hub.releaseHeld(); }};
    stop.request_stop();
    // Bounded only so that a waiter that never ends fails the test instead of hanging it.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(second.get(), CancellationError);
    EXPECT_EQ(env.hub.heldCount(), 1u) << "the first repair's download is still held";
    env.hub.releaseHeld();
    first.get();
}

} // namespace
} // namespace DuzezorEduzu
