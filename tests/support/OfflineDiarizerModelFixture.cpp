#include "tests/support/OfflineDiarizerModelFixture.h"

#include "platform/crypto/Base64.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PldaRhoModelFixture.h"
#include "tests/support/Tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace testsupport {

namespace {

constexpr int64_t offlineWindowSamples = 160000;
constexpr int64_t offlineSpanSamples = 400;
constexpr int64_t offlineSegmentationHop = 271;
constexpr int64_t offlineFbankHop = 160;
constexpr int64_t offlineToneChannels = 4;
constexpr int64_t offlineEmbeddingSize = 256;

// Four correlators (sine and cosine at each tone) scaled so a tone of amplitude a gives a² as the
// sum of a pair's squares; the extra channels carry small weights that the result ignores.
std::vector<double> offlineCorrelatorWeights(int64_t channels) {
    std::vector<double> weights(static_cast<std::size_t>(channels * offlineSpanSamples));
    const double scale = 2.0 / static_cast<double>(offlineSpanSamples);
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t n = 0; n < offlineSpanSamples; ++n) {
            double value;
            if (c < offlineToneChannels) {
                const double hz = c < 2 ? offlineSpeakerAHz : offlineSpeakerBHz;
                const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / 16000.0;
                value = scale * (c % 2 == 0 ? std::sin(phase) : std::cos(phase));
            } else {
                value = 0.001 * static_cast<double>((c * 31 + n * 7) % 13 - 6);
            }
            weights[static_cast<std::size_t>(c * offlineSpanSamples + n)] = value;
        }
    return weights;
}

std::string offlineConv(ModelFolderBuilder &m, const std::string &x, int64_t channels, int64_t hop,
                        const std::vector<int64_t> &outShape, const std::string &out) {
    m.op("conv",
         {{"x", x},
          {"weight", m.constant(out + "_w", "fp32", {channels, 1, offlineSpanSamples},
                                offlineCorrelatorWeights(channels))},
          {"strides", m.constInts(out + "_s", {hop})},
          {"dilations", m.constInts(out + "_d", {1})},
          {"pad", m.constInts(out + "_p", {0, 0})},
          {"groups", m.constInt(out + "_g", 1)},
          {"pad_type", m.constString(out + "_pt", "valid")}},
         {out, "fp32", outShape});
    return out;
}

} // namespace

std::filesystem::path writeOfflineSegmentationModel(const std::filesystem::path &parent,
                                                    const OfflineDiarizerModelDescription &description,
                                                    const std::string &name) {
    const int64_t channels = offlineToneChannels + description.extraChannels;
    const int64_t frames = offlineSegmentationFrames;
    ModelFolderBuilder m("ios17");
    m.input("audio", "fp32", {-1, 1, offlineWindowSamples})
        .flexibleRange("audio", {{1, 32}, {1, 1}, {offlineWindowSamples, offlineWindowSamples}});
    offlineConv(m, "audio", channels, offlineSegmentationHop, {-1, channels, frames}, "corr");
    m.op("mul", {{"x", "corr"}, {"y", "corr"}}, {"energy", "fp32", {-1, channels, frames}});
    m.op("transpose", {{"x", "energy"}, {"perm", m.constInts("perm", {0, 2, 1})}},
         {"energy_t", "fp32", {-1, frames, channels}});
    // Scores with a tone of amplitude 0.5 (energy 0.25 -> 10): none 3, A eA - eB, B eB - eA,
    // A+B eA + eB - 5; the other classes never win.
    const double s = 40.0;
    std::vector<double> weight(static_cast<std::size_t>(8 * channels), 0.0);
    auto set = [&](int cls, int64_t channel, double value) {
        weight[static_cast<std::size_t>(cls * channels + channel)] = value;
    };
    for (int64_t c = 0; c < offlineToneChannels; ++c) {
        const double sign = c < 2 ? 1.0 : -1.0;
        set(1, c, s * sign);
        set(2, c, -s * sign);
        set(4, c, s);
    }
    std::vector<double> bias{3.0, 0.0, 0.0, -100.0, -5.0, -100.0, -100.0, -100.0};
    m.op("linear",
         {{"x", "energy_t"},
          {"weight", m.constant("class_w", "fp32", {8, channels}, weight)},
          {"bias", m.constant("class_b", "fp32", {8}, bias)}},
         {"segments", "fp32", {-1, frames, 8}});
    m.output("segments");
    return m.write(parent, name);
}

std::filesystem::path writeOfflineFbankModel(const std::filesystem::path &parent,
                                             const OfflineDiarizerModelDescription &description,
                                             const std::string &name) {
    const int64_t rows = offlineToneChannels + description.extraChannels;
    ModelFolderBuilder m("ios17");
    m.input("audio", "fp32", {1, 1, offlineWindowSamples});
    offlineConv(m, "audio", rows, offlineFbankHop, {1, rows, offlineFbankFrames}, "corr");
    m.op("mul", {{"x", "corr"}, {"y", "corr"}}, {"energy", "fp32", {1, rows, offlineFbankFrames}});
    m.op("expand_dims", {{"x", "energy"}, {"axes", m.constInts("axes", {1})}},
         {"fbank_features", "fp32", {1, 1, rows, offlineFbankFrames}});
    m.output("fbank_features");
    return m.write(parent, name);
}

std::filesystem::path writeOfflineEmbeddingModel(const std::filesystem::path &parent,
                                                 const OfflineDiarizerModelDescription &description,
                                                 const std::string &name) {
    const int64_t rows = offlineToneChannels + description.extraChannels;
    const int64_t frames = offlineSegmentationFrames;
    ModelFolderBuilder m("ios17");
    m.input("fbank_features", "fp32", {1, 1, rows, offlineFbankFrames});
    m.input("weights", "fp32", {1, frames});
    // Each filter-bank frame takes the weight of the segmentation frame nearest to it.
    std::vector<double> spread(static_cast<std::size_t>(frames * offlineFbankFrames), 0.0);
    for (int64_t j = 0; j < offlineFbankFrames; ++j) {
        const auto k = std::clamp<int64_t>(std::llround(static_cast<double>(j * offlineFbankHop) /
                                                        static_cast<double>(offlineSegmentationHop)),
                                           0, frames - 1);
        spread[static_cast<std::size_t>(k * offlineFbankFrames + j)] = 1.0;
    }
    m.op("matmul",
         {{"x", "weights"}, {"y", m.constant("spread", "fp32", {frames, offlineFbankFrames}, spread)}},
         {"frame_weights", "fp32", {1, offlineFbankFrames}});
    m.op("reshape",
         {{"x", "fbank_features"}, {"shape", m.constInts("rows_shape", {rows, offlineFbankFrames})}},
         {"rows", "fp32", {rows, offlineFbankFrames}});
    m.op("matmul",
         {{"x", "rows"},
          {"y", "frame_weights"},
          {"transpose_x", m.literal("bool", {}, {0.0})},
          {"transpose_y", m.literal("bool", {}, {1.0})}},
         {"pooled", "fp32", {rows, 1}});
    m.op("reduce_sum",
         {{"x", "frame_weights"},
          {"axes", m.constInts("sum_axes", {1})},
          {"keep_dims", m.constBool("sum_keep", true)}},
         {"weight_sum", "fp32", {1, 1}});
    m.op("add", {{"x", "weight_sum"}, {"y", m.constFloat("eps", "fp32", 1e-6)}},
         {"weight_norm", "fp32", {1, 1}});
    m.op("real_div", {{"x", "pooled"}, {"y", "weight_norm"}}, {"mean", "fp32", {rows, 1}});
    // Re-centring on the voiced frames leaves a lone speaker's frames near zero; set against the
    // whole window's mean (the silent frames' share), their colour still shows.
    m.op(
        "reduce_mean",
        {{"x", "rows"}, {"axes", m.constInts("all_axes", {1})}, {"keep_dims", m.constBool("all_keep", true)}},
        {"window_mean", "fp32", {rows, 1}});
    m.op("mul", {{"x", "mean"}, {"y", m.constFloat("two", "fp32", 2.0)}}, {"mean2", "fp32", {rows, 1}});
    m.op("sub", {{"x", "mean2"}, {"y", "window_mean"}}, {"contrast", "fp32", {rows, 1}});
    std::string contrast = "contrast";
    if (description.embeddingExtraWork > 0) {
        const int64_t columns = description.embeddingExtraWork;
        std::vector<double> work(static_cast<std::size_t>(offlineFbankFrames * columns));
        for (std::size_t i = 0; i < work.size(); ++i)
            work[i] = 0.001 * static_cast<double>(i % 7);
        m.op("matmul",
             {{"x", "rows"}, {"y", m.constant("work_w", "fp32", {offlineFbankFrames, columns}, work)}},
             {"work", "fp32", {rows, columns}});
        m.op("reduce_sum",
             {{"x", "work"},
              {"axes", m.constInts("work_axes", {0, 1})},
              {"keep_dims", m.constBool("work_keep", true)}},
             {"work_sum", "fp32", {1, 1}});
        m.op("mul", {{"x", "work_sum"}, {"y", m.constFloat("zero", "fp32", 0.0)}},
             {"work_zero", "fp32", {1, 1}});
        m.op("add", {{"x", "contrast"}, {"y", "work_zero"}}, {"contrast_work", "fp32", {rows, 1}});
        contrast = "contrast_work";
    }
    m.op("reshape", {{"x", contrast}, {"shape", m.constInts("mean_shape", {1, rows})}},
         {"mean_row", "fp32", {1, rows}});
    // Speaker A's energy along u (++--++--...), speaker B's along v (+ in the first half, - after).
    std::vector<double> weight(static_cast<std::size_t>(offlineEmbeddingSize * rows), 0.0);
    const double s = 40.0;
    for (int64_t i = 0; i < offlineEmbeddingSize; ++i) {
        const double u = (i / 2) % 2 == 0 ? 1.0 : -1.0;
        const double v = i < offlineEmbeddingSize / 2 ? 1.0 : -1.0;
        for (int64_t c = 0; c < offlineToneChannels; ++c)
            weight[static_cast<std::size_t>(i * rows + c)] = s * (c < 2 ? u : v);
    }
    m.op("linear",
         {{"x", "mean_row"},
          {"weight", m.constant("embed_w", "fp32", {offlineEmbeddingSize, rows}, weight)},
          {"bias", m.constant("embed_b", "fp32", {offlineEmbeddingSize},
                              std::vector<double>(static_cast<std::size_t>(offlineEmbeddingSize), 0.0))}},
         {"embedding", "fp32", {1, offlineEmbeddingSize}});
    m.output("embedding");
    return m.write(parent, name);
}

void writeOfflineDiarizerModels(const std::filesystem::path &folder,
                                const OfflineDiarizerModelDescription &description) {
    std::filesystem::create_directories(folder);
    writeOfflineSegmentationModel(folder, description);
    writeOfflineFbankModel(folder, description);
    writeOfflineEmbeddingModel(folder, description);
    writePldaRhoModel(folder);
}

void writeOfflinePldaParameters(const std::filesystem::path &folder, const std::vector<float> &psi) {
    std::vector<uint8_t> bytes;
    for (const float value : psi) {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(bits >> shift));
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "plda-parameters.json", std::ios::binary)
        << R"({"tensors":{"psi":{"dtype":"float32","data_base64":")"
        << platform::crypto::base64Encode(bytes.data(), bytes.size()) << R"("}}})";
}

void writeOfflineDiarizerFolder(const std::filesystem::path &folder) {
    writeOfflineDiarizerModels(folder);
    writeOfflinePldaParameters(folder);
}

std::filesystem::path writeScoreSegmentationModel(const std::filesystem::path &parent, int64_t frames,
                                                  int64_t classes, const std::string &outputName, int rank,
                                                  const std::string &name) {
    const int64_t samples = frames * classes;
    ModelFolderBuilder m("ios17");
    if (rank == 3)
        m.input("audio", "fp32", {-1, 1, samples})
            .flexibleRange("audio", {{1, 32}, {1, 1}, {samples, samples}});
    else
        m.input("audio", "fp32", {1, 1, samples});
    std::vector<int64_t> shape = rank == 3   ? std::vector<int64_t>{-1, frames, classes}
                                 : rank == 2 ? std::vector<int64_t>{frames, classes}
                                             : std::vector<int64_t>{samples};
    m.op("reshape", {{"x", "audio"}, {"shape", m.constInts("scores_shape", shape)}},
         {outputName, "fp32", shape});
    m.output(outputName);
    return m.write(parent, name);
}

std::vector<float> makeSpeakerTurns(const std::vector<OfflineSpeakerTurn> &turns, double sampleRate) {
    std::vector<float> audio;
    for (const auto &turn : turns) {
        const auto frames = static_cast<std::size_t>(std::llround(turn.seconds * sampleRate));
        std::vector<float> piece(frames, 0.0f);
        if (turn.speakers & 1) {
            const auto tone = makeTone(offlineSpeakerAHz, sampleRate, frames);
            for (std::size_t i = 0; i < frames; ++i)
                piece[i] += tone[i];
        }
        if (turn.speakers & 2) {
            const auto tone = makeTone(offlineSpeakerBHz, sampleRate, frames);
            for (std::size_t i = 0; i < frames; ++i)
                piece[i] += tone[i];
        }
        audio.insert(audio.end(), piece.begin(), piece.end());
    }
    return audio;
}

} // namespace testsupport
