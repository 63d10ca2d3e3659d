// Rows of the cached-copy table for the synthesis families.
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "tests/support/CachedCopyFamilyTable.h"
#include "tests/support/NeuTtsModelFixture.h"

namespace test_support {
namespace {

using namespace DuzezorEduzu;

const std::string neuTtsRepo = "VoxtaneInference/neutts-2e-coreml";

CachedCopyFamily neuTtsRow(std::string name, std::string file, bool cut = true) {
    const std::map<std::string, std::string> references{
        {"alpha", neutts_fixture::referenceJson({1, 2}, "a")}};
    return {
        .name = std::move(name),
        .publishAndCache = [references](CachedCopyWorld &world) -> std::shared_ptr<void> {
            auto presets =
                std::make_shared<NeuTtsConstants::ScopedPresetSpeakers>(std::vector<std::string>{"alpha"});
            neutts_fixture::writeRepo(world.hub.root() / neuTtsRepo, references);
            neutts_fixture::writeRepo(world.root / "neutts-2e", references);
            return presets;
        },
        .cachedFile = "neutts-2e/" + file,
        .hubFile = LocalHub::resolvePath(neuTtsRepo, "main", file),
        .use = [](CachedCopyWorld &world) { NeuTtsModels::load(world.root); },
        .cut = cut,
    };
}

INSTANTIATE_TEST_SUITE_P(Synthesis, CachedCopyFamiliesTest,
                         testing::Values(neuTtsRow("NeuTtsTokenizer", "tokenizer.json"),
                                         neuTtsRow("NeuTtsCodecProgram",
                                                   "NeuCodec-Decoder-fp16.mlmodelc/model.mil")),
                         cachedCopyFamilyName);

} // namespace
} // namespace test_support
