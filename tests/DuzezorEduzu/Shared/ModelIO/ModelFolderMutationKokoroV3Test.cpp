// Kokoro V3 in the model-folder mutation table: the three stage folders its own tests write (base,
// fast with the native source, decoder), loaded and speaking five ids.
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/SynthesisMutationCalls.h"
#include "tests/support/KokoroV3ModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kokorov3_mutation_rows {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;
using test_support::ModelFolderMutationTest;
using test_support::ModelOutputNaNTest;
using test_support::MutationFamily;

namespace {

// `durations` frames per id: five ids of one frame fit the decoder bucket; of 30 frames they do not,
// and the chain takes the noise, vocoder and tail stages instead. `generatorOutput` is what the source
// generator of the decoder path returns (its features go on to the tail).
MutationFamily kokoroV3FamilyOf(const std::string &name, double durations,
                                testsupport::kokorov3::GeneratorOutput generatorOutput =
                                    testsupport::kokorov3::GeneratorOutput::audio) {
    MutationFamily family;
    family.name = name;
    family.write = [durations, generatorOutput](const fs::path &root) {
        // One bucket of each bucketed stage: a second adds rows that repeat the first's.
        testsupport::kokorov3::writeStageFolders(root / "kokorov3",
                                                 {.albertBuckets = {32},
                                                  .decoderBuckets = {120},
                                                  .durations = std::vector<double>(178, durations),
                                                  .generatorOutput = generatorOutput});
        return root / "kokorov3";
    };
    family.call = [](const fs::path &folder) {
        KokoroAneV3Pipeline pipeline(folder / "base", folder / "fast", folder / "decoder");
        std::vector<float> style(256);
        for (std::size_t i = 0; i < style.size(); ++i)
            style[i] = static_cast<float>(i % 17) * 0.01f;
        const std::vector<int32_t> ids{0, 7, 5, 5, 0};
        const auto result = pipeline.synthesize(ids, style, 1.0f, {});
        return std::to_string(result.acousticFrames) +
               " frames: " + test_support::synthesisAudioText(result.samples);
    };
    // A duration no frame count can come from is refused with the family's own fixed text.
    family.fixedRefusals = {{"duration", "Invalid predicted durations"}};
    return family;
}

} // namespace

MutationFamily kokoroV3Family() {
    return kokoroV3FamilyOf("KokoroV3", 1.0);
}

MutationFamily kokoroV3VocoderFamily() {
    return kokoroV3FamilyOf("KokoroV3Vocoder", 30.0);
}

MutationFamily kokoroV3GeneratorFeaturesFamily() {
    return kokoroV3FamilyOf("KokoroV3GeneratorFeatures", 1.0, testsupport::kokorov3::GeneratorOutput::xPre);
}

INSTANTIATE_TEST_SUITE_P(SynthesisKokoroV3, ModelFolderMutationTest,
                         testing::Values(kokoroV3Family(), kokoroV3VocoderFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(SynthesisKokoroV3, ModelOutputNaNTest,
                         testing::Values(kokoroV3Family(), kokoroV3VocoderFamily()),
                         test_support::mutationFamilyName);

} // namespace kokorov3_mutation_rows
