#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "platform/coreml/MLModelError.h"

#include "ModelHubTestSupport.h"

#include <stop_token>

namespace model_folder_download_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using model_hub_test::writeTinyModel;

// The FSMN-VAD repository stands for any family: two bundles at the repository root.
class ModelFolderDownloadTest : public model_hub_test::HubTest {
protected:
    fs::path root = folder.path / "models";
    ModelFolderRequest request{Repo::fsmnVad, root};
    fs::path local = root / std::string(folderName(Repo::fsmnVad));

    void SetUp() override {
        request.requiredFiles = ModelNames::FsmnVad::requiredModels();
        request.what = "test models";
        for (const auto &name : request.requiredFiles)
            writeTinyModel(hub.root() / std::string(remotePath(Repo::fsmnVad)), name);
    }
};

TEST_F(ModelFolderDownloadTest, ForceReplacesTheRequestsFilesAndKeepsEveryOtherVariant) {
    ModelFolderDownload::ensure(request, false, {}, options);
    writeTinyModel(local, "OtherVariant.mlmodelc");
    const auto before = hub.requests().size();
    ModelFolderDownload::ensure(request, false, {}, options);
    EXPECT_EQ(hub.requests().size(), before) << "a complete set needs no request";

    ModelFolderDownload::ensure(request, true, {}, options);
    EXPECT_GT(hub.requests().size(), before);
    EXPECT_TRUE(ModelCompleteness::isComplete(local, request.requiredFiles));
    EXPECT_TRUE(ModelCompleteness::isCompleteBundle(local / "OtherVariant.mlmodelc"));
}

TEST_F(ModelFolderDownloadTest, AFailedLoadFetchesTheFilesOnceMoreUnlessItWasAStopOrAnUnsupportedModel) {
    const struct {
        const char *what;
        std::exception_ptr firstFailure;
        int expectedLoads;
        bool expectCancellation;
    } cases[] = {
        {"a damaged file", std::make_exception_ptr(std::runtime_error("bad weights")), 2, false},
        {"a stop", std::make_exception_ptr(CancellationError()), 1, true},
        {"an unsupported model",
         std::make_exception_ptr(platform::coreml::MLUnsupportedModelError("no_such_operation")), 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int loads = 0;
        const auto load = [&](const fs::path &at) {
            if (++loads == 1)
                std::rethrow_exception(c.firstFailure);
            return ModelCompleteness::isComplete(at, request.requiredFiles);
        };
        try {
            EXPECT_TRUE(ModelFolderDownload::ensureAndLoad<bool>(request, {}, load, options));
            EXPECT_EQ(c.expectedLoads, 2);
        } catch (const CancellationError &) {
            EXPECT_TRUE(c.expectCancellation);
        } catch (const std::exception &) {
            EXPECT_FALSE(c.expectCancellation);
            EXPECT_EQ(c.expectedLoads, 1);
        }
        EXPECT_EQ(loads, c.expectedLoads);
        EXPECT_TRUE(ModelCompleteness::isComplete(local, request.requiredFiles)) << "the cache was lost";
    }
}

TEST_F(ModelFolderDownloadTest, OfflineAnIncompleteSetIsReportedAndForceDeletesNothing) {
    ModelFolderDownload::ensure(request, false, {}, options);
    const auto bundle = *request.requiredFiles.begin();
    fs::remove(local / bundle / "model.mil");
    model_hub_test::OfflineScope offline;
    EXPECT_THROW(ModelFolderDownload::ensure(request, false, {}, options), DownloadError);
    EXPECT_THROW(ModelFolderDownload::ensure(request, true, {}, options), DownloadError);
    EXPECT_TRUE(fs::exists(local / bundle / "coremldata.bin"));
}

// `force` replaces what it fetched, and only once it has it: a hub that has nothing to give, or a stop,
// leaves every file as it was.
TEST_F(ModelFolderDownloadTest, AForcedDownloadThatFetchesNothingKeepsTheFiles) {
    ModelFolderDownload::ensure(request, false, {}, options);
    const fs::path published = hub.root() / std::string(remotePath(Repo::fsmnVad));
    fs::rename(published, hub.root() / "elsewhere");
    EXPECT_ANY_THROW(ModelFolderDownload::ensure(request, true, {}, options));
    EXPECT_TRUE(ModelCompleteness::isComplete(local, request.requiredFiles));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ModelFolderDownload::ensure(request, true, {}, {stop.get_token(), options.timing}),
                 CancellationError);
    EXPECT_TRUE(ModelCompleteness::isComplete(local, request.requiredFiles));
    for (const auto &entry : fs::directory_iterator(local))
        EXPECT_EQ(entry.path().filename().string().find(".unusable"), std::string::npos) << entry.path();
}

// Offline, a load that fails keeps the files and says the cached copy is unusable and the hub out of reach.
TEST_F(ModelFolderDownloadTest, OfflineAFailedLoadNamesBothReasonsAndKeepsTheFiles) {
    ModelFolderDownload::ensure(request, false, {}, options);
    model_hub_test::OfflineScope offline;
    try {
        ModelFolderDownload::ensureAndLoad<bool>(
            request, {}, [](const fs::path &) -> bool { throw std::runtime_error("bad weights"); }, options);
        ADD_FAILURE() << "loaded";
    } catch (const std::exception &error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("bad weights"), std::string::npos) << text;
        EXPECT_NE(text.find("the hub cannot be reached (offline mode)"), std::string::npos) << text;
    }
    EXPECT_TRUE(ModelCompleteness::isComplete(local, request.requiredFiles));
}

} // namespace model_folder_download_test
