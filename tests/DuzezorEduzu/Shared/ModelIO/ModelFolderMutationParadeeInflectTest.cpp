// Paradee and Inflect in the model-folder tables: the folders their own tests write (Paradee's text and
// acoustic models with the phoneme vocabulary; Inflect's encoder and bucket decoders), loaded offline
// through each store and speaking a few ids.
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectModelStore.h"
#include "DuzezorEduzu/TTS/Inflect/Pipeline/InflectSynthesizer.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeModelStore.h"
#include "DuzezorEduzu/TTS/Paradee/Pipeline/ParadeeSynthesizer.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/SynthesisMutationCalls.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace paradee_inflect_mutation_rows {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using platform::coreml::MLComputeUnits;
using test_support::ModelFolderMutationTest;
using test_support::ModelOutputNaNTest;
using test_support::ModelOutputShapeTest;
using test_support::ModelProgramMutationTest;
using test_support::MutationFamily;

MutationFamily paradeeFamily() {
    return {"Paradee",
            [](const fs::path &root) {
                const fs::path folder = root / "paradee" / "paradee-8m-coreml" / "int8";
                test_support::paradee::writeTextModel(folder);
                test_support::paradee::writeAcousticModel(folder);
                test_support::paradee::writeVocabulary(folder, {{"a", 1}, {"b", 2}, {"h", 3}, {"o", 5}});
                return root / "paradee";
            },
            [](const fs::path &folder) {
                test_support::synthesisOffline();
                ParadeeModelStore store(ParadeeVariant::int8, folder, MLComputeUnits::cpuOnly);
                store.loadIfNeeded({});
                const auto models = store.inUse();
                const std::vector<int32_t> ids{3, 1, 2, 5};
                return std::to_string(models.vocab ? 1 : 0) + " vocabulary, " +
                       test_support::synthesisAudioText(
                           ParadeeSynthesizer::synthesize(ids, 1.0f, 7, *models.text, *models.acoustic));
            }};
}

MutationFamily inflectFamily() {
    return {"Inflect",
            [](const fs::path &root) {
                test_support::inflect::writeAll(root / "inflect" / "inflect-v2-coreml" / "nano", {}, {});
                return root / "inflect";
            },
            [](const fs::path &folder) {
                test_support::synthesisOffline();
                auto store = std::make_shared<InflectModelStore>(InflectVariant::nano, folder, MLComputeUnits::cpuOnly);
                store->loadIfNeeded({});
                const InflectSynthesizer synthesizer(store, InflectVariant::nano);
                return test_support::synthesisAudioText(
                    synthesizer.synthesize(std::vector<int32_t>{0, 5, 9}, 0.667f, 1.0f, 1));
            }};
}

INSTANTIATE_TEST_SUITE_P(SynthesisParadeeInflect, ModelFolderMutationTest,
                         testing::Values(paradeeFamily(), inflectFamily()), test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(SynthesisParadeeInflect, ModelOutputShapeTest,
                         testing::Values(paradeeFamily(), inflectFamily()), test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(SynthesisParadeeInflect, ModelOutputNaNTest,
                         testing::Values(paradeeFamily(), inflectFamily()), test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ProgramSynthesisParadeeInflect, ModelProgramMutationTest,
                         testing::Values(paradeeFamily(), inflectFamily()), test_support::mutationFamilyName);

} // namespace paradee_inflect_mutation_rows
