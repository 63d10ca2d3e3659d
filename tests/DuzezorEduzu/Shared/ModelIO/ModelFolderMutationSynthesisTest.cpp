// The synthesis families and their grapheme-to-phoneme models in the model-folder mutation table: each
// writes the folder its own tests generate, then loads it and speaks once (or reads one word).
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/SynthesisMutationCalls.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using test_support::ModelFolderMutationTest;
using test_support::ModelOutputNaNTest;
using test_support::ModelOutputShapeTest;
using test_support::MutationFamily;

// Named, not anonymous: in a unity build the `using` below would reach the other files' anonymous namespace.
namespace synthesis_mutation_table {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using platform::coreml::MLComputeUnits;
using test_support::fixed;
using test_support::synthesisAudioText;
using test_support::synthesisOffline;

MutationFamily supertonic3Family() {
    return {"Supertonic3",
            [](const fs::path &root) {
                test_support::Supertonic3FixtureOptions options;
                options.seconds = 0.1;
                test_support::writeSupertonic3Repo(root / "supertonic3" / "supertonic-3", "dyn-int4", options,
                                                   256);
                return root / "supertonic3";
            },
            [](const fs::path &folder) {
                synthesisOffline();
                auto generator = std::make_shared<uint64_t>(7);
                Supertonic3Manager manager(folder, MLComputeUnits::cpuOnly,
                                           Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int4),
                                           [generator] {
                                               *generator = *generator * 6364136223846793005ULL + 1;
                                               return static_cast<float>(*generator >> 40) * 0x1.0p-24f;
                                           });
                manager.initialize({});
                Supertonic3VoiceStyle style;
                style.name = "Test";
                style.ttlValues.assign(50 * 256, 0.1f);
                style.ttlDims = {1, 50, 256};
                style.dpValues.assign(8 * 16, 0.1f);
                style.dpDims = {1, 8, 16};
                return synthesisAudioText(manager.synthesize("Hello", "en", style, 1, 1.0f).samples);
            }};
}

MutationFamily luxTtsFamily() {
    return {
        "LuxTts",
        [](const fs::path &root) {
            test_support::writeLuxTtsRepo(root / "luxtts" / "luxtts", "gpu");
            return root / "luxtts";
        },
        [](const fs::path &folder) {
            synthesisOffline();
            auto store = std::make_shared<LuxTtsModelStore>(folder, "gpu");
            store->loadIfNeeded({}, {});
            const std::vector<int> ids{4, 5, 6, 7, 8, 9, 4, 5, 6, 7};
            const auto prompt = testsupport::makeTone(440.0, 24000.0, 60 * 256 - 128, 0.2f * std::sqrt(2.0f));
            const auto result = LuxTtsSynthesizer(store).synthesize(ids, ids, prompt, 1.0f, 5, {});
            return std::to_string(result.generatedFrames) + " frames: " + synthesisAudioText(result.samples);
        }};
}

MutationFamily styleTts2Family() {
    MutationFamily family{
        "StyleTts2",
        [](const fs::path &root) {
            test_support::styletts2::writeDefaultStages(root / "styletts2" / "styletts2");
            return root / "styletts2";
        },
        [](const fs::path &folder) {
            synthesisOffline();
            auto store = std::make_shared<StyleTTS2ModelStore>(folder, MLComputeUnits::cpuOnly);
            store->loadIfNeeded({});
            const std::vector<int32_t> ids{0, 8, 15, 22, 29};
            const std::vector<float> mel(80 * 3, 0.0f);
            return synthesisAudioText(StyleTTS2Synthesizer(store).synthesize(ids, mel, 3, 0.3f, 0.7f, 5));
        }};
    // The decoder's samples per frame and the duration classes are the model's own.
    family.freeLastAxes = {"waveform", "duration_logits"};
    return family;
}

MutationFamily kokoroFamily() {
    return {"Kokoro",
            [](const fs::path &root) {
                const fs::path repo = root / "kokoro" / "kokoro-82m-coreml" / "ANE";
                test_support::KokoroHubFixture::writeStageBundles(repo);
                writeFileReplacing(repo / "vocab.json", test_support::KokoroHubFixture::vocabJson());
                writeFileReplacing(repo / "af_heart.bin", test_support::KokoroV3HubFixture::voiceFile(1));
                return root / "kokoro";
            },
            [](const fs::path &folder) {
                synthesisOffline();
                KokoroAneModelStore store(folder, KokoroAneComputeUnits::aneTailGpu(),
                                          KokoroAneVariant::english, KokoroAneVersion::legacy);
                store.loadIfNeeded({});
                const auto ids = store.vocabulary()->encode("abc");
                const auto style = store.voicePack("af_heart", {})->slice(static_cast<int64_t>(ids.size()));
                const auto result =
                    KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0f, store, {});
                return std::to_string(result.acousticFrames) +
                       " frames: " + synthesisAudioText(result.samples);
            }};
}

// The grapheme-to-phoneme models are read from the synthesis cache below HOME.
fs::path synthesisG2PFolder(const fs::path &home) {
    return home / ".cache" / "duzezoreduzu" / "Models" / "kokoro";
}

void synthesisG2PHome(const fs::path &folder) {
    synthesisOffline();
    ::setenv("HOME", folder.parent_path().parent_path().parent_path().parent_path().c_str(), 1);
    ::unsetenv("CI");
}

std::string synthesisSymbolsText(const std::optional<std::vector<std::string>> &symbols) {
    if (!symbols)
        return "none";
    std::string text;
    for (const auto &symbol : *symbols)
        text += symbol + " ";
    return text;
}

MutationFamily englishG2PFamily() {
    return {"EnglishG2P",
            [](const fs::path &root) {
                const fs::path folder = synthesisG2PFolder(root / "g2p-english");
                test_support::g2pmodels::writeEnglishEveryWordAs(folder, "a");
                return folder;
            },
            [](const fs::path &folder) {
                synthesisG2PHome(folder);
                G2PModel model;
                return synthesisSymbolsText(model.phonemize("abc"));
            }};
}

MutationFamily multilingualG2PFamily() {
    return {"MultilingualG2P",
            [](const fs::path &root) {
                const fs::path folder = synthesisG2PFolder(root / "g2p-multilingual");
                test_support::g2pmodels::writeMultilingualEncoder(folder);
                test_support::g2pmodels::writeMultilingualCopyDecoder(folder, 300);
                return folder;
            },
            [](const fs::path &folder) {
                synthesisG2PHome(folder);
                MultilingualG2PModel model;
                return synthesisSymbolsText(model.phonemize("un", MultilingualG2PLanguage::french));
            }};
}

// Three suites, each one CTest entry of about a minute of one core.
INSTANTIATE_TEST_SUITE_P(Synthesis, ModelFolderMutationTest,
                         testing::Values(supertonic3Family(), luxTtsFamily(), englishG2PFamily()),
                         test_support::mutationFamilyName);

INSTANTIATE_TEST_SUITE_P(SynthesisMore, ModelFolderMutationTest,
                         testing::Values(styleTts2Family(), multilingualG2PFamily()),
                         test_support::mutationFamilyName);

INSTANTIATE_TEST_SUITE_P(SynthesisKokoro, ModelFolderMutationTest, testing::Values(kokoroFamily()),
                         test_support::mutationFamilyName);

// What these families' models return, each floating output holding NaN in turn.
INSTANTIATE_TEST_SUITE_P(Synthesis, ModelOutputNaNTest,
                         testing::Values(luxTtsFamily(), kokoroFamily(), englishG2PFamily(), multilingualG2PFamily(),
                                         styleTts2Family(), supertonic3Family()),
                         test_support::mutationFamilyName);

// What they return, by shape.
INSTANTIATE_TEST_SUITE_P(Synthesis, ModelOutputShapeTest,
                         testing::Values(supertonic3Family(), styleTts2Family()),
                         test_support::mutationFamilyName);

} // namespace synthesis_mutation_table
