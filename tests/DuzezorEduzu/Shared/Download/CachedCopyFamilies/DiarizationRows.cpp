// Rows of the cached-copy table for the diarizers and the speaker embedder.
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"

#include "tests/DuzezorEduzu/Shared/Download/ModelHubTestSupport.h"
#include "tests/support/CachedCopyHubRow.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/SortformerModelFixture.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using platform::coreml::MLComputeUnits;

platform::coreml::MLModelConfiguration cpuOnly() {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    return configuration;
}

void loadLseend(const fs::path &root) {
    const auto model = LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami,
                                                        ModelNames::LSEEND::StepSize::step100ms, root,
                                                        MLComputeUnits::cpuOnly, {}, {});
    EXPECT_EQ(model->metadata().chunkSize, lseendTestChunkSize);
}

void publishOnlineDiarizer(const fs::path &hubFolder) {
    testsupport::writeOnlineLevelSegmentationModel(hubFolder);
    testsupport::writeOnlineLevelEmbeddingModel(hubFolder);
}

void loadOnlineDiarizer(const fs::path &root) {
    DiarizerModels::download(root / std::string(folderName(Repo::diarizer)), cpuOnly(), {}, {});
}

void loadOfflineDiarizer(const fs::path &root) {
    OfflineDiarizerModels::load(root, cpuOnly(), {}, {});
}

void publishNemotron3(const fs::path &hubFolder) {
    nemotron3MonolithicTestModel(hubFolder / "monolithic/v2");
    writeNemotron3Assets(hubFolder);
}

void loadNemotron3(const fs::path &root) {
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), root, MLComputeUnits::cpuOnly, {}, {});
}

const std::string nemotron3Model = "monolithic/v2/" + Nemotron3Config::fast().modelFileName + "/model.mil";

INSTANTIATE_TEST_SUITE_P(
    Diarization, CachedCopyFamiliesTest,
    testing::Values(
        cachedCopyHubRow({.name = "LsEend",
                          .repo = Repo::lseendAmi,
                          .file = ModelNames::LSEEND::fileName(ModelNames::LSEEND::Variant::ami,
                                                               ModelNames::LSEEND::StepSize::step100ms) +
                                  "/model.mil",
                          .publish = [](const fs::path &hubFolder) { lseendTestModel(hubFolder / "100ms"); },
                          .use = loadLseend,
                          .localFolder = std::string(folderName(Repo::lseendAmi)) + "/" +
                                         std::string(*subPath(Repo::lseendAmi))}),
        cachedCopyHubRow({.name = "OnlineDiarizerEmbedding",
                          .repo = Repo::diarizer,
                          .file = std::string(ModelNames::Diarizer::embeddingFile) + "/model.mil",
                          .publish = publishOnlineDiarizer,
                          .use = loadOnlineDiarizer}),
        cachedCopyHubRow({.name = "Sortformer",
                          .repo = Repo::sortformer,
                          .file = std::string(ModelNames::Sortformer::defaultBundle) + "/model.mil",
                          .publish = [](const fs::path &hubFolder) { sortformerTestModel(hubFolder); },
                          .use =
                              [](const fs::path &root) {
                                  SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(),
                                                                        root, MLComputeUnits::cpuOnly, {},
                                                                        {});
                              }}),
        cachedCopyHubRow(
            {.name = "OfflineDiarizerEmbedding",
             .repo = Repo::diarizer,
             .file = std::string(ModelNames::OfflineDiarizer::embeddingFile) + "/model.mil",
             .publish = [](const fs::path &hubFolder) { testsupport::writeOfflineDiarizerFolder(hubFolder); },
             .use = loadOfflineDiarizer}),
        cachedCopyHubRow(
            {.name = "OfflineDiarizerPlda",
             .repo = Repo::diarizer,
             .file = std::string(ModelNames::OfflineDiarizer::pldaParameters),
             .publish = [](const fs::path &hubFolder) { testsupport::writeOfflineDiarizerFolder(hubFolder); },
             .use = loadOfflineDiarizer}),
        cachedCopyHubRow({.name = "Nemotron3Model",
                          .repo = Repo::nemotron3Diarization,
                          .file = nemotron3Model,
                          .publish = publishNemotron3,
                          .use = loadNemotron3}),
        cachedCopyHubRow({.name = "Nemotron3SilenceEmbedding",
                          .repo = Repo::nemotron3Diarization,
                          .file = std::string(ModelNames::Nemotron3::silenceEmbeddingFile),
                          .publish = publishNemotron3,
                          .use = loadNemotron3}),
        cachedCopyHubRow({.name = "CampPlusModel",
                          .repo = Repo::campPlus,
                          .file = std::string(ModelNames::CampPlus::modelFile) + "/model.mil",
                          .publish =
                              [](const fs::path &hubFolder) {
                                  for (const auto &name : ModelNames::CampPlus::requiredModels())
                                      model_hub_test::writeTinyModel(hubFolder, name);
                              },
                          .use = [](const fs::path &) { CampPlusModels::downloadAndLoad({}, {}); },
                          .localFolder = "DuzezorEduzu/Models/" + std::string(folderName(Repo::campPlus))}),
        // The embedder's own load takes the same way back as the models' load.
        cachedCopyHubRow({.name = "CampPlusEmbedderLoad",
                          .repo = Repo::campPlus,
                          .file = std::string(ModelNames::CampPlus::modelFile) + "/model.mil",
                          .publish =
                              [](const fs::path &hubFolder) {
                                  for (const auto &name : ModelNames::CampPlus::requiredModels())
                                      model_hub_test::writeTinyModel(hubFolder, name);
                              },
                          .use = [](const fs::path &) { CampPlusEmbedder::load({}, {}); },
                          .localFolder = "DuzezorEduzu/Models/" + std::string(folderName(Repo::campPlus))})),
    cachedCopyFamilyName);

} // namespace
} // namespace test_support
