// Rows of the cached-copy table for the recognition families, the voice-activity detectors and the
// other speech models kept in a hub repository.
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "DuzezorEduzu/VAD/VadManager.h"

#include "tests/DuzezorEduzu/ASR/Parakeet/AsrModelsTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/Shared/Download/ModelHubTestSupport.h"
#include "tests/support/CachedCopyHubRow.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/SileroModelFixture.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using platform::coreml::MLComputeUnits;

// The models root the families that take no folder use, below the data home the row sets.
const std::string defaultModels = "DuzezorEduzu/Models/";

// The catalogue's files of a repository as small models, and the named plain files as a small JSON
// vocabulary.
std::function<void(const fs::path &)> catalogueFiles(Repo repo, std::optional<std::string> variant,
                                                     std::vector<std::string> plainFiles = {}) {
    return [=](const fs::path &hubFolder) {
        for (const auto &name : ModelNames::getRequiredModelNames(repo, variant))
            if (name.ends_with(".mlmodelc"))
                model_hub_test::writeTinyModel(hubFolder, name);
        for (const auto &name : plainFiles)
            model_hub_test::writeFile(hubFolder / name, R"({"0": "a", "1": "b"})");
    };
}

void publishTdtV3(const fs::path &hubFolder) {
    const fs::path written =
        asr_models_test::writeModelFolder(hubFolder.parent_path() / ".staging", AsrModelVersion::v3);
    fs::rename(written, hubFolder);
    fs::remove_all(hubFolder.parent_path() / ".staging");
}

void loadTdtV3(const fs::path &root) {
    AsrModels::load(root / std::string(folderName(Repo::parakeetV3)), std::nullopt, AsrModelVersion::v3,
                    ParakeetEncoderPrecision::int8, MLComputeUnits::cpuOnly, {}, {});
}

// A family built like Parakeet, for the generic loader: one encoder; the joint network the catalogue
// lists is fetched but not opened.
struct GenericParakeetFamily {
    static constexpr int blankId = 8192;
    static constexpr Repo repo = Repo::parakeetDador;
    static constexpr std::string_view displayName = "Generic family";
    static constexpr std::string_view loggerCategory = "GenericFamily";
    static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
    static constexpr std::string_view encoderFile = "Encoder.mlmodelc";
    static constexpr std::string_view decoderFile = "Decoder.mlmodelc";
    static constexpr std::string_view vocabularyFile = "family_vocab.json";
    static constexpr std::optional<std::string_view> jointFile = std::nullopt;
    static constexpr bool supportsInt8Encoder = false;
    static constexpr std::optional<std::string_view> fp32EncoderFile = std::nullopt;
};

void publishGenericParakeet(const fs::path &hubFolder) {
    asr_models_test::writePreprocessor(hubFolder, false);
    asr_models_test::writeEncoder(hubFolder, "Encoder");
    asr_models_test::writeDecoder(hubFolder, "Decoder", 2);
    asr_models_test::writeJoint(hubFolder, "JointDecisionv3", 1024);
    asr_models_test::writeText(hubFolder / "family_vocab.json", R"(["a", "b", "c"])");
}

void loadGenericParakeet(const fs::path &root) {
    ParakeetLanguageModels<GenericParakeetFamily>::downloadAndLoad(
        root / std::string(folderName(Repo::parakeetDador)), true, std::nullopt, {}, {});
}

void loadCtc(const fs::path &root) {
    CtcModels::downloadAndLoad(root / std::string(folderName(Repo::parakeetCtc110m)),
                               CtcModelVariant::ctc110m, {});
}

// Custom vocabulary with the CTC model's tokens: the tokenizer comes from the CTC model's own folder.
void loadCtcTokens(const fs::path &root) {
    const fs::path terms = root / "terms.txt";
    if (!fs::exists(terms))
        asr_models_test::writeText(terms, "hello\n");
    CustomVocabularyContext::loadWithCtcTokens(terms.string(), CtcModelVariant::ctc110m, {});
}

void loadSilero(const fs::path &root) {
    VadManager(VadConfig(0.5f, false, MLComputeUnits::cpuOnly), root, {}, {});
}

void loadEou(const fs::path &root) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
    manager.loadModels(root, std::nullopt, {}, {});
}

void publishNemotronStreaming(const fs::path &hubFolder) {
    nemotronkit::writeNemotronModelFolder(hubFolder, {.script = {{4}}, .fused = true});
    testsupport::ModelFolderBuilder preprocessor("ios17");
    preprocessor.input("audio", "fp32", {1, 16});
    preprocessor.op("identity", {{"x", "audio"}}, {"features", "fp32", {1, 16}});
    preprocessor.output("features");
    preprocessor.write(hubFolder, "preprocessor");
}

void loadNemotronStreaming(const fs::path &root) {
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
    manager.loadModels(root, std::nullopt, {}, {});
}

void publishDararOru(const fs::path &hubFolder) {
    for (DararOruVariant variant : dararOruVariantAllCases)
        for (DararOruChunk chunk : dararOruChunkAllCases) {
            const std::string file = ModelNames::DararORU::modelFile(variant, chunk);
            writeDararOruTestModel(hubFolder, file.substr(0, file.size() - 9),
                                   {.samples = samplesPerCall(chunk)});
        }
}

const std::string dararOruModel = ModelNames::DararORU::modelFile(DararOruConfig::defaultConfig().variant,
                                                                  DararOruConfig::defaultConfig().chunk);

INSTANTIATE_TEST_SUITE_P(
    Recognition, CachedCopyFamiliesTest,
    testing::Values(
        cachedCopyHubRow({.name = "TdtVocabulary",
                          .repo = Repo::parakeetV3,
                          .file = std::string(ModelNames::ASR::vocabularyFile),
                          .publish = publishTdtV3,
                          .use = loadTdtV3}),
        cachedCopyHubRow({.name = "TdtDecoder",
                          .repo = Repo::parakeetV3,
                          .file = std::string(ModelNames::ASR::decoderFile) + "/model.mil",
                          .publish = publishTdtV3,
                          .use = loadTdtV3}),
        cachedCopyHubRow({.name = "GenericParakeetVocabulary",
                          .repo = Repo::parakeetDador,
                          .file = "family_vocab.json",
                          .publish = publishGenericParakeet,
                          .use = loadGenericParakeet}),
        cachedCopyHubRow({.name = "CtcVocabulary",
                          .repo = Repo::parakeetCtc110m,
                          .file = "vocab.json",
                          .publish = [](const fs::path &hubFolder) { writeCtcModelFolder(hubFolder); },
                          .use = loadCtc,
                          .wrongContents = {"{}", R"(["a"])", R"({"error":"Entry not found"})"}}),
        cachedCopyHubRow({.name = "CtcEncoder",
                          .repo = Repo::parakeetCtc110m,
                          .file = std::string(ModelNames::CTC::audioEncoderPath) + "/model.mil",
                          .publish = [](const fs::path &hubFolder) { writeCtcModelFolder(hubFolder); },
                          .use = loadCtc}),
        cachedCopyHubRow({.name = "CtcTokenizer",
                          .repo = Repo::parakeetCtc110m,
                          .file = "tokenizer.json",
                          .publish = [](const fs::path &hubFolder) { writeCtcModelFolder(hubFolder); },
                          .use = loadCtcTokens,
                          .localFolder = defaultModels + std::string(folderName(Repo::parakeetCtc110m))}),
        cachedCopyHubRow({.name = "SileroVad",
                          .repo = Repo::vad,
                          .file = std::string(ModelNames::VAD::sileroVadFile) + "/model.mil",
                          .publish = [](const fs::path &hubFolder) { vadtest::writeSileroModel(hubFolder); },
                          .use = loadSilero,
                          .localFolder = "Models/" + std::string(folderName(Repo::vad))}),
        cachedCopyHubRow({.name = "EouVocabulary",
                          .repo = Repo::parakeetEou160,
                          .file = std::string(ModelNames::ParakeetEOU::vocab),
                          .publish =
                              [](const fs::path &hubFolder) {
                                  streamingkit::writeEouModelFolder(hubFolder, {.script = {{4}}});
                              },
                          .use = loadEou}),
        cachedCopyHubRow({.name = "NemotronStreamingMetadata",
                          .repo = Repo::nemotronStreaming1120,
                          .file = std::string(ModelNames::NemotronStreaming::metadata),
                          .publish = publishNemotronStreaming,
                          .use = loadNemotronStreaming}),
        cachedCopyHubRow({.name = "NemotronMultilingualMetadata",
                          .repo = Repo::nemotronMultilingual,
                          .file = "latin/1120ms/metadata.json",
                          .publish =
                              [](const fs::path &hubFolder) {
                                  pipelinefixture::writeFolder(
                                      hubFolder / "latin/1120ms",
                                      {{.toneCoded = true}, {}, {"decoder", "joint"}});
                              },
                          .use =
                              [](const fs::path &root) {
                                  StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
                                      "it", 1120, root, std::nullopt, {}, {});
                              }}),
        cachedCopyHubRow(
            {.name = "CanaryVocabulary",
             .repo = Repo::canary1bV2,
             .file = std::string(ModelNames::Canary::vocabularyFile),
             .publish = catalogueFiles(Repo::canary1bV2, "int4",
                                       {std::string(ModelNames::Canary::vocabularyFile)}),
             .use = [](const fs::path &) { CanaryModels::downloadAndLoad(CanaryPrecision::int4, {}, {}); },
             .localFolder = defaultModels + std::string(folderName(Repo::canary1bV2))}),
        cachedCopyHubRow({.name = "SenseVoiceVocabulary",
                          .repo = Repo::senseVoiceSmall,
                          .file = "vocab.json",
                          .publish = catalogueFiles(Repo::senseVoiceSmall, "fp16", {"vocab.json"}),
                          .use =
                              [](const fs::path &) {
                                  SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::fp16, {}, {});
                              },
                          .localFolder = defaultModels + std::string(folderName(Repo::senseVoiceSmall))}),
        cachedCopyHubRow({.name = "ParaformerVocabulary",
                          .repo = Repo::paraformerLargeZh,
                          .file = std::string(ModelNames::ParaformerZh::vocabularyFile),
                          .publish = catalogueFiles(Repo::paraformerLargeZh, std::nullopt,
                                                    {std::string(ModelNames::ParaformerZh::vocabularyFile)}),
                          .use =
                              [](const fs::path &) {
                                  ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, {});
                              },
                          .localFolder = defaultModels + std::string(folderName(Repo::paraformerLargeZh))}),
        cachedCopyHubRow({.name = "FsmnVadScorer",
                          .repo = Repo::fsmnVad,
                          .file = std::string(ModelNames::FsmnVad::scorerFile) + "/model.mil",
                          .publish = catalogueFiles(Repo::fsmnVad, std::nullopt),
                          .use = [](const fs::path &) { FsmnVadModels::downloadAndLoad({}, {}); },
                          .localFolder = defaultModels + std::string(folderName(Repo::fsmnVad))}),
        // The manager's own load takes the same way back as the models' load.
        cachedCopyHubRow({.name = "FsmnVadManagerLoad",
                          .repo = Repo::fsmnVad,
                          .file = std::string(ModelNames::FsmnVad::scorerFile) + "/model.mil",
                          .publish = catalogueFiles(Repo::fsmnVad, std::nullopt),
                          .use = [](const fs::path &) { FsmnVadManager::load({}, {}); },
                          .localFolder = defaultModels + std::string(folderName(Repo::fsmnVad))}),
        cachedCopyHubRow({.name = "OptionDecisionModel",
                          .repo = Repo::dedA1Ravuz,
                          .file = std::string(ModelNames::DedA1Ravuz::modelFile) + "/model.mil",
                          .publish =
                              [](const fs::path &hubFolder) {
                                  writeDedA1RavuzTestModel(hubFolder,
                                                           std::string(ModelNames::DedA1Ravuz::model));
                              },
                          .use =
                              [](const fs::path &root) {
                                  DedA1RavuzManager::load(root, MLComputeUnits::cpuOnly, {}, {});
                              }}),
        cachedCopyHubRow({.name = "DararOru",
                          .repo = Repo::dararOru,
                          .file = dararOruModel + "/model.mil",
                          .publish = publishDararOru,
                          .use =
                              [](const fs::path &) {
                                  DararOruManager manager(DararOruConfig::defaultConfig(), {}, {});
                              },
                          .localFolder = defaultModels + std::string(folderName(Repo::dararOru))})),
    cachedCopyFamilyName);

} // namespace
} // namespace test_support
