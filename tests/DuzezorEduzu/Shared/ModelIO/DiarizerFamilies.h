#pragma once
// The detectors, diarizers, the speaker embedder, the enhancer and the decision model as tables of
// model folders see them: each family's generated folder, loaded as the family loads it, and one call
// giving a text of the whole result.
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzManager.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/Speaker/CampPlusModels.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/VAD/FsmnVadTestModels.h"
#include "tests/support/CampPlusModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/DedA1RavuzModelFixture.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/SortformerModelFixture.h"

#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"

#include <cmath>
#include <string>
#include <vector>

namespace diarizer_families {

using test_support::MutationFamily;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using test_support::fixed;

// Every finalized segment of a streaming diarizer's timeline, slot by slot.
inline std::string diarizerMutationTimelineText(const DuzezorEduzu::DiarizerTimeline &timeline) {
    std::string text = std::to_string(timeline.numFinalizedFrames()) + ": ";
    for (const auto &[slot, speaker] : timeline.speakers())
        for (const auto &segment : speaker->finalizedSegments())
            text += std::to_string(slot) + " " + std::to_string(segment.startFrame) + "-" +
                    std::to_string(segment.endFrame) + "; ";
    return text;
}

inline std::string diarizerMutationValuesText(const std::vector<float> &values) {
    std::string text;
    for (const float value : values)
        text += fixed(value) + " ";
    return text;
}

inline MutationFamily fsmnVadFamily() {
    return {.name = "FsmnVad",
            .write =
                [](const fs::path &root) {
                    fsmntest::writeModels(root / "fsmn");
                    return root / "fsmn";
                },
            .call =
                [](const fs::path &folder) {
                    DuzezorEduzu::FsmnVadManager vad(DuzezorEduzu::FsmnVadModels::load(folder));
                    std::vector<float> audio(16000, 0.0f);
                    return diarizerMutationValuesText(vad.silenceProbabilities(audio));
                }};
}

inline MutationFamily offlineDiarizerFamily() {
    return {.name = "OfflineDiarizer",
            .write =
                [](const fs::path &root) {
                    testsupport::writeOfflineDiarizerFolder(root / "offline");
                    return root / "offline";
                },
            .call =
                [](const fs::path &folder) {
                    // The four models and the PLDA parameters as the manager's own tests load them.
                    DuzezorEduzu::OfflineDiarizerModels models;
                    models.segmentationModel =
                        platform::coreml::MLModel::load(folder / "Segmentation.mlmodelc");
                    models.fbankModel = platform::coreml::MLModel::load(folder / "FBank.mlmodelc");
                    models.embeddingModel = platform::coreml::MLModel::load(folder / "Embedding.mlmodelc");
                    models.pldaRhoModel = platform::coreml::MLModel::load(folder / "PldaRho.mlmodelc");
                    models.pldaPsi = DuzezorEduzu::OfflineDiarizerModels::loadPLDAPsi(folder);
                    DuzezorEduzu::OfflineDiarizerManager manager(
                        DuzezorEduzu::OfflineDiarizerConfig::defaultConfig());
                    manager.initialize(std::move(models));
                    const auto result = manager.process(testsupport::makeSpeakerTurns({{1, 5.0}, {2, 5.0}}), {}, {});
                    std::string text;
                    for (const auto &segment : result.segments)
                        text += segment.speakerId() + " " + fixed(segment.startTimeSeconds()) + "-" +
                                fixed(segment.endTimeSeconds()) + "; ";
                    return text;
                }};
}

inline MutationFamily lseendFamily() {
    return {.name = "LsEend",
            .write = [](const fs::path &root) { return test_support::lseendTestModel(root / "lseend"); },
            .call =
                [](const fs::path &folder) {
                    DuzezorEduzu::LSEENDDiarizer diarizer(
                        std::make_shared<DuzezorEduzu::LSEENDModel>(folder));
                    std::vector<float> audio = test_support::lseendTestTone(0.0f, 1.0);
                    const auto voice = test_support::lseendTestTone(test_support::lseendTestToneHz(1), 1.0);
                    audio.insert(audio.end(), voice.begin(), voice.end());
                    return diarizerMutationTimelineText(
                        diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}, {}));
                }};
}

inline MutationFamily nemotron3Family() {
    return {.name = "Nemotron3Diarizer",
            .write =
                [](const fs::path &root) {
                    test_support::nemotron3MonolithicTestModel(root / "nemotron3");
                    test_support::writeNemotron3Assets(root / "nemotron3");
                    return root / "nemotron3";
                },
            .call =
                [](const fs::path &folder) {
                    const auto config = DuzezorEduzu::Nemotron3Config::fast();
                    DuzezorEduzu::Nemotron3Diarizer diarizer(
                        config, DuzezorEduzu::Nemotron3Models::load(config, folder, MLComputeUnits::cpuOnly));
                    std::vector<float> audio(16000);
                    for (std::size_t i = 0; i < audio.size(); ++i)
                        audio[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.07));
                    const auto whole = diarizer.processComplete(audio);
                    return std::to_string(whole.frameCount) + ": " +
                           diarizerMutationValuesText(whole.probabilities);
                }};
}

inline MutationFamily sortformerFamily() {
    return {
        .name = "StreamingSortformer",
        .write = [](const fs::path &root) { return test_support::sortformerTestModel(root / "sortformer"); },
        .call =
            [](const fs::path &folder) {
                DuzezorEduzu::SortformerDiarizer diarizer;
                diarizer.initialize(folder, MLComputeUnits::cpuOnly);
                std::vector<float> audio(16680 + 7680);
                for (std::size_t i = 0; i < audio.size(); ++i)
                    audio[i] = (i / 8000) % 2 == 0
                                   ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1500.0 *
                                                                        static_cast<double>(i) / 16000.0))
                                   : 0.0f;
                auto &timeline = diarizer.processComplete(audio, std::nullopt, false, true, nullptr, {});
                return diarizerMutationTimelineText(timeline) +
                       diarizerMutationValuesText(timeline.finalizedPredictions());
            }};
}

inline MutationFamily campPlusFamily() {
    return {.name = "CampPlus",
            .write =
                [](const fs::path &root) {
                    test_support::writeCampPlusEchoPreprocessor(root / "campplus");
                    test_support::writeCampPlusMeanModel(root / "campplus");
                    return root / "campplus";
                },
            .call =
                [](const fs::path &folder) {
                    DuzezorEduzu::CampPlusEmbedder embedder(DuzezorEduzu::CampPlusModels::load(folder));
                    return diarizerMutationValuesText(embedder.embed(std::vector<float>(1600, 0.25f)));
                }};
}

inline MutationFamily dararOruFamily() {
    using DuzezorEduzu::DararOruConfig;
    return {.name = "DararOru",
            .write =
                [](const fs::path &root) {
                    const DararOruConfig &config = DararOruConfig::defaultConfig();
                    const std::string file =
                        DuzezorEduzu::ModelNames::DararORU::modelFile(config.variant, config.chunk);
                    test_support::writeDararOruTestModel(
                        root / "dararoru", fs::path(file).stem().string(),
                        {.samples = samplesPerCall(config.chunk), .tracksLevel = true});
                    return root / "dararoru";
                },
            .call =
                [](const fs::path &folder) {
                    DararOruConfig config = DararOruConfig::defaultConfig();
                    config.computeUnits = MLComputeUnits::cpuOnly;
                    const DuzezorEduzu::DararOruManager manager(config, folder);
                    std::vector<float> mic(5000);
                    for (std::size_t i = 0; i < mic.size(); ++i)
                        mic[i] = static_cast<float>(i % 97) / 128.0f - 0.25f;
                    return diarizerMutationValuesText(manager.process(mic, {}));
                }};
}

inline MutationFamily dedA1RavuzFamily() {
    return {.name = "DedA1Ravuz",
            .write =
                [](const fs::path &root) {
                    return test_support::writeDedA1RavuzTestModel(root / "ded",
                                                                  "ded_a1_ravuz_fp16_options32");
                },
            .call =
                [](const fs::path &folder) {
                    const DuzezorEduzu::DedA1RavuzManager manager(platform::coreml::MLModel::load(folder));
                    const auto result = manager.score("which one", {"alpha", "beta", "gamma"}, {});
                    return std::to_string(result.selectedIndex) + " " + result.selectedOption + ": " +
                           diarizerMutationValuesText(result.probabilities) + "| " +
                           diarizerMutationValuesText(result.logits);
                }};
}

} // namespace diarizer_families
