#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace fixture = test_support::neutts_fixture;
using test_support::LocalHub;

const std::string neuTtsHubRepo = "VoxtaneInference/neutts-2e-coreml";

std::string neuTtsReadWhole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class NeuTtsModelsTest : public testing::Test {
protected:
    test_support::TempFolder folder{"neutts-models"};
    test_support::ScopedEnv home{"HOME", folder.path().c_str()};
    LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::LogCapture log{"NeuTtsModels"};
    fs::path root = folder.path() / "cache";
    fs::path repoDir = root / "neutts-2e";
    std::map<std::string, std::string> references{{"alpha", fixture::referenceJson({1, 2}, "a")},
                                                  {"beta", fixture::referenceJson({3}, "b")}};

    ~NeuTtsModelsTest() override { hub.releaseHeld(); }

    // The repository on the hub: the same models and files as a complete local copy.
    void publish() { fixture::writeRepo(hub.root() / neuTtsHubRepo, references); }

    std::vector<std::string> fileRequests() const {
        std::vector<std::string> paths;
        for (const auto &request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos)
                paths.push_back(request.path);
        return paths;
    }
};

TEST_F(NeuTtsModelsTest, ACompleteFolderInsideTheGivenRootLoadsWithoutTheNetwork) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha", "beta"}};
    fixture::writeRepo(repoDir, references);
    const auto models = NeuTtsModels::load(root, {}, {});
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.has("NeuTTS-2E assets found in cache at " + repoDir.string()));
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_EQ(models.prefill->url(), repoDir / "LM-Prefill-T768-M2048-fp16.mlmodelc");
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits,
              platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->addedTokens().at("<|speech_0|>"), fixture::speechZero);
}

TEST_F(NeuTtsModelsTest, AMissingReferenceRunsTheHubDownloadAndFetchesOnlyThatFile) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha", "beta"}};
    publish();
    references.erase("beta");
    fixture::writeRepo(repoDir, references);

    NeuTtsModels::load(root, {}, {});
    EXPECT_TRUE(log.has("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    const std::string betaPath = LocalHub::resolvePath(neuTtsHubRepo, "main", "samples/beta.json");
    EXPECT_EQ(fileRequests(), std::vector<std::string>{betaPath});
    EXPECT_TRUE(log.has("Fetching neutts samples/beta.json from " + hub.baseURL() + betaPath));
    EXPECT_EQ(neuTtsReadWhole(repoDir / "samples" / "beta.json"), fixture::referenceJson({3}, "b"));

    // Now complete: the next load asks nothing.
    const auto requests = hub.requests().size();
    NeuTtsModels::load(root, {}, {});
    EXPECT_EQ(hub.requests().size(), requests);
}

TEST_F(NeuTtsModelsTest, ARefusedReferenceFailsTheLoadWithItsStatus) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha", "beta"}};
    publish();
    references.clear();
    fixture::writeRepo(repoDir, references);
    hub.script(LocalHub::resolvePath(neuTtsHubRepo, "main", "samples/beta.json"),
               {LocalHub::Fault{.status = 404}});
    try {
        NeuTtsModels::load(root, {}, {});
        ADD_FAILURE() << "loaded";
    } catch (const AssetDownloader::Error &error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "neutts samples/beta.json");
        EXPECT_STREQ(error.what(),
                     "Unexpected response (status 404) while downloading neutts samples/beta.json");
    }
    // The first preset's file was written before the failure and stays.
    EXPECT_EQ(neuTtsReadWhole(repoDir / "samples" / "alpha.json"), fixture::referenceJson({1, 2}, "a"));
    EXPECT_FALSE(fs::exists(repoDir / "samples" / "beta.json"));
}

// A body that is no reference, served with a success status, once became the stored file: the load
// succeeded, the cache check passed from then on, and every request for that speaker failed until the
// user deleted the file by hand.
TEST_F(NeuTtsModelsTest, AReferenceBodyThatDoesNotDecodeIsNotStoredAndTheNextLoadFetchesItAgain) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha", "beta"}};
    // The first two the transfer itself refuses; the third is JSON of the wrong form.
    for (const std::string bad : {"<html>busy</html>", "", "{\"codes\": [1.5], \"text\": \"b\"}"}) {
        SCOPED_TRACE(bad);
        references["beta"] = bad;
        publish();
        references.erase("beta");
        fixture::writeRepo(repoDir, references);
        EXPECT_ANY_THROW(NeuTtsModels::load(root, {}, {}));
        EXPECT_FALSE(fs::exists(repoDir / "samples" / "beta.json"));
    }

    references["beta"] = fixture::referenceJson({3}, "b");
    publish();
    const NeuTtsSynthesizer synthesizer(NeuTtsModels::load(root, {}, {}));
    EXPECT_EQ(neuTtsReadWhole(repoDir / "samples" / "beta.json"), fixture::referenceJson({3}, "b"));
}

// A cached reference cut short once passed the cache check (it exists), and every request for that
// speaker failed with a bare parse error while the hub was never asked. The load now reads each
// reference, fetches a damaged one once more, and offline names the file it cannot use.
TEST_F(NeuTtsModelsTest, ACutShortCachedReferenceIsFetchedAgainAndOfflineNamed) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha", "beta"}};
    publish();
    fixture::writeRepo(repoDir, references);
    const fs::path beta = repoDir / "samples" / "beta.json";
    const std::string whole = neuTtsReadWhole(beta);
    std::ofstream(beta, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() / 2);

    {
        ModelHub::setOfflineMode(true);
        struct Online {
            ~Online() { ModelHub::setOfflineMode(false); }
        } online;
        try {
            NeuTtsModels::load(root, {}, {});
            ADD_FAILURE() << "loaded";
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find(beta.string()), std::string::npos) << error.what();
        }
        EXPECT_TRUE(fileRequests().empty());
    }

    const NeuTtsSynthesizer synthesizer(NeuTtsModels::load(root, {}, {}));
    EXPECT_EQ(neuTtsReadWhole(beta), whole);
    EXPECT_EQ(fileRequests(),
              std::vector<std::string>{LocalHub::resolvePath(neuTtsHubRepo, "main", "samples/beta.json")});
}

// Models of two context sizes loaded, and then every request failed at the hand-over of the caches
// ("kv_k" too short). They are refused at load, naming the model and the feature; the copy fetched again
// is the same and is refused alike.
TEST_F(NeuTtsModelsTest, ModelsDeclaringAnotherContextAreRefusedAtLoadNamingTheFeature) {
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
    references.erase("beta");
    // The decode states hold 2048 positions, the prefill caches 1024.
    fixture::Options shorter;
    shorter.context = 1024;
    for (const fs::path &repo : {hub.root() / neuTtsHubRepo, repoDir}) {
        fixture::writeRepo(repo, references);
        fixture::writePrefill(repo, shorter);
    }
    EXPECT_EQ(neutts_test::failureText<platform::coreml::MLModelError>([&] { NeuTtsModels::load(root, {}, {}); }),
              "LM-Prefill-T768-M2048-fp16.mlmodelc: `kv_k` declares [28, 4, 1024, 128], the family's layout "
              "is [28, 4, 2048, 128]");
}

TEST_F(NeuTtsModelsTest, WithTheBuiltInEmptyPresetListNoReferenceIsNeededAndNoSpeakerExists) {
    ASSERT_TRUE(NeuTtsConstants::presetSpeakers().empty());
    EXPECT_TRUE(NeuTtsConstants::defaultSpeaker.empty());
    references.clear();
    fixture::writeRepo(folder.path() / ".cache" / "duzezoreduzu" / "Models" / "neutts-2e", references);
    // No directory: the default cache root under the home folder.
    const NeuTtsSynthesizer synthesizer(NeuTtsModels::load(std::nullopt, {}, {}));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(neutts_test::failureText<NeuTtsPromptError>(
                  [&] { synthesizer.synthesize("t", "alpha", "neutral", 1, 1, 1); }),
              "Unknown speaker 'alpha'. Available: ");
}

} // namespace
} // namespace DuzezorEduzu
