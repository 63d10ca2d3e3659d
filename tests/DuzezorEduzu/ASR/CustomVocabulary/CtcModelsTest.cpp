#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"
#include "platform/coreml/MLModel.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <stop_token>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PackageBuilder.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::LocalHub;

class CtcModelsTest : public testing::Test {
protected:
    test_support::TempFolder dir{"ctcmodels"};
    LocalHub hub{dir.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL()};
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (dir.path() / "data").string().c_str()};
    fs::path folder = dir.path() / "Models" / "parakeet-ctc-110m-coreml";

    void SetUp() override { test_support::publishCtcModelFolder(hub.root()); }
    ~CtcModelsTest() override { hub.releaseHeld(); }

    std::size_t ctcHubRequests() const {
        std::size_t count = 0;
        for (const auto &request : hub.requests())
            if (request.path.find("parakeet-ctc-110m-coreml") != std::string::npos)
                ++count;
        return count;
    }
};

TEST_F(CtcModelsTest, VariantsAndDefaults) {
    EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
    EXPECT_EQ(repo(CtcModelVariant::ctc06b), Repo::parakeetCtc06b);
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              dir.path() / "data" / "DuzezorEduzu" / "Models" / "parakeet-ctc-0.6b-coreml");
    auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(CtcModelsTest, DownloadFetchesOnceAndForceRefetches) {
    test_support::LogCapture log("CtcModels");
    EXPECT_EQ(CtcModels::download(folder, CtcModelVariant::ctc110m, false, {}), folder);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    EXPECT_TRUE(log.has("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
    const std::size_t afterFirst = ctcHubRequests();
    EXPECT_GT(afterFirst, 0u);

    EXPECT_EQ(CtcModels::download(folder.string() + "/", CtcModelVariant::ctc110m, false, {}), folder);
    EXPECT_EQ(ctcHubRequests(), afterFirst);
    EXPECT_TRUE(log.has("CTC models already present at: " + folder.string()));

    std::ofstream(folder / "stale.bin") << "x";
    CtcModels::download(folder, CtcModelVariant::ctc110m, true, {});
    EXPECT_TRUE(fs::exists(folder / "stale.bin")) << "a forced fetch replaces only what it fetched";
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_GT(ctcHubRequests(), afterFirst);
}

// The hub checks the models only: a folder without its vocabulary, or with one cut short, is completed
// from the hub, and "Successfully downloaded" means a folder that loads.
TEST_F(CtcModelsTest, AMissingOrUnusableVocabularyIsFetchedFromTheHub) {
    test_support::LogCapture log("CtcModels");
    const std::string vocabularyPath =
        LocalHub::resolvePath("VoxtaneInference/parakeet-ctc-110m-coreml", "main", "vocab.json");
    test_support::writeCtcModelFolder(folder, {true, true, false, true});
    EXPECT_FALSE(CtcModels::modelsExist(folder));
    CtcModels::download(folder, CtcModelVariant::ctc110m, false, {});
    EXPECT_FALSE(log.contains("already present"));
    EXPECT_TRUE(log.has("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), 1u);
    EXPECT_EQ(CtcModels::load(folder, CtcModelVariant::ctc110m, {}).vocabulary.size(),
              test_support::ctcFixtureVocabulary().size());

    // Gone or cut short after the download: the next load fetches it once more.
    for (const auto &damage : {std::function<void()>([&] { fs::remove(folder / "vocab.json"); }),
                               std::function<void()>([&] { fs::resize_file(folder / "vocab.json", 7); })}) {
        damage();
        const auto before = hub.requestsFor(vocabularyPath).size();
        EXPECT_EQ(CtcModels::load(folder, CtcModelVariant::ctc110m, {}).vocabulary.size(),
                  test_support::ctcFixtureVocabulary().size());
        EXPECT_EQ(hub.requestsFor(vocabularyPath).size(), before + 1);
    }
}

// A forced download checks offline mode and a stop before it touches anything, and keeps the folder
// when the hub gives nothing.
TEST_F(CtcModelsTest, AForcedDownloadThatCannotFetchKeepsTheFolder) {
    CtcModels::download(folder, CtcModelVariant::ctc110m, false, {});
    struct Case {
        const char *what;
        bool offline;
        bool stopped;
        bool hubEmpty;
    } cases[] = {
        {"offline", true, false, false}, {"stopped", false, true, false}, {"hub empty", false, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hubEmpty)
            fs::rename(hub.root() / "VoxtaneInference", hub.root() / "elsewhere");
        ModelHub::setOfflineMode(c.offline);
        std::stop_source stop;
        if (c.stopped)
            stop.request_stop();
        EXPECT_ANY_THROW(CtcModels::download(folder, CtcModelVariant::ctc110m, true, {stop.get_token(), {}}));
        ModelHub::setOfflineMode(false);
        EXPECT_TRUE(CtcModels::modelsExist(folder));
        EXPECT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc" / "coremldata.bin"));
    }
}

TEST_F(CtcModelsTest, LoadReturnsTheRecord) {
    test_support::LogCapture log("CtcModels");
    CtcModels models = CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc110m, {});
    ASSERT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.configuration.computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    const auto expected = test_support::ctcFixtureVocabulary();
    EXPECT_EQ(models.vocabulary.size(), expected.size());
    EXPECT_EQ(models.vocabulary.at(1), "\u2581");
    EXPECT_TRUE(log.has("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));
}

TEST_F(CtcModelsTest, MisnamedFolderFailsBeforeAnyRequest) {
    const fs::path misnamed = dir.path() / "Models" / "ctc";
    for (int call = 0; call < 3; ++call) {
        try {
            if (call == 0)
                CtcModels::download(misnamed, CtcModelVariant::ctc110m, false, {});
            else if (call == 1)
                CtcModels::load(misnamed, CtcModelVariant::ctc110m, {});
            else
                CtcModels::downloadAndLoad(folder, CtcModelVariant::ctc06b, {});
            ADD_FAILURE() << call;
        } catch (const AsrModelsError &error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_NE(std::string(error.what())
                          .find(call == 2 ? "'parakeet-ctc-0.6b-coreml'" : "'parakeet-ctc-110m-coreml'"),
                      std::string::npos)
                << error.what();
        }
    }
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(dir.path() / "Models"));
}

TEST_F(CtcModelsTest, LoadDirectReportsMissingPackagesAndCompilesPackages) {
    test_support::LogCapture log("CtcModels");
    test_support::writeCtcModelFolder(folder, {true, false, true, true});
    try {
        CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const AsrModelsError &error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(error.payload(), "AudioEncoder");
        EXPECT_EQ(error.location(), folder / "AudioEncoder.mlmodelc");
    }
    EXPECT_TRUE(
        log.has("Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string()));

    // An uncompiled package under the compiled name is compiled, then loaded.
    coremltest::PackageBuilder package("CoreML7", 8);
    package.input("melspectrogram_features", coremltest::milformat::FLOAT32, {1, 31, 10});
    package.op("identity", {{"x", "melspectrogram_features"}},
               {"ctc_head_raw_output", coremltest::milformat::FLOAT32, {1, 31, 10}});
    package.output("ctc_head_raw_output");
    fs::rename(package.write(dir.path(), "AudioEncoder"), folder / "AudioEncoder.mlmodelc");
    CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_TRUE(models.encoder != nullptr);
    EXPECT_TRUE(log.has("Direct load failed, attempting compilation..."));

    // A compiled folder that does not load reports its own reason, not the compiler's "no Manifest.json".
    test_support::writeCtcModelFolder(folder / "broken", {true, true, true, true});
    std::ofstream(folder / "broken" / "AudioEncoder.mlmodelc" / "model.mil", std::ios::trunc)
        << "program(1.0)\n{";
    try {
        CtcModels::loadDirect(folder / "broken", CtcModelVariant::ctc110m);
        ADD_FAILURE();
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()).find("Manifest.json"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(log.has("CTC models loaded with computeUnits: cpuAndNeuralEngine"));
    EXPECT_TRUE(log.has("Successfully loaded CTC models directly (30 vocab tokens)"));
}

TEST_F(CtcModelsTest, VocabularyKeysAreSignedDecimals) {
    test_support::writeCtcModelFolder(folder, {true, true, false, false});
    std::ofstream(folder / "vocab.json") << R"({"0":"a","x":"b","+2":"c","-1":"d"," 3":"e","5":"f","+5":"g",)"
                                            R"("99999999999999999999":"h"})";
    auto models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary, (std::map<int64_t, std::string>{{0, "a"}, {2, "c"}, {-1, "d"}, {5, "g"}}));
    std::ofstream(folder / "vocab.json", std::ios::trunc) << R"(["a","b"])";
    EXPECT_TRUE(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m).vocabulary.empty());
    fs::remove(folder / "vocab.json");
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), AsrModelsError);
}

TEST_F(CtcModelsTest, LoadWithCtcTokensEncodesEveryTerm) {
    const fs::path file = dir.path() / "terms.txt";
    std::ofstream(file) << "Hi\nzed: zee\n";
    auto loaded = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m, {});
    ASSERT_EQ(loaded.vocab.terms.size(), 2u);
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds(), (std::vector<int>{5}));
    EXPECT_EQ(loaded.vocab.terms[1].ctcTokenIds(), (std::vector<int>{1, 29, 10, 9}));
    for (const auto &term : loaded.vocab.terms)
        EXPECT_EQ(term.tokenIds(), std::nullopt);
    EXPECT_TRUE(loaded.models.encoder != nullptr);
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));
}

} // namespace
} // namespace DuzezorEduzu
