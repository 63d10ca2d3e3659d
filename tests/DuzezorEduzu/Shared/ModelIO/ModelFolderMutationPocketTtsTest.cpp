// PocketTTS in the model-folder mutation table: the generation pack its own tests write (conditioner,
// flow LM, flow decoder, Mimi decoder, constants), loaded offline and speaking one short sentence.
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsModelStore.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/SynthesisMutationCalls.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/PocketTtsModelFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pockettts_mutation_rows {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using test_support::ModelFolderMutationTest;
using test_support::ModelOutputNaNTest;
using test_support::MutationFamily;

MutationFamily pocketTtsFamily() {
    return {"PocketTts",
            [](const fs::path &root) {
                test_support::PocketTtsGenerationSpec spec;
                spec.eosBias = 1000.0; // speech ends at the first step: three frames
                test_support::writePocketTtsGenerationPack(
                    root / "pockettts" / "Models" / "pocket-tts" / "v2.1" / "english", spec);
                return root / "pockettts";
            },
            [](const fs::path &folder) {
                test_support::synthesisOffline();
                auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, folder,
                                                                   PocketTtsPrecision::fp16,
                                                                   PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
                store->loadIfNeeded({});
                const auto result = PocketTtsSynthesizer::synthesize(store, "Hello there.",
                                                                     test_support::pocketTtsPositionVoice(10), 0.0f, 1,
                                                                     false, 512, PocketTtsLanguage::english, {});
                return std::to_string(result.frameCount) + " frames: " +
                       test_support::synthesisAudioText(result.samples);
            }};
}

INSTANTIATE_TEST_SUITE_P(SynthesisPocket, ModelFolderMutationTest, testing::Values(pocketTtsFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(SynthesisPocket, ModelOutputNaNTest, testing::Values(pocketTtsFamily()),
                         test_support::mutationFamilyName);

} // namespace pockettts_mutation_rows
