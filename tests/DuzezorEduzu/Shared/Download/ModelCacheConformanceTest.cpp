// Every family's download entry point through the same faults a user meets: a transfer cut off in the
// middle of a bundle, a stop, offline mode, a model the hub lacks, two callers at once. One driver, a
// row per entry point.
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxManager.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoManager.h"
#include "DuzezorEduzu/TTS/Inflect/Assets/InflectResourceDownloader.h"
#include "DuzezorEduzu/TTS/Inflect/InflectManager.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"
#include "DuzezorEduzu/TTS/LuxTts/Assets/LuxTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "DuzezorEduzu/VAD/FsmnVadModels.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"

#include "ModelHubTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/AsrModelsTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

namespace model_cache_conformance_test {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;
using model_hub_test::OfflineScope;
using model_hub_test::writeTinyModel;
using platform::coreml::MLComputeUnits;

// One entry point: which repository it fills, and how it is called.
struct Row {
    std::string name;
    Repo repo;
    std::optional<std::string> variant;
    // Files the entry needs beyond the catalogue's bundles (published as a small JSON vocabulary).
    ModelNames::NameSet extraFiles;
    std::function<void(const fs::path &root, const ModelHub::CallOptions &)> call;
    // Writes the family's own files into the repository's hub folder (`scratch` is free to use); without
    // it the catalogue's names are published as small models.
    std::function<void(const fs::path &hubFolder, const fs::path &scratch)> publish = {};
    // The local copy of the hub folder; without it root/folderName(repo).
    std::function<fs::path(const fs::path &root)> localFolder = {};
    // The bundle the faults hit, relative to the hub folder; without it the middle one published.
    std::string faultBundle = {};

    // A family whose files are pinned by checksum rather than named by the catalogue: where its faulted
    // files sit below the repository and at which revision, how its fixture publishes them through the
    // hub, and the check that stands in for loading (its files are not runnable models here).
    struct Pinned {
        std::string hubSubfolder;
        std::string revision;
        std::function<void(test_support::LocalHub &)> publish;
        std::function<void(const fs::path &root)> expectComplete;
    };
    std::optional<Pinned> pinned = {};
};

std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << row.name;
}

platform::coreml::MLModelConfiguration cpuOnly() {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    return configuration;
}

// A folder some fixture wrote, moved to where the hub serves it.
void moveInto(const fs::path &written, const fs::path &hubFolder) {
    fs::create_directories(hubFolder.parent_path());
    fs::rename(written, hubFolder);
}

// NeuTTS at the family's sizes, which the load checks: the caches are made only at prediction, so the
// folder stays small, and loading is all its rows do.
void publishNeuTts(const fs::path &hubFolder, const fs::path &) {
    namespace neutts = test_support::neutts_fixture;
    neutts::writeRepo(hubFolder, {{"alpha", neutts::referenceJson({1, 2}, "a")}});
}

// LS-EEND's AMI model at the 100 ms step, as the hub holds it and where the cache keeps it.
void publishLsEend(const fs::path &hubFolder, const fs::path &) {
    test_support::lseendTestModel(hubFolder / "100ms");
}

fs::path lsEendFolder(const fs::path &root) {
    return root / std::string(folderName(Repo::lseendAmi)) / std::string(*subPath(Repo::lseendAmi));
}

// Inflect's encoder and decoders, which the manager loads (its English front end is not published: the
// manager goes on without it).
void publishInflect(const fs::path &hubFolder, const fs::path &) {
    test_support::inflect::writeAll(hubFolder, {}, {});
}

// Kokoro V3: a manifest pinned by its digest names the V3 files, and the base models come from an
// older pinned revision, checked against the hub listing's digests. The pins are the fixture's own,
// known once it has published.
Row kokoroV3Row() {
    auto pins = std::make_shared<KokoroAneV3Assets::Pins>();
    auto ensure = [pins](const fs::path &root, const ModelHub::CallOptions &options) {
        KokoroAneV3Assets::ensure(KokoroAneVariant::english, root, options, *pins);
    };
    Row row{
        .name = "KokoroV3", .repo = Repo::kokoro, .variant = std::nullopt, .extraFiles = {}, .call = ensure};
    row.localFolder = [](const fs::path &root) {
        return KokoroAneV3Assets::cacheDirectory(KokoroAneVariant::english, root);
    };
    row.pinned = Row::Pinned{
        .hubSubfolder = test_support::KokoroV3HubFixture::remotePrefix("en"),
        .revision = pins->v3Revision,
        .publish =
            [pins](test_support::LocalHub &hub) {
                const test_support::KokoroV3HubFixture fixture(hub, pins->baseRevision, 16, false);
                pins->englishManifestSHA256 = fixture.manifestSHA256("en");
                pins->englishVocabBytes = static_cast<std::int64_t>(fixture.englishVocab.size());
                pins->englishVocabSHA256 = test_support::KokoroV3HubFixture::sha256(fixture.englishVocab);
            },
        // Offline, a complete folder passes its checks file by file against the pins and asks for
        // nothing; any file that fails one would need the hub.
        .expectComplete =
            [ensure](const fs::path &root) {
                OfflineScope offline;
                EXPECT_NO_THROW(ensure(root, {}));
            }};
    return row;
}

std::vector<Row> rows() {
    return {
        {"FsmnVad",
         Repo::fsmnVad,
         std::nullopt,
         {},
         [](const fs::path &, const ModelHub::CallOptions &options) {
             FsmnVadModels::downloadAndLoad({}, options);
         }},
        {"CampPlus",
         Repo::campPlus,
         std::nullopt,
         {},
         [](const fs::path &, const ModelHub::CallOptions &options) {
             CampPlusModels::downloadAndLoad({}, options);
         }},
        {"CanaryInt4",
         Repo::canary1bV2,
         "int4",
         {std::string(ModelNames::Canary::vocabularyFile)},
         [](const fs::path &, const ModelHub::CallOptions &options) {
             CanaryModels::downloadAndLoad(CanaryPrecision::int4, {}, options);
         }},
        {"Paraformer",
         Repo::paraformerLargeZh,
         std::nullopt,
         {std::string(ModelNames::ParaformerZh::vocabularyFile)},
         [](const fs::path &, const ModelHub::CallOptions &options) {
             ParaformerModels::downloadAndLoad(ParaformerPrecision::fp16, {}, options);
         }},
        {"SenseVoice",
         Repo::senseVoiceSmall,
         "fp16",
         {"vocab.json"},
         [](const fs::path &, const ModelHub::CallOptions &options) {
             SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::fp16, {}, options);
         }},
        {"Supertonic3",
         Repo::supertonic3,
         std::nullopt,
         {},
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             Supertonic3ResourceDownloader::ensureModels(root, std::nullopt, {}, options);
         }},
        {"InflectMicro",
         Repo::inflectMicro,
         std::nullopt,
         {},
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             InflectResourceDownloader::ensureModels(InflectVariant::micro, root, {}, options);
         }},
        {"StyleTTS2",
         Repo::styletts2,
         std::nullopt,
         {},
         [](const fs::path &root, const ModelHub::CallOptions &options) {
             StyleTTS2ResourceDownloader::ensureDefaultModels(root, {}, options);
         }},
        {.name = "TdtV3",
         .repo = Repo::parakeetV3,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 AsrModels::load(root / std::string(folderName(Repo::parakeetV3)), std::nullopt,
                                 AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt, {},
                                 options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &scratch) {
                 moveInto(asr_models_test::writeModelFolder(scratch, AsrModelVersion::v3), hubFolder);
             }},
        {.name = "Ctc110m",
         .repo = Repo::parakeetCtc110m,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 CtcModels::downloadAndLoad(root / std::string(folderName(Repo::parakeetCtc110m)),
                                            CtcModelVariant::ctc110m, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::writeCtcModelFolder(hubFolder, {}); }},
        {.name = "OfflineDiarizer",
         .repo = Repo::diarizer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 OfflineDiarizerModels::load(root, std::nullopt, {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { testsupport::writeOfflineDiarizerFolder(hubFolder); }},
        {.name = "OnlineDiarizer",
         .repo = Repo::diarizer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 DiarizerModels::download(root / "whatever", cpuOnly(), {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 testsupport::writeOnlineLevelSegmentationModel(hubFolder);
                 testsupport::writeOnlineLevelEmbeddingModel(hubFolder);
             }},
        {.name = "SileroVad",
         .repo = Repo::vad,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 VadManager(VadConfig(0.5f, false, MLComputeUnits::cpuOnly), root.parent_path(), {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { vadtest::writeSileroModel(hubFolder); }},
        {.name = "EouStreaming",
         .repo = Repo::parakeetEou160,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
                 manager.loadModels(root, std::nullopt, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 streamingkit::writeEouModelFolder(hubFolder, {.script = {{4}}});
             }},
        {.name = "NemotronStreaming",
         .repo = Repo::nemotronStreaming1120,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms1120);
                 manager.loadModels(root, std::nullopt, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 // The catalogue's whole folder, with the fused model and a preprocessor the manager never
                 // loads.
                 nemotronkit::writeNemotronModelFolder(hubFolder, {.script = {{4}}, .fused = true});
                 testsupport::ModelFolderBuilder preprocessor("ios17");
                 preprocessor.input("audio", "fp32", {1, 16});
                 preprocessor.op("identity", {{"x", "audio"}}, {"features", "fp32", {1, 16}});
                 preprocessor.output("features");
                 preprocessor.write(hubFolder, "preprocessor");
             }},
        {.name = "Unified",
         .repo = Repo::parakeetUnified,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                           UnifiedEncoderPrecision::int8);
                 manager.loadModels(root, std::nullopt, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 // Every encoder of the repository beside the shared files; the manager takes one.
                 unifiedkit::writeFolder(hubFolder,
                                         {{"parakeet_unified_encoder_streaming_70_13_13_int8", 122880},
                                          {"parakeet_unified_encoder_int8", 240000}});
                 std::ofstream(hubFolder / "metadata.json") << "{}";
             },
         .localFolder = {},
         .faultBundle = "parakeet_unified_encoder_int8.mlmodelc"},
        {.name = "NemotronMultilingual",
         .repo = Repo::nemotronMultilingual,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 StreamingNemotronMultilingualAsrManager::downloadVariant("it", 1120, root, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 pipelinefixture::writeFolder(hubFolder / "latin/1120ms",
                                              {{.toneCoded = true}, {}, {"decoder", "joint"}});
             }},
        {.name = "Sortformer",
         .repo = Repo::sortformer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), root,
                                                       MLComputeUnits::cpuOnly, {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::sortformerTestModel(hubFolder, {}); }},
        {.name = "OfflineSortformer",
         .repo = Repo::sortformer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig{}, root,
                                                              MLComputeUnits::cpuOnly, {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::sortformerOfflineTestModel(hubFolder); }},
        {.name = "DecisionModel",
         .repo = Repo::dedA1Ravuz,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 DedA1RavuzManager::load(root, MLComputeUnits::cpuOnly, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::writeDedA1RavuzTestModel(hubFolder, "ded_a1_ravuz_fp16_options32");
             }},
        {.name = "DararOru",
         .repo = Repo::dararOru,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 DararOruManager(DararOruConfig::defaultConfig(), {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 // The catalogue lists every variant's file.
                 for (DararOruVariant variant : dararOruVariantAllCases)
                     for (DararOruChunk chunk : dararOruChunkAllCases) {
                         const std::string file = ModelNames::DararORU::modelFile(variant, chunk);
                         test_support::writeDararOruTestModel(hubFolder, file.substr(0, file.size() - 9),
                                                              {.samples = samplesPerCall(chunk)});
                     }
             },
         .localFolder = {},
         .faultBundle = ModelNames::DararORU::modelFile(DararOruConfig::defaultConfig().variant,
                                                        DararOruConfig::defaultConfig().chunk)},
        {.name = "LsEend",
         .repo = Repo::lseendAmi,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami,
                                                  ModelNames::LSEEND::StepSize::step100ms, root,
                                                  MLComputeUnits::cpuOnly, {}, options);
             },
         .publish = publishLsEend,
         .localFolder = lsEendFolder},
        {.name = "Nemotron3",
         .repo = Repo::nemotron3Diarization,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), root, MLComputeUnits::cpuOnly,
                                                      {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::nemotron3MonolithicTestModel(hubFolder / "monolithic/v2");
                 test_support::nemotron3SplitTestModel(hubFolder / "split");
                 test_support::writeNemotron3Assets(hubFolder);
             },
         .localFolder = {},
         .faultBundle = "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc"},
        {.name = "Kokoro",
         .repo = Repo::kokoroAne,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, root, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::KokoroHubFixture::writeStageBundles(hubFolder);
                 model_hub_test::writeFile(hubFolder / "vocab.json",
                                           test_support::KokoroHubFixture::vocabJson());
                 model_hub_test::writeFile(hubFolder / "af_heart.bin",
                                           test_support::KokoroV3HubFixture::voiceFile(1));
             }},
        {.name = "PocketTts",
         .repo = Repo::pocketTts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage::english, root,
                                                           PocketTtsPrecision::fp16,
                                                           PocketTtsModelPlacement::gpu, {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 const fs::path pack = hubFolder / "v2.1/english";
                 for (const auto &name : ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16,
                                                                               PocketTtsModelPlacement::gpu))
                     if (name.ends_with(".mlmodelc"))
                         writeTinyModel(pack, name);
                 model_hub_test::writeFile(pack / "constants_bin/bos_before_voice.bin", "bos");
             },
         .localFolder =
             [](const fs::path &root) { return PocketTtsResourceDownloader::repositoryFolder(root); }},
        {.name = "Chatterbox",
         .repo = Repo::chatterbox,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &root,
                    const ModelHub::CallOptions &options) { ChatterboxModels::load(root, {}, options); },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { chatterboxassets::writeMultilingualFolder(hubFolder); }},
        {.name = "Supertonic3Store",
         .repo = Repo::supertonic3,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 Supertonic3ModelStore(root, MLComputeUnits::cpuOnly).loadIfNeeded(options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::writeSupertonic3Repo(
                     hubFolder, Supertonic3VectorEstimator::defaultOption().downloadVariant());
             },
         .localFolder = {},
         .faultBundle = std::string(ModelNames::Supertonic3::textEncoderFile)},
        {.name = "StyleTTS2Store",
         .repo = Repo::styletts2,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 StyleTTS2ModelStore(root, MLComputeUnits::cpuOnly).loadIfNeeded(options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::styletts2::writeDefaultStages(hubFolder); }},
        {.name = "Paradee",
         .repo = Repo::paradeeInt8,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 ParadeeModelStore(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly).loadIfNeeded(options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::paradee::writeTextModel(hubFolder);
                 test_support::paradee::writeAcousticModel(hubFolder);
                 test_support::paradee::writeVocabulary(hubFolder, {{"a", 1}, {"b", 2}});
             }},
        {.name = "LuxTts",
         .repo = Repo::luxtts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 LuxTtsResourceDownloader::ensureModels(root, "gpu", {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::writeLuxTtsRepo(hubFolder, "gpu"); }},
        {.name = "NeuTts",
         .repo = Repo::neuTts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &root,
                    const ModelHub::CallOptions &options) { NeuTtsModels::load(root, {}, options); },
         .publish = publishNeuTts},
        kokoroV3Row(),
    };
}

// Where the managers that take no folder keep a repository: the synthesis cache's model root.
fs::path ttsCacheFolder(Repo repo) {
    return TtsCacheDirectory::ensure() / "Models" / std::string(folderName(repo));
}

void publishSessionModels(const fs::path &hubFolder, const fs::path &scratch) {
    moveInto(asr_models_test::writeModelFolder(scratch, AsrModelVersion::v3), hubFolder);
}

// The managers' initialize (or model load), for the stop alone: the table above runs the downloads they
// call through every fault.
std::vector<Row> managerRows() {
    return {
        {.name = "SlidingWindowAsrManager",
         .repo = Repo::parakeetV3,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 SlidingWindowAsrManager(SlidingWindowAsrConfig::defaultPreset())
                     .loadModels(root / std::string(folderName(Repo::parakeetV3)), {}, options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &scratch) {
                 moveInto(asr_models_test::writeModelFolder(scratch, AsrModelVersion::v3), hubFolder);
             }},
        // The session's shared models: a stopped caller leaves the shared load to the others.
        {.name = "SlidingWindowSessionLoadModels",
         .repo = Repo::parakeetV3,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &,
                    const ModelHub::CallOptions &options) { SlidingWindowAsrSession().loadModels(options); },
         .publish = publishSessionModels},
        {.name = "SlidingWindowSessionCreateStream",
         .repo = Repo::parakeetV3,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 SlidingWindowAsrSession().createStream(AudioSource::microphone,
                                                        SlidingWindowAsrConfig::streaming(), options);
             },
         .publish = publishSessionModels},
        // The streaming recognisers' load through the interface a session drives them by.
        {.name = "ChunkedStreamingLoadModels",
         .repo = Repo::parakeetEou160,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
                 static_cast<StreamingAsrManager &>(manager).loadModels(options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 streamingkit::writeEouModelFolder(hubFolder, {.script = {{4}}});
             },
         .localFolder =
             [](const fs::path &) {
                 return StreamingEouAsrManager::defaultCacheDirectory() /
                        std::string(folderName(Repo::parakeetEou160));
             }},
        {.name = "UnifiedLoadModels",
         .repo = Repo::parakeetUnified,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                           UnifiedEncoderPrecision::int8);
                 static_cast<StreamingAsrManager &>(manager).loadModels(options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 unifiedkit::writeFolder(hubFolder,
                                         {{"parakeet_unified_encoder_streaming_70_13_13_int8", 122880},
                                          {"parakeet_unified_encoder_int8", 240000}});
                 std::ofstream(hubFolder / "metadata.json") << "{}";
             },
         .localFolder = {},
         .faultBundle = "parakeet_unified_encoder_int8.mlmodelc"},
        // The first process() loads the models itself, under the stop it was given.
        {.name = "OfflineDiarizerManagerProcess",
         .repo = Repo::diarizer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 try {
                     OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig())
                         .process(std::vector<float>(32000, 0.0f), {}, options.stop);
                 } catch (const OfflineDiarizationError &error) {
                     // Silence, heard once the models have loaded: the load is what the row is about.
                     if (error.errorCase() != OfflineDiarizationError::Case::noSpeechDetected)
                         throw;
                 }
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { testsupport::writeOfflineDiarizerFolder(hubFolder); }},
        {.name = "LsEendDiarizerInitialize",
         .repo = Repo::lseendAmi,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 LSEENDDiarizer(std::nullopt)
                     .initialize(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms,
                                 root, MLComputeUnits::cpuOnly, {}, options);
             },
         .publish = publishLsEend,
         .localFolder = lsEendFolder},
        {.name = "LsEendDiarizerFromTheHub",
         .repo = Repo::lseendAmi,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 LSEENDDiarizer(ModelNames::LSEEND::Variant::ami, ModelNames::LSEEND::StepSize::step100ms,
                                std::nullopt, options);
             },
         .publish = publishLsEend,
         .localFolder = lsEendFolder},
        {.name = "OfflineSortformerDiarizer",
         .repo = Repo::sortformer,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 OfflineSortformerDiarizer(OfflineSortformerConfig{})
                     .initializeFromHuggingFace(MLComputeUnits::cpuOnly, {}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::sortformerOfflineTestModel(hubFolder); }},
        {.name = "CampPlusEmbedder",
         .repo = Repo::campPlus,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &,
                    const ModelHub::CallOptions &options) { CampPlusEmbedder::load({}, options); }},
        {.name = "PocketTtsManager",
         .repo = Repo::pocketTts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 PocketTtsManager("alba", PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                  PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{})
                     .initialize(options);
             },
         .publish =
             [](const fs::path &hubFolder, const fs::path &) {
                 test_support::writePocketTtsGenerationPack(hubFolder / "v2.1/english", {});
             },
         .localFolder =
             [](const fs::path &root) { return PocketTtsResourceDownloader::repositoryFolder(root); }},
        {.name = "LuxTtsManager",
         .repo = Repo::luxtts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 LuxTtsManager(root, "gpu", MLComputeUnits::cpuOnly).initialize({}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::writeLuxTtsRepo(hubFolder, "gpu"); }},
        {.name = "LuxTtsManagerDownloadAndCreate",
         .repo = Repo::luxtts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 LuxTtsManager::downloadAndCreate(root, "gpu", MLComputeUnits::cpuOnly, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { test_support::writeLuxTtsRepo(hubFolder, "gpu"); }},
        {.name = "InflectManager",
         .repo = Repo::inflectMicro,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 InflectManager(InflectVariant::micro, root).initialize(options);
             },
         .publish = publishInflect},
        {.name = "InflectManagerDownloadAndCreate",
         .repo = Repo::inflectMicro,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &root, const ModelHub::CallOptions &options) {
                 InflectManager::downloadAndCreate(InflectVariant::micro, root, MLComputeUnits::cpuOnly, options);
             },
         .publish = publishInflect},
        {.name = "NeuTtsManager",
         .repo = Repo::neuTts,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &,
                    const ModelHub::CallOptions &options) { NeuTtsManager().initialize({}, options); },
         .publish = publishNeuTts,
         .localFolder = [](const fs::path &) { return ttsCacheFolder(Repo::neuTts); }},
        {.name = "ChatterboxManager",
         .repo = Repo::chatterbox,
         .variant = std::nullopt,
         .extraFiles = {},
         .call = [](const fs::path &,
                    const ModelHub::CallOptions &options) { ChatterboxManager().initialize({}, options); },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { chatterboxassets::writeMultilingualFolder(hubFolder); },
         .localFolder = [](const fs::path &) { return ttsCacheFolder(Repo::chatterbox); }},
        {.name = "ChatterboxNanoManager",
         .repo = Repo::chatterboxNano,
         .variant = std::nullopt,
         .extraFiles = {},
         .call =
             [](const fs::path &, const ModelHub::CallOptions &options) {
                 ChatterboxNanoManager(ChatterboxNanoOutputCapacity::standard).initialize({}, options);
             },
         .publish = [](const fs::path &hubFolder,
                       const fs::path &) { chatterboxassets::writeNanoFolder(hubFolder); },
         .localFolder = [](const fs::path &) { return ttsCacheFolder(Repo::chatterboxNano); },
         // Both capacities are published; this one takes the shared prefill model.
         .faultBundle = std::string(ModelNames::ChatterboxNano::prefillFile)},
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

// Every model bundle (compiled or package) below `folder`, relative to it, sorted.
std::vector<std::string> bundlesBelow(const fs::path &folder) {
    std::vector<std::string> bundles;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto extension = it->path().extension();
        if (it->is_directory() && (extension == ".mlmodelc" || extension == ".mlpackage")) {
            bundles.push_back(fs::relative(it->path(), folder).string());
            it.disable_recursion_pending();
        }
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

class ModelCacheConformanceTest : public model_hub_test::HubTest, public testing::WithParamInterface<Row> {
protected:
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (folder.path / "data").c_str()};
    test_support::ScopedEnv cacheHome{"XDG_CACHE_HOME", (folder.path / "cache").c_str()};
    // The synthesis cache sits below the home folder.
    test_support::ScopedEnv home{"HOME", (folder.path / "home").c_str()};
    const Row &row = GetParam();
    fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    fs::path local = row.localFolder ? row.localFolder(root) : root / std::string(folderName(row.repo));
    std::vector<std::string> bundles;

    void SetUp() override {
        fs::create_directories(root);
        if (row.pinned) {
            row.pinned->publish(hub);
        } else if (row.publish) {
            const fs::path scratch = folder.path / "scratch";
            fs::create_directories(scratch);
            row.publish(hubFolder(), scratch);
        } else {
            auto names = ModelNames::getRequiredModelNames(row.repo, row.variant);
            names.insert(row.extraFiles.begin(), row.extraFiles.end());
            for (const auto &name : names)
                publish(name);
        }
        bundles = bundlesBelow(hubFolder());
        ASSERT_FALSE(bundles.empty());
    }

    std::string hubSubfolder() const {
        if (row.pinned)
            return row.pinned->hubSubfolder + "/";
        const auto sub = subPath(row.repo);
        return sub ? std::string(*sub) + "/" : std::string();
    }

    fs::path hubFolder() const { return hub.root() / std::string(remotePath(row.repo)) / hubSubfolder(); }

    void publish(const std::string &name) {
        const fs::path at = hubFolder() / name;
        if (name.ends_with(".mlmodelc"))
            writeTinyModel(at.parent_path(), at.filename().string());
        else
            model_hub_test::writeFile(at, R"({"0": "a", "1": "b"})");
    }

    // The bundle the faults hit, and the URL path of its weights.
    std::string middleBundle() const {
        return row.faultBundle.empty() ? bundles.at(bundles.size() / 2) : row.faultBundle;
    }
    // The weights when the bundle has any, else its program: a file the transfer must fetch whole.
    std::string weightsPath(const std::string &bundle) const {
        std::string file = "/model.mil";
        for (const char *weights : {"/weights/weight.bin", "/Data/com.apple.CoreML/weights/weight.bin"})
            if (fs::exists(hubFolder() / (bundle + weights)))
                file = weights;
        // Pinned repositories are fetched at their own revision.
        const std::string remote(remotePath(row.repo));
        const std::string at =
            row.pinned ? row.pinned->revision : ModelRegistry::mapRevision(remote, revision(row.repo));
        return test_support::LocalHub::resolvePath(remote, at, hubSubfolder() + bundle + file);
    }

    ModelHub::CallOptions callOptions(std::stop_token stop = {}) const {
        ModelHub::CallOptions call = options;
        call.stop = stop;
        return call;
    }

    void call(std::stop_token stop = {}) { row.call(root, callOptions(stop)); }

    // A stop raised while the hub holds the faulted file mid-body ends the call as a cancellation, and
    // the next call completes what it left.
    void expectAStopMidTransferToCancelAndLeaveNothingDegraded() {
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

    // While the hub holds the first caller's transfer mid-body, a second caller is stopped: waiting for the
    // first (whatever lock it waits on) or fetching on its own, it ends at once, as a cancellation or done.
    // The first is stopped too before the hub lets go, so the row costs no model load (the stop test above
    // shows what a stopped transfer leaves).
    void expectAStoppedSecondCallerToEndWhileTheFirstTransfers() {
        const std::string stalled = weightsPath(middleBundle());
        hub.script(stalled, {{.stallAfter = 8}});
        std::stop_source firstStop;
        std::exception_ptr firstFailure;
        std::jthread first([&] {
            try {
                call(firstStop.get_token());
            } catch (...) {
                firstFailure = std::current_exception();
            }
        });
        ASSERT_TRUE(hub.waitForRequests(stalled, 1));
        std::stop_source stop;
        auto second = std::async(std::launch::async, [&] { call(stop.get_token()); });
        stop.request_stop();
        // A bound for the failure only: a stop-aware wait ends long before it.
        const bool ended = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        firstStop.request_stop();
        hub.releaseHeld();
        first.join();
        EXPECT_TRUE(ended) << "the stopped caller waited for the other caller's transfer";
        try {
            second.get();
        } catch (...) {
            EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()))
                << DownloadError::describe(std::current_exception());
        }
        if (firstFailure) {
            EXPECT_TRUE(RetryPolicy::isCancellation(firstFailure)) << DownloadError::describe(firstFailure);
        }
    }

    // What a caller does next: load every bundle the entry fetched, the one the faults hit among them.
    void expectLoads() const {
        if (row.pinned) {
            row.pinned->expectComplete(root);
            return;
        }
        for (const auto &bundle : bundles) {
            if (bundle == middleBundle() || fs::exists(local / bundle)) {
                EXPECT_NO_THROW(platform::coreml::MLModel::load(local / bundle)) << bundle;
            }
        }
    }
};

TEST_P(ModelCacheConformanceTest, ACutAndAFailedBundleAreRepairedByTheNextCall) {
    hub.script(weightsPath(middleBundle()), {{.cutAfter = 8}, {.status = 500}, {.status = 404}});
    EXPECT_ANY_THROW(call());

    const auto before = hub.requests().size();
    EXPECT_NO_THROW(call());
    EXPECT_GT(hub.requests().size(), before) << "the half-fetched bundle was taken as complete";
    expectLoads();
}

TEST_P(ModelCacheConformanceTest, AStopMidTransferIsACancellationAndLeavesNothingDegraded) {
    expectAStopMidTransferToCancelAndLeaveNothingDegraded();
}

TEST_P(ModelCacheConformanceTest, AStoppedSecondCallerEndsWhileTheFirstTransfers) {
    expectAStoppedSecondCallerToEndWhileTheFirstTransfers();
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
    fs::remove_all(hubFolder() / lacking);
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

// The managers' initialize reaches the downloads with the caller's stop.
class ModelCacheConformanceManagerTest : public ModelCacheConformanceTest {};

TEST_P(ModelCacheConformanceManagerTest, AStopMidTransferIsACancellationAndLeavesNothingDegraded) {
    expectAStopMidTransferToCancelAndLeaveNothingDegraded();
}

TEST_P(ModelCacheConformanceManagerTest, AStoppedSecondCallerEndsWhileTheFirstTransfers) {
    expectAStoppedSecondCallerToEndWhileTheFirstTransfers();
}

INSTANTIATE_TEST_SUITE_P(Managers, ModelCacheConformanceManagerTest, testing::ValuesIn(managerRows()),
                         [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

} // namespace model_cache_conformance_test
