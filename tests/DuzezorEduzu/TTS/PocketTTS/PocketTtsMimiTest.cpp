#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerMimi.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLModel.h"
#include "tests/support/PocketTtsModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using Pair = PocketTtsMimiKeys::StatePair;
using test_support::PocketTtsMimiSpec;

class PocketTtsMimiTest : public testing::Test {
protected:
    test_support::TempFolder folder{"pocketmimi"};

    std::shared_ptr<MLModel> decoder(const PocketTtsMimiSpec &spec,
                                     const std::string &name = "mimi_decoder") {
        return MLModel::load(test_support::writePocketTtsMimiDecoder(folder.path(), spec, name));
    }

    // Output names ending in "_" lose it in the model's description.
    static void renameOutputs(const fs::path &metadata) {
        std::ifstream in(metadata);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = text.find("_\""); at != std::string::npos; at = text.find("_\"", at))
            text.erase(at, 1);
        test_support::writePocketTtsBytes(metadata, text);
    }

    static std::string discoveryFailure(const MLModel &model) {
        try {
            PocketTtsMimiKeys::discover(model);
        } catch (const PocketTtsMimiKeys::DiscoveryError &error) {
            return error.what();
        }
        return "";
    }
};

TEST_F(PocketTtsMimiTest, StateInputsPairByNameFirstThenByShapeInTrailingNumberOrder) {
    struct MimiPairingCase {
        const char *name;
        PocketTtsMimiSpec spec;
        std::vector<Pair> expected;
    };
    PocketTtsMimiSpec byName;
    // Names win whatever the shapes: each output has the other input's shape (renamed after writing,
    // since a program cannot reuse an input's name).
    byName.inputs = {{"upsample_partial", {1, 4}}, {"conv0_prev", {1, 8}}};
    byName.outputs = {{"conv0_prev_", "upsample_partial"}, {"upsample_partial_", "conv0_prev"}};
    PocketTtsMimiSpec generated = test_support::pocketTtsDefaultMimiSpec();
    PocketTtsMimiSpec unnumbered;
    unnumbered.inputs = {{"upsample_partial", {1, 2}}, {"conv0_prev", {1, 2}}, {"conv0_first", {1, 2}}};
    unnumbered.outputs = {{"zeta", "conv0_prev"}, {"alpha", "conv0_prev"}, {"var_9", "conv0_prev"}};
    const MimiPairingCase cases[] = {
        {"by name", byName, {{"upsample_partial", "upsample_partial"}, {"conv0_prev", "conv0_prev"}}},
        {"generated",
         generated,
         {{"upsample_partial", "var_87"}, {"attn0_offset", "var_3"}, {"conv0_prev", "var_512"}}},
        {"unnumbered last",
         unnumbered,
         {{"upsample_partial", "var_9"}, {"conv0_prev", "alpha"}, {"conv0_first", "zeta"}}},
    };
    for (const auto &c : cases) {
        std::string file = c.name;
        std::replace(file.begin(), file.end(), ' ', '_');
        const auto folderPath = test_support::writePocketTtsMimiDecoder(folder.path(), c.spec, file);
        renameOutputs(folderPath / "metadata.json");
        const auto keys = PocketTtsMimiKeys::discover(*MLModel::load(folderPath));
        EXPECT_EQ(keys.audioOutput, "audio") << c.name;
        EXPECT_EQ(keys.stateMapping, c.expected) << c.name;
        EXPECT_EQ(keys.stateShapes.size(), c.spec.inputs.size()) << c.name;
        EXPECT_FALSE(keys.stateShapes.count("latent")) << c.name;
    }
}

TEST_F(PocketTtsMimiTest, DiscoveryFailuresNameTheInputAndShape) {
    PocketTtsMimiSpec oneOutput;
    oneOutput.inputs = {{"conv0_prev", {1, 512, 6}}, {"conv0_first", {1, 512, 6}}};
    oneOutput.outputs = {{"var_3", "conv0_prev"}};
    EXPECT_EQ(discoveryFailure(*decoder(oneOutput, "one")),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_first'");

    PocketTtsMimiSpec noAudio = test_support::pocketTtsDefaultMimiSpec();
    noAudio.audioShape = {1, 1920};
    EXPECT_EQ(discoveryFailure(*decoder(noAudio, "flat")),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

TEST_F(PocketTtsMimiTest, InitialStateReadsOnlyFilesOfTheExactSize) {
    PocketTtsMimiKeys keys;
    keys.stateShapes = {{"exact", {1, 4}}, {"short", {4}}, {"none", {2, 2}}, {"empty", {1, 0, 3}}};
    const auto stateFolder = folder.path() / "constants_bin" / "mimi_init_state";
    test_support::writePocketTtsBytes(stateFolder / "exact.bin",
                                      test_support::pocketTtsFloatBytes({1, 2, 3, 4}));
    test_support::writePocketTtsBytes(stateFolder / "short.bin", std::string(10, '\x7f'));
    // A folder where the empty tensor's file would be: it must not be looked at.
    fs::create_directories(stateFolder / "empty.bin");

    auto state = PocketTtsSynthesizer::loadMimiInitialState(folder.path(), keys);
    ASSERT_EQ(state.tensors.size(), 4u);
    EXPECT_EQ(state.tensors.at("exact")->toFloatVector(), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(state.tensors.at("short")->toFloatVector(), std::vector<float>(4, 0.0f));
    EXPECT_EQ(state.tensors.at("none")->toFloatVector(), std::vector<float>(4, 0.0f));
    EXPECT_EQ(state.tensors.at("empty")->shape(), (std::vector<int64_t>{1, 0, 3}));

    const auto missing = PocketTtsSynthesizer::loadMimiInitialState(folder.path() / "nowhere", keys);
    EXPECT_EQ(missing.tensors.at("exact")->toFloatVector(), std::vector<float>(4, 0.0f));
}

// A state file that is there but cannot be read is a read error, never a silent zero start: only a
// file that is missing altogether leaves the zeros.
TEST_F(PocketTtsMimiTest, AStateFileThatCannotBeReadIsAnError) {
    const auto stateFolder = folder.path() / "constants_bin" / "mimi_init_state";
    fs::create_directories(stateFolder / "folder.bin");
    fs::create_symlink(stateFolder / "gone.bin", stateFolder / "dangling.bin");
    for (const std::string name : {"folder", "dangling"}) {
        PocketTtsMimiKeys keys;
        keys.stateShapes = {{name, {1, 4}}};
        EXPECT_THROW(PocketTtsSynthesizer::loadMimiInitialState(folder.path(), keys), fs::filesystem_error)
            << name;
    }
}

TEST_F(PocketTtsMimiTest, DecodingFeedsTheStateBackAndReadsFp16AudioLikeFp32) {
    auto spec = test_support::pocketTtsDefaultMimiSpec();
    auto fp16Spec = spec;
    fp16Spec.audioDtype = "fp16";
    const auto fp32Model = decoder(spec, "fp32");
    const auto fp16Model = decoder(fp16Spec, "fp16");
    const auto keys = PocketTtsMimiKeys::discover(*fp32Model);

    std::vector<float> latent(40);
    std::iota(latent.begin(), latent.end(), -8.0f); // half-exact values; only the first 32 are used
    std::vector<float> expected(1920);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = latent[i % 32];

    for (const auto &model : {fp32Model, fp16Model}) {
        auto state = PocketTtsSynthesizer::loadMimiInitialState(folder.path(), keys);
        EXPECT_EQ(PocketTtsSynthesizer::runMimiDecoder(latent, state, *model, keys), expected);
        PocketTtsSynthesizer::runMimiDecoder(latent, state, *model, keys);
        // Two frames: conv0_prev got +2 twice (var_512), upsample_partial +1 twice (var_87).
        EXPECT_EQ(state.tensors.at("conv0_prev")->value(0), 4.0);
        EXPECT_EQ(state.tensors.at("upsample_partial")->value(5), 2.0);
        EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 2.0);
    }
}

TEST_F(PocketTtsMimiTest, DecodingFailuresAreProcessingErrors) {
    const auto model = decoder(test_support::pocketTtsDefaultMimiSpec());
    const auto keys = PocketTtsMimiKeys::discover(*model);
    const std::vector<float> latent(32, 0.5f);
    const auto failure = [&](PocketTtsMimiKeys k, PocketTtsSynthesizer::MimiState state) -> std::string {
        try {
            PocketTtsSynthesizer::runMimiDecoder(latent, state, *model, k);
        } catch (const PocketTTSError &error) {
            EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
            return error.message();
        }
        return "";
    };
    const auto initial = PocketTtsSynthesizer::loadMimiInitialState(folder.path(), keys);

    auto withoutTensor = initial;
    withoutTensor.tensors.erase("conv0_prev");
    EXPECT_EQ(failure(keys, withoutTensor), "Mimi state missing tensor 'conv0_prev'");

    auto wrongOutput = keys;
    wrongOutput.stateMapping[1].output = "var_1";
    EXPECT_EQ(failure(wrongOutput, initial), "Missing Mimi state output: var_1 (for attn0_offset)");

    auto noAudio = keys;
    noAudio.audioOutput = "attn0_offset"; // one value: far too short to be a frame
    EXPECT_EQ(failure(noAudio, initial), "Missing Mimi audio output");
    noAudio.audioOutput = "absent";
    EXPECT_EQ(failure(noAudio, initial), "Missing Mimi audio output");
}

} // namespace
} // namespace DuzezorEduzu
