#include "tests/support/LSEENDModelFixture.h"

#include <cmath>

#include "tests/support/ModelFolderBuilder.h"

namespace test_support {

namespace {

using testsupport::ModelFolderBuilder;

constexpr int lseendFixtureUnits = 256;
constexpr int lseendFixtureHeads = 4;
constexpr int lseendFixtureHeadDim = 64;
constexpr int lseendFixtureKernel = 3;
// A band's normalised log10 energy this far above its running mean reads as probability 0.5.
constexpr double lseendFixtureThreshold = 5.0;
constexpr double lseendFixtureGain = 2.0;

int lseendFixtureBand(int slot) {
    return 4 * slot + 1;
}

} // namespace

std::string lseendTestConfigJSON() {
    return R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 16000,)"
           R"( "max_nspks": 2, "hop_length": 160, "win_length": 400, "n_mels": 16, "context_size": 7,)"
           R"( "subsampling": 10, "conv_delay": 2, "n_units": 256, "n_heads": 4, "enc_n_layers": 1,)"
           R"( "dec_n_layers": 1, "conv_kernel_size": 3})";
}

std::filesystem::path lseendTestModel(const std::filesystem::path &parent, const LSEENDTestModelShape &shape,
                                      const std::string &name) {
    ModelFolderBuilder m("ios18");
    const std::vector<std::pair<std::string, std::vector<int64_t>>> stateInputs = {
        {"enc_kv", {1, 1, lseendFixtureHeads, lseendFixtureHeadDim, lseendFixtureHeadDim}},
        {"enc_scale", {1, 1}},
        {"enc_conv_cache", {1, 1, lseendFixtureKernel, lseendFixtureUnits}},
        {"cnn_window", {1, lseendFixtureUnits, 2 * lseendTestConvDelay}},
        {"dec_kv", {1, lseendTestMaxNspks, lseendFixtureHeads, lseendFixtureHeadDim, lseendFixtureHeadDim}},
        {"dec_scale", {1, 1}},
    };
    m.input("features", "fp32", {1, lseendTestMelFrames, lseendTestNMels});
    for (const auto &[input, dims] : stateInputs)
        m.input(input, "fp32", dims);
    m.input("valid_mask", "fp32", {lseendTestChunkSize});

    // The last 100 mel frames, ten to an output frame.
    m.op("slice_by_size",
         {{"x", "features"},
          {"begin", m.constInts("core_begin", {0, 5, 0})},
          {"size", m.constInts("core_size", {1, 100, lseendTestNMels})}},
         {"core", "fp32", {1, 100, lseendTestNMels}});
    m.op("reshape", {{"x", "core"}, {"shape", m.constInts("grouped_shape", {1, 10, 10, lseendTestNMels})}},
         {"grouped", "fp32", {1, 10, 10, lseendTestNMels}});
    m.op("reduce_mean",
         {{"x", "grouped"},
          {"axes", m.constInts("frame_axis", {2})},
          {"keep_dims", m.literal("bool", {}, {0})}},
         {"frame_energy", "fp32", {1, 10, lseendTestNMels}});
    std::vector<int64_t> bands;
    for (int slot = 0; slot < lseendTestMaxSpeakers; ++slot)
        bands.push_back(lseendFixtureBand(slot));
    m.op("gather",
         {{"x", "frame_energy"},
          {"indices", m.constInts("speaker_bands", bands)},
          {"axis", m.constInt("band_axis", 2)},
          {"batch_dims", m.constInt("no_batch", 0)}},
         {"speaker_energy", "fp32", {1, 10, lseendTestMaxSpeakers}});
    m.op("sub", {{"x", "speaker_energy"}, {"y", m.constFloat("threshold", "fp32", lseendFixtureThreshold)}},
         {"above", "fp32", {1, 10, lseendTestMaxSpeakers}});
    m.op("mul", {{"x", "above"}, {"y", m.constFloat("gain", "fp32", lseendFixtureGain)}},
         {"logits", "fp32", {1, 10, lseendTestMaxSpeakers}});
    m.op("sigmoid", {{"x", "logits"}}, {"probs", "fp32", {1, 10, lseendTestMaxSpeakers}});
    m.output("probs");

    const std::string one = m.constFloat("one", "fp32", 1.0);
    for (const auto &[input, dims] : stateInputs) {
        m.op("add", {{"x", input}, {"y", one}}, {input + "_new", "fp32", dims});
        m.output(input + "_new");
    }
    if (shape.withConfig)
        m.userMetadata("config", shape.configText ? *shape.configText : lseendTestConfigJSON());
    std::filesystem::create_directories(parent);
    return m.write(parent, name);
}

float lseendTestToneHz(int slot) {
    // The Slaney mel scale: linear below 1 kHz, logarithmic above.
    const double logStep = std::log(6.4) / 27.0;
    const double top = 15.0 + std::log(8000.0 / 1000.0) / logStep;
    const double mel = top / (lseendTestNMels + 1) * (lseendFixtureBand(slot) + 1);
    return static_cast<float>(mel < 15.0 ? mel * 200.0 / 3.0 : 1000.0 * std::exp((mel - 15.0) * logStep));
}

std::vector<float> lseendTestTone(float hz, double seconds, float amplitude) {
    const auto count = static_cast<std::size_t>(std::lround(seconds * 16000.0));
    std::vector<float> samples(count, 0.0f);
    if (hz <= 0.0f)
        return samples;
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            amplitude *
            static_cast<float>(std::sin(2.0 * 3.14159265358979 * hz * static_cast<double>(i) / 16000.0));
    return samples;
}

} // namespace test_support
