#include "tests/support/OnlineToneDiarizerModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/OfflineDiarizerModelFixture.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace testsupport {

namespace {

constexpr int64_t toneWindowSamples = 160000;
constexpr int64_t toneFrames = 589;
constexpr int64_t toneFrameHop = 270;
constexpr int64_t toneFrameLength = 991;
constexpr int64_t toneChannels = 4; // sine and cosine at A, then at B
constexpr int64_t toneEmbeddingSize = 256;
constexpr int64_t toneBatchRows = 3;

// Channel energies of each frame, [rows, 4, 589], over `x` of shape [rows, 1, 160000].
void toneFrameEnergies(ModelFolderBuilder &m, const std::string &x, int64_t rows, const std::string &out) {
    std::vector<double> weights(static_cast<std::size_t>(toneChannels * toneFrameLength));
    const double scale = 2.0 / static_cast<double>(toneFrameLength);
    for (int64_t c = 0; c < toneChannels; ++c)
        for (int64_t n = 0; n < toneFrameLength; ++n) {
            const double hz = c < 2 ? offlineSpeakerAHz : offlineSpeakerBHz;
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
            weights[static_cast<std::size_t>(c * toneFrameLength + n)] =
                scale * (c % 2 == 0 ? std::sin(phase) : std::cos(phase));
        }
    m.op("conv",
         {{"x", x},
          {"weight", m.constant(out + "_w", "fp32", {toneChannels, 1, toneFrameLength}, weights)},
          {"strides", m.constInts(out + "_s", {toneFrameHop})},
          {"dilations", m.constInts(out + "_d", {1})},
          {"pad", m.constInts(out + "_p", {0, 0})},
          {"groups", m.constInt(out + "_g", 1)},
          {"pad_type", m.constString(out + "_pt", "valid")}},
         {out + "_corr", "fp32", {rows, toneChannels, toneFrames}});
    m.op("mul", {{"x", out + "_corr"}, {"y", out + "_corr"}},
         {out, "fp32", {rows, toneChannels, toneFrames}});
}

} // namespace

std::filesystem::path writeOnlineToneSegmentationModel(const std::filesystem::path &parent,
                                                       const std::string &name) {
    ModelFolderBuilder m("ios17");
    m.input("audio", "fp32", {1, 1, toneWindowSamples});
    toneFrameEnergies(m, "audio", 1, "energy");
    m.op("transpose", {{"x", "energy"}, {"perm", m.constInts("perm", {0, 2, 1})}},
         {"energy_t", "fp32", {1, toneFrames, toneChannels}});
    // As the offline fixture scores its classes (energy 0.25 -> 10): none 3, A eA - eB, B eB - eA,
    // A and B eA + eB - 5.
    const double s = 40.0;
    std::vector<double> weight(static_cast<std::size_t>(7 * toneChannels), 0.0);
    for (int64_t c = 0; c < toneChannels; ++c) {
        const double sign = c < 2 ? 1.0 : -1.0;
        weight[static_cast<std::size_t>(1 * toneChannels + c)] = s * sign;
        weight[static_cast<std::size_t>(2 * toneChannels + c)] = -s * sign;
        weight[static_cast<std::size_t>(4 * toneChannels + c)] = s;
    }
    m.op("linear",
         {{"x", "energy_t"},
          {"weight", m.constant("class_w", "fp32", {7, toneChannels}, weight)},
          {"bias", m.constant("class_b", "fp32", {7}, {3.0, 0.0, 0.0, -100.0, -5.0, -100.0, -100.0})}},
         {"segments", "fp32", {1, toneFrames, 7}});
    m.output("segments");
    return m.write(parent, name);
}

std::filesystem::path writeOnlineToneEmbeddingModel(const std::filesystem::path &parent,
                                                    const std::string &name) {
    const int64_t rows = toneBatchRows;
    ModelFolderBuilder m("ios17");
    m.input("waveform", "fp32", {rows, toneWindowSamples});
    m.input("mask", "fp32", {rows, toneFrames});
    m.op("reshape",
         {{"x", "waveform"}, {"shape", m.constInts("channel_shape", {rows, 1, toneWindowSamples})}},
         {"channels", "fp32", {rows, 1, toneWindowSamples}});
    toneFrameEnergies(m, "channels", rows, "energy");
    m.op("reshape", {{"x", "mask"}, {"shape", m.constInts("mask_shape", {rows, 1, toneFrames})}},
         {"mask_rows", "fp32", {rows, 1, toneFrames}});
    m.op("mul", {{"x", "energy"}, {"y", "mask_rows"}},
         {"weighted", "fp32", {rows, toneChannels, toneFrames}});
    m.op("reduce_sum",
         {{"x", "weighted"},
          {"axes", m.constInts("weighted_axes", {2})},
          {"keep_dims", m.constBool("weighted_keep", false)}},
         {"energy_sum", "fp32", {rows, toneChannels}});
    m.op("reduce_sum",
         {{"x", "mask"},
          {"axes", m.constInts("mask_axes", {1})},
          {"keep_dims", m.constBool("mask_keep", true)}},
         {"mask_sum", "fp32", {rows, 1}});
    m.op("add", {{"x", "mask_sum"}, {"y", m.constFloat("mask_eps", "fp32", 1e-6)}},
         {"mask_norm", "fp32", {rows, 1}});
    m.op("real_div", {{"x", "energy_sum"}, {"y", "mask_norm"}},
         {"mean_energy", "fp32", {rows, toneChannels}});
    // A along u (++--++--...), B along v (+ in the first half, - after), as the offline fixture.
    std::vector<double> weight(static_cast<std::size_t>(toneEmbeddingSize * toneChannels), 0.0);
    const double s = 40.0;
    for (int64_t i = 0; i < toneEmbeddingSize; ++i) {
        const double u = (i / 2) % 2 == 0 ? 1.0 : -1.0;
        const double v = i < toneEmbeddingSize / 2 ? 1.0 : -1.0;
        for (int64_t c = 0; c < toneChannels; ++c)
            weight[static_cast<std::size_t>(i * toneChannels + c)] = s * (c < 2 ? u : v);
    }
    m.op("linear",
         {{"x", "mean_energy"},
          {"weight", m.constant("embed_w", "fp32", {toneEmbeddingSize, toneChannels}, weight)},
          {"bias", m.constant("embed_b", "fp32", {toneEmbeddingSize},
                              std::vector<double>(static_cast<std::size_t>(toneEmbeddingSize), 0.0))}},
         {"embedding", "fp32", {rows, toneEmbeddingSize}});
    m.output("embedding");
    return m.write(parent, name);
}

} // namespace testsupport
