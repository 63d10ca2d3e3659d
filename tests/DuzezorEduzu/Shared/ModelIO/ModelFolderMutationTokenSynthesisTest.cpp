// The synthesis families that speak through a language model's speech tokens (NeuTTS, Chatterbox) in the
// model-folder mutation table: each writes the folder its own tests generate, loads it and makes one call.
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/NeuTtsModelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using test_support::ModelFolderMutationTest;
using test_support::MutationFamily;

// Named, not anonymous: in a unity build the `using` below would reach the other files' anonymous namespace.
namespace token_synthesis_mutation_table {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using test_support::fixed;

// What an encoding gives the model: how many ids, and whether each is a row of the text table. A
// vocabulary that gives a piece another free id encodes differently and soundly; the ids themselves
// are not the outcome.
std::string tokenSynthesisEncodingText(const std::vector<int64_t> &ids, int64_t tableRows) {
    const bool inside =
        std::all_of(ids.begin(), ids.end(), [&](int64_t id) { return id >= 0 && id < tableRows; });
    return std::to_string(ids.size()) + " ids, " + (inside ? "each a row" : "not all rows") + " of the " +
           std::to_string(tableRows) + "-row text table";
}

MutationFamily neuTtsFamily() {
    namespace fixture = test_support::neutts_fixture;
    return {
        "NeuTts",
        [](const fs::path &root) {
            // Every position favours the end token, so a call speaks the fifty codes the end waits for;
            // a context of 64 positions holds them, and keeps the caches a row fills small.
            fixture::Options options;
            options.script.assign(2048, static_cast<int32_t>(fixture::generationEnd));
            options.context = 64;
            fixture::writeRepo(root / "neutts" / "neutts-2e",
                               {{"alpha", fixture::referenceJson({4, 5, 6}, "r")}}, options);
            return root / "neutts";
        },
        [](const fs::path &folder) {
            HFClient::setOfflineMode(true);
            const NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
            const auto result =
                NeuTtsSynthesizer(NeuTtsModels::load(folder, {}, {})).synthesize("t", "alpha", "neutral", 1.0f, 1, 5);
            double sum = 0;
            for (const float sample : result.samples)
                sum += sample;
            return std::to_string(result.generatedTokens) + " tokens, " + std::to_string(result.codeCount) +
                   " codes, " + std::to_string(result.samples.size()) + " samples, sum " + fixed(sum);
        }};
}

// The multilingual set and the Nano set each alone: a row loads only the tables of the set it changes.
MutationFamily chatterboxMultilingualFamily() {
    return {"ChatterboxMultilingual",
            [](const fs::path &root) {
                chatterboxassets::writeMultilingualFolder(root / "chatterbox" / "chatterbox-multilingual");
                return root / "chatterbox";
            },
            [](const fs::path &folder) {
                HFClient::setOfflineMode(true);
                const auto models = ChatterboxModels::load(folder, {}, {});
                return "tables " + std::to_string(models.tables->speechEmb().rows) + ", voice " +
                       std::to_string(models.voice->condEmb.rows) + ", " +
                       tokenSynthesisEncodingText(models.tokenizer->encode("hi.", "en"),
                                                  models.tables->textEmb().rows);
            }};
}

MutationFamily chatterboxNanoFamily() {
    return {"ChatterboxNano",
            [](const fs::path &root) {
                chatterboxassets::writeNanoFolder(root / "chatterbox" / "chatterbox-nano");
                return root / "chatterbox";
            },
            [](const fs::path &folder) {
                HFClient::setOfflineMode(true);
                const auto nano = ChatterboxNanoModels::load(folder, ChatterboxNanoOutputCapacity::standard, {}, {});
                return "voice " + std::to_string(nano.voice()->condEmb.rows) + ", " +
                       tokenSynthesisEncodingText(nano.tokenizer()->encode("Hi."), nano.tables()->textEmb.rows);
            }};
}

INSTANTIATE_TEST_SUITE_P(SynthesisTokens, ModelFolderMutationTest,
                         testing::Values(chatterboxMultilingualFamily()), test_support::mutationFamilyName);

// Nano's 50,276-row text table is read a row at a time, so its rows load quickly: an entry of its own.
INSTANTIATE_TEST_SUITE_P(SynthesisTokensRealSize, ModelFolderMutationTest,
                         testing::Values(chatterboxNanoFamily()), test_support::mutationFamilyName);
// NeuTTS's 66,536-id tokenizer is read at every row's load: an entry of its own.
INSTANTIATE_TEST_SUITE_P(SynthesisTokensNeuTts, ModelFolderMutationTest,
                         testing::Values(neuTtsFamily()), test_support::mutationFamilyName);

} // namespace token_synthesis_mutation_table
