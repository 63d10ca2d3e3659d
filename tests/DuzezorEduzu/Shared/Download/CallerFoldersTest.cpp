// A folder as the caller wrote it, with a trailing "/" or as a bare name below the working folder, means
// what a shell user means, in every family that takes a folder.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/AsrModelsTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;

// The working folder for one scope.
class CallerWorkingFolder {
public:
    explicit CallerWorkingFolder(const fs::path &folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CallerWorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

class CallerFoldersTest : public testing::Test {
protected:
    test_support::TempFolder folder{"caller-folders"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    fs::path work = folder.path() / "work";

    void SetUp() override {
        fs::create_directories(work);
        test_support::publishCtcModelFolder(hub.root());
        const auto diarizer = hub.root() / "VoxtaneInference/speaker-diarization-coreml";
        testsupport::writeOnlineLevelSegmentationModel(diarizer);
        testsupport::writeOnlineLevelEmbeddingModel(diarizer);
        test_support::lseendTestModel(hub.root() / "VoxtaneInference/ls-eend-coreml/optimized/ami/100ms");
        testsupport::writeOfflineDiarizerFolder(diarizer);
        const fs::path tdt =
            asr_models_test::writeModelFolder(folder.path() / "staging", AsrModelVersion::v3);
        fs::rename(tdt, hub.root() / "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml");
        const auto nemotron3 = hub.root() / "VoxtaneInference/nemotron-3-diarization-coreml";
        test_support::nemotron3MonolithicTestModel(nemotron3 / "monolithic/v2");
        test_support::writeNemotron3Assets(nemotron3);
        test_support::writeDedA1RavuzTestModel(hub.root() / "VoxtaneInference/ded-a1-ravuz-coreml",
                                               "ded_a1_ravuz_fp16_options32");
        vadtest::writeSileroModel(hub.root() / "VoxtaneInference/silero-vad-coreml");
        streamingkit::writeEouModelFolder(
            hub.root() / "VoxtaneInference/parakeet-realtime-eou-120m-coreml/160ms", {.script = {{4}}});
    }
};

TEST_F(CallerFoldersTest, ATrailingSeparatorOrABareNameMeansTheFolderAShellUserMeans) {
    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    const auto nemotron3Folder = [](const fs::path &folder) {
        test_support::nemotron3MonolithicTestModel(folder);
        test_support::writeNemotron3Assets(folder);
    };
    const std::string dararOruModel = ModelNames::DararORU::modelFile(DararOruConfig::defaultConfig().variant,
                                                                      DararOruConfig::defaultConfig().chunk);
    const auto publishStyleTts2Bucket = [&] {
        for (const auto &model : ModelNames::StyleTTS2::bucketModels(64))
            test_support::KokoroHubFixture::writeTinyBundle(
                hub.root() / "VoxtaneInference/StyleTTS-2-coreml/iteration_3/compiled",
                fs::path(model).stem().string());
    };
    const auto dararOruFolder = [&](const fs::path &folder) {
        test_support::writeDararOruTestModel(
            folder, dararOruModel.substr(0, dararOruModel.size() - 9),
            {.samples = samplesPerCall(DararOruConfig::defaultConfig().chunk)});
    };
    struct Case {
        const char *family;
        std::string given; // relative to the working folder, or "/" first for a path below it
        std::function<void(const fs::path &given)> call;
        fs::path expected; // relative to the working folder: what must exist afterwards
        fs::path absent;   // what must not (a second copy below the folder itself)
    } cases[] = {
        {"CTC model set, trailing /", "/models/parakeet-ctc-110m-coreml/",
         [](const fs::path &given) {
             CtcModels::load(CtcModels::download(given, CtcModelVariant::ctc110m, false, {}),
                             CtcModelVariant::ctc110m, {});
         },
         "models/parakeet-ctc-110m-coreml/vocab.json",
         "models/parakeet-ctc-110m-coreml/parakeet-ctc-110m-coreml"},
        {"CTC model set, bare name", "parakeet-ctc-110m-coreml",
         [](const fs::path &given) {
             CtcModels::load(CtcModels::download(given, CtcModelVariant::ctc110m, false, {}),
                             CtcModelVariant::ctc110m, {});
         },
         "parakeet-ctc-110m-coreml/vocab.json", "parakeet-ctc-110m-coreml/parakeet-ctc-110m-coreml"},
        {"online diarizer, trailing /", "/cache/speaker-diarization/",
         [&](const fs::path &given) { DiarizerModels::download(given, cpuOnly, {}, {}); },
         "cache/speaker-diarization/wespeaker_v2.mlmodelc/model.mil",
         "cache/speaker-diarization/speaker-diarization"},
        {"online diarizer, bare name", "speaker-diarization",
         [&](const fs::path &given) { DiarizerModels::download(given, cpuOnly, {}, {}); },
         "speaker-diarization/wespeaker_v2.mlmodelc/model.mil", "speaker-diarization/speaker-diarization"},
        {"LS-EEND, bare name", "lseend-models",
         [](const fs::path &given) {
             LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant::ami,
                                              ModelNames::LSEEND::StepSize::step100ms, given,
                                              platform::coreml::MLComputeUnits::cpuOnly, {}, {});
         },
         "lseend-models/ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc/model.mil", ""},
        // The recogniser's download hands back the folder as meant, and the load it feeds finds the models.
        {"TDT model set, trailing /", "/models/parakeet-tdt-0.6b-v3/",
         [&](const fs::path &given) {
             const fs::path folder = AsrModels::download(given, false, AsrModelVersion::v3,
                                                         ParakeetEncoderPrecision::int8, {}, {});
             EXPECT_EQ(folder, fs::current_path() / "models/parakeet-tdt-0.6b-v3");
             AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                             std::nullopt, {}, {});
         },
         "models/parakeet-tdt-0.6b-v3/parakeet_vocab.json",
         "models/parakeet-tdt-0.6b-v3/parakeet-tdt-0.6b-v3"},
        {"TDT model set, bare name", "parakeet-tdt-0.6b-v3",
         [&](const fs::path &given) {
             const fs::path folder = AsrModels::download(given, false, AsrModelVersion::v3,
                                                         ParakeetEncoderPrecision::int8, {}, {});
             EXPECT_EQ(folder, fs::current_path() / "parakeet-tdt-0.6b-v3");
             AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                             std::nullopt, {}, {});
         },
         "parakeet-tdt-0.6b-v3/parakeet_vocab.json", ""},
        {"offline diarizer, trailing /", "/diarization/",
         [&](const fs::path &given) { OfflineDiarizerModels::load(given, cpuOnly, {}, {}); },
         "diarization/speaker-diarization/plda-parameters.json", ""},
        {"Nemotron 3, bare name", "nemotron-models",
         [&](const fs::path &given) {
             Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), given,
                                                  platform::coreml::MLComputeUnits::cpuOnly, {}, {});
         },
         "nemotron-models/nemotron-3-diarization/learnable_sil_emb.bin", ""},
        {"option-decision model, bare name", "decision-models",
         [&](const fs::path &given) {
             DedA1RavuzManager::load(given, platform::coreml::MLComputeUnits::cpuOnly, {}, {});
         },
         "decision-models/ded-a1-ravuz/ded_a1_ravuz_fp16_options32.mlmodelc/model.mil", ""},
        {"Silero VAD, trailing /", "/vad/",
         [&](const fs::path &given) {
             VadManager(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly), given, {}, {});
         },
         "vad/Models/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc/model.mil", ""},
        // Families that load from the folder itself: the models are put there first.
        {"Nemotron 3 (its own folder), trailing /", "/nemotron-folder/",
         [&](const fs::path &given) {
             nemotron3Folder(fs::current_path() / "nemotron-folder");
             Nemotron3Models::load(Nemotron3Config::fast(), given, platform::coreml::MLComputeUnits::cpuOnly);
         },
         "nemotron-folder/learnable_sil_emb.bin", ""},
        {"Nemotron 3 (its own folder), bare name", "nemotron-folder",
         [&](const fs::path &given) {
             nemotron3Folder(fs::current_path() / "nemotron-folder");
             Nemotron3Models::load(Nemotron3Config::fast(), given, platform::coreml::MLComputeUnits::cpuOnly);
         },
         "nemotron-folder/learnable_sil_emb.bin", ""},
        {"DararORU (its own folder), trailing /", "/enhancer/",
         [&](const fs::path &given) {
             dararOruFolder(fs::current_path() / "enhancer");
             DararOruManager(DararOruConfig::defaultConfig(), given);
         },
         "enhancer/" + dararOruModel, ""},
        {"DararORU (its own folder), bare name", "enhancer",
         [&](const fs::path &given) {
             dararOruFolder(fs::current_path() / "enhancer");
             DararOruManager(DararOruConfig::defaultConfig(), given);
         },
         "enhancer/" + dararOruModel, ""},
        // The repository folder itself: the download root is its parent.
        {"StyleTTS2 bucket, trailing /", "/models/styletts2/",
         [&](const fs::path &given) {
             publishStyleTts2Bucket();
             StyleTTS2ResourceDownloader::ensureBucket(64, given, {});
         },
         "models/styletts2/fused_diffusion_sampler_fp16_t64.mlmodelc/coremldata.bin",
         "models/styletts2/styletts2"},
        {"StyleTTS2 bucket, trailing /.", "/models/styletts2/.",
         [&](const fs::path &given) {
             publishStyleTts2Bucket();
             StyleTTS2ResourceDownloader::ensureBucket(64, given, {});
         },
         "models/styletts2/fused_diffusion_sampler_fp16_t64.mlmodelc/coremldata.bin",
         "models/styletts2/styletts2"},
        {"StyleTTS2 bucket, bare name", "styletts2",
         [&](const fs::path &given) {
             publishStyleTts2Bucket();
             StyleTTS2ResourceDownloader::ensureBucket(64, given, {});
         },
         "styletts2/fused_diffusion_sampler_fp16_t64.mlmodelc/coremldata.bin", "styletts2/styletts2"},
        {"end-of-utterance recogniser, bare name", "eou-models",
         [&](const fs::path &given) {
             StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
             manager.loadModels(given, std::nullopt, {}, {});
         },
         "eou-models/parakeet-eou-streaming/160ms/vocab.json", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        fs::remove_all(work);
        fs::create_directories(work);
        const CallerWorkingFolder inside(work);
        const fs::path given =
            c.given.starts_with("/") ? fs::path(work.string() + c.given) : fs::path(c.given);
        EXPECT_NO_THROW(c.call(given));
        EXPECT_TRUE(fs::exists(work / c.expected)) << (work / c.expected);
        if (!c.absent.empty()) {
            EXPECT_FALSE(fs::exists(work / c.absent)) << "a second copy below the folder given";
        }
    }

    // Offline, the folder given with a trailing "/" is the one the download filled: it loads.
    fs::remove_all(work);
    DiarizerModels::download(work / "speaker-diarization", cpuOnly, {}, {});
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(DiarizerModels::load(fs::path(work.string() + "/speaker-diarization/"), cpuOnly, {}, {}));
    ModelHub::setOfflineMode(false);
}

// "Compiled folder or package" is decided on the folder as meant: "X.mlmodelc/" is a compiled folder.
TEST_F(CallerFoldersTest, ACompiledFolderWithATrailingSeparatorLoadsAsACompiledFolder) {
    const fs::path model = test_support::sortformerTestModel(folder.path());
    EXPECT_NO_THROW(SortformerModels::load(SortformerConfig::defaultConfig(), fs::path(model.string() + "/"),
                                           platform::coreml::MLComputeUnits::cpuOnly));
}

// ---- Synthesis families ----

class SynthesisCallerFoldersTest : public CallerFoldersTest {
protected:
    void SetUp() override {
        CallerFoldersTest::SetUp();
        test_support::writeLuxTtsRepo(hub.root() / "VoxtaneInference/luxtts-coreml", "gpu");
        test_support::writeSupertonic3Repo(hub.root() / "VoxtaneInference/supertonic-3-coreml", "dyn-int4");
        const fs::path paradee = hub.root() / "VoxtaneInference/paradee-8m-coreml/int8";
        test_support::paradee::writeTextModel(paradee);
        test_support::paradee::writeAcousticModel(paradee);
        test_support::paradee::writeVocabulary(paradee, {{"a", 1}});
        test_support::inflect::writeAll(hub.root() / "VoxtaneInference/inflect-v2-coreml/nano", {}, {});
        test_support::writePocketTtsPack(hub.root() / "VoxtaneInference/pocket-tts-coreml/v2.1/english", 6,
                                         "gpu");
        test_support::neutts_fixture::writeRepo(
            hub.root() / "VoxtaneInference/neutts-2e-coreml",
            {{"alpha", test_support::neutts_fixture::referenceJson({1, 2}, "a")}});
        chatterboxassets::writeModelSetStubs(hub.root() / "VoxtaneInference/chatterbox-multilingual-coreml",
                                             ChatterboxModels::layout());
        chatterboxassets::writeModelSetStubs(
            hub.root() / "VoxtaneInference/chatterbox-nano-coreml",
            ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity::standard));
        const fs::path styleTts2 = hub.root() / "VoxtaneInference/StyleTTS-2-coreml/iteration_3/compiled";
        for (const auto &model : ModelNames::StyleTTS2::requiredModels())
            if (model.ends_with(".mlmodelc"))
                test_support::KokoroHubFixture::writeTinyBundle(styleTts2, fs::path(model).stem().string());
    }
    test_support::KokoroHubFixture kokoro{hub};
    NeuTtsConstants::ScopedPresetSpeakers neuTtsSpeakers{{"alpha"}};
};

// The road through the cache of a Chatterbox model set, with small models (its tables are not read).
void loadChatterboxModelSet(const ChatterboxModelSet::Layout &layout, const fs::path &root) {
    static const AppLogger logger("ChatterboxModels");
    ChatterboxModelSet::loadModels(layout, ChatterboxModelSet::ensureFiles(layout, root, {}, logger, {}), {},
                                   logger, {});
}

// Each synthesis family's cache root as the caller wrote it: the download lands in it, and a second
// call with the same text, offline, loads what the first brought.
TEST_F(SynthesisCallerFoldersTest, ATrailingSeparatorOrABareNameIsTheCacheRootAShellUserMeans) {
    using platform::coreml::MLComputeUnits;
    struct Family {
        const char *name;
        std::function<void(const fs::path &root)> call;
        fs::path expected; // relative to the root: what the download must have written
    } families[] = {
        {"LuxTTS", [](const fs::path &root) { LuxTtsModelStore(root, "gpu").loadIfNeeded({}, {}); },
         "luxtts/tokens.txt"},
        {"Supertonic-3",
         [](const fs::path &root) {
             Supertonic3ModelStore(root, MLComputeUnits::cpuOnly,
                                   Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4))
                 .loadIfNeeded({});
         },
         "supertonic-3/unicode_indexer.json"},
        {"Paradee",
         [](const fs::path &root) {
             ParadeeModelStore(ParadeeVariant::int8, root, MLComputeUnits::cpuOnly).loadIfNeeded({});
         },
         "paradee-8m-coreml/int8/vocab.json"},
        {"Inflect",
         [](const fs::path &root) {
             InflectModelStore(InflectVariant::nano, root, MLComputeUnits::cpuOnly).loadIfNeeded({});
         },
         "inflect-v2-coreml/nano/encoder.mlmodelc/model.mil"},
        {"PocketTTS",
         [](const fs::path &root) {
             PocketTtsModelStore(PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu, {})
                 .loadIfNeeded({});
         },
         "Models/pocket-tts/v2.1/english/constants_bin/bos_emb.bin"},
        {"NeuTTS", [](const fs::path &root) { NeuTtsModels::load(root, {}, {}); }, "neutts-2e/tokenizer.json"},
        {"Kokoro",
         [](const fs::path &root) {
             KokoroAneResourceDownloader::ensureModels(KokoroAneVariant::english, root, {}, {});
         },
         "kokoro-82m-coreml/ANE/vocab.json"},
        {"Chatterbox", [](const fs::path &root) { loadChatterboxModelSet(ChatterboxModels::layout(), root); },
         "chatterbox-multilingual/tables/tables.safetensors"},
        {"Chatterbox Nano",
         [](const fs::path &root) {
             loadChatterboxModelSet(ChatterboxNanoModels::layout(ChatterboxNanoOutputCapacity::standard),
                                    root);
         },
         "chatterbox-nano/tokenizer/merges.txt"},
        {"StyleTTS2",
         [](const fs::path &root) { StyleTTS2ResourceDownloader::ensureDefaultModels(root, {}, {}); },
         "styletts2/bert_fp16.mlmodelc/model.mil"},
    };
    for (const auto &family : families)
        for (const std::string given : {"/models/", "models"}) {
            SCOPED_TRACE(std::string(family.name) + ", " + given);
            fs::remove_all(work);
            fs::create_directories(work);
            const CallerWorkingFolder inside(work);
            const fs::path root = given.starts_with("/") ? fs::path(work.string() + given) : fs::path(given);
            EXPECT_NO_THROW(family.call(root));
            EXPECT_TRUE(fs::exists(work / "models" / family.expected)) << (work / "models" / family.expected);
            ModelHub::setOfflineMode(true);
            EXPECT_NO_THROW(family.call(root)) << "the second call finds what the first brought";
            ModelHub::setOfflineMode(false);
        }
}

} // namespace
