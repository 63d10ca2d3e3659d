#include "tests/support/OnlineDiarizerModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <cmath>

namespace testsupport {

namespace {

constexpr int64_t onlineLevelClasses = 7;
constexpr int64_t onlineLevelEmbeddingSize = 256;
constexpr int64_t onlineLevelBatchRows = 3;
// Bump centres spread over the class levels 0 .. 0.7; at this width 0.1 apart is nearly orthogonal.
constexpr double onlineLevelBumpWidth = 0.02;

double onlineLevelBumpCentre(int64_t j) {
    return 0.7 * static_cast<double>(j) / static_cast<double>(onlineLevelEmbeddingSize - 1);
}

// Frame means: a moving average of 991 samples every 270, over `x` of shape [rows, 1, 160000].
void onlineLevelFrameMeans(ModelFolderBuilder &m, const std::string &x, int64_t rows,
                           const std::string &out) {
    m.op("conv",
         {{"x", x},
          {"weight", m.constant(out + "_w", "fp32", {1, 1, onlineLevelFrameLength},
                                std::vector<double>(static_cast<std::size_t>(onlineLevelFrameLength),
                                                    1.0 / static_cast<double>(onlineLevelFrameLength)))},
          {"strides", m.constInts(out + "_s", {onlineLevelFrameHop})},
          {"dilations", m.constInts(out + "_d", {1})},
          {"pad", m.constInts(out + "_p", {0, 0})},
          {"groups", m.constInt(out + "_g", 1)},
          {"pad_type", m.constString(out + "_pt", "valid")}},
         {out, "fp32", {rows, 1, onlineLevelFrames}});
}

} // namespace

std::filesystem::path writeOnlineLevelSegmentationModel(const std::filesystem::path &parent,
                                                        const std::string &name) {
    ModelFolderBuilder m("ios17");
    m.input("audio", "fp32", {1, 1, onlineLevelWindowSamples});
    onlineLevelFrameMeans(m, "audio", 1, "frame_means");
    m.op("reshape", {{"x", "frame_means"}, {"shape", m.constInts("column_shape", {1, onlineLevelFrames, 1})}},
         {"column", "fp32", {1, onlineLevelFrames, 1}});
    std::vector<double> levels;
    for (int64_t k = 0; k < onlineLevelClasses; ++k)
        levels.push_back(0.1 * static_cast<double>(k));
    m.op("sub", {{"x", "column"}, {"y", m.constant("class_levels", "fp32", {onlineLevelClasses}, levels)}},
         {"offsets", "fp32", {1, onlineLevelFrames, onlineLevelClasses}});
    m.op("mul", {{"x", "offsets"}, {"y", "offsets"}},
         {"squares", "fp32", {1, onlineLevelFrames, onlineLevelClasses}});
    m.op("mul", {{"x", "squares"}, {"y", m.constFloat("negate", "fp32", -1.0)}},
         {"segments", "fp32", {1, onlineLevelFrames, onlineLevelClasses}});
    m.output("segments");
    return m.write(parent, name);
}

std::filesystem::path writeOnlineLevelEmbeddingModel(const std::filesystem::path &parent,
                                                     const OnlineLevelModelDescription &description,
                                                     const std::string &name) {
    const int64_t rows = onlineLevelBatchRows;
    ModelFolderBuilder m("ios17");
    m.input("waveform", "fp32", {rows, onlineLevelWindowSamples});
    m.input("mask", "fp32", {rows, onlineLevelFrames});
    m.op("reshape",
         {{"x", "waveform"}, {"shape", m.constInts("channel_shape", {rows, 1, onlineLevelWindowSamples})}},
         {"channels", "fp32", {rows, 1, onlineLevelWindowSamples}});
    onlineLevelFrameMeans(m, "channels", rows, "frame_means");
    m.op("reshape", {{"x", "frame_means"}, {"shape", m.constInts("means_shape", {rows, onlineLevelFrames})}},
         {"means", "fp32", {rows, onlineLevelFrames}});
    m.op("mul", {{"x", "means"}, {"y", "mask"}}, {"weighted", "fp32", {rows, onlineLevelFrames}});
    m.op("reduce_sum",
         {{"x", "weighted"},
          {"axes", m.constInts("weighted_axes", {1})},
          {"keep_dims", m.constBool("weighted_keep", true)}},
         {"level_sum", "fp32", {rows, 1}});
    m.op("reduce_sum",
         {{"x", "mask"},
          {"axes", m.constInts("mask_axes", {1})},
          {"keep_dims", m.constBool("mask_keep", true)}},
         {"mask_sum", "fp32", {rows, 1}});
    m.op("add", {{"x", "mask_sum"}, {"y", m.constFloat("mask_eps", "fp32", 1e-6)}},
         {"mask_norm", "fp32", {rows, 1}});
    m.op("real_div", {{"x", "level_sum"}, {"y", "mask_norm"}}, {"level", "fp32", {rows, 1}});
    std::vector<double> centres;
    for (int64_t j = 0; j < onlineLevelEmbeddingSize; ++j)
        centres.push_back(onlineLevelBumpCentre(j));
    m.op("sub",
         {{"x", "level"}, {"y", m.constant("bump_centres", "fp32", {onlineLevelEmbeddingSize}, centres)}},
         {"bump_offsets", "fp32", {rows, onlineLevelEmbeddingSize}});
    m.op("mul", {{"x", "bump_offsets"}, {"y", "bump_offsets"}},
         {"bump_squares", "fp32", {rows, onlineLevelEmbeddingSize}});
    m.op("mul",
         {{"x", "bump_squares"},
          {"y",
           m.constFloat("bump_scale", "fp32", -1.0 / (2.0 * onlineLevelBumpWidth * onlineLevelBumpWidth))}},
         {"bump_exponents", "fp32", {rows, onlineLevelEmbeddingSize}});
    m.op("exp", {{"x", "bump_exponents"}}, {"bumps", "fp32", {rows, onlineLevelEmbeddingSize}});
    m.op("mul", {{"x", "bumps"}, {"y", m.constFloat("gain", "fp32", description.embeddingGain)}},
         {"embedding", "fp32", {rows, onlineLevelEmbeddingSize}});
    m.output("embedding");
    return m.write(parent, name);
}

std::vector<float> onlineLevelEmbedding(double level, const OnlineLevelModelDescription &description) {
    std::vector<float> embedding;
    for (int64_t j = 0; j < onlineLevelEmbeddingSize; ++j) {
        const double offset = level - onlineLevelBumpCentre(j);
        embedding.push_back(static_cast<float>(
            description.embeddingGain *
            std::exp(-offset * offset / (2.0 * onlineLevelBumpWidth * onlineLevelBumpWidth))));
    }
    return embedding;
}

std::vector<float> makeOnlineLevelAudio(const std::vector<OnlineLevelStretch> &stretches, double sampleRate) {
    std::vector<float> audio;
    for (const auto &stretch : stretches)
        audio.insert(audio.end(), static_cast<std::size_t>(std::llround(stretch.seconds * sampleRate)),
                     static_cast<float>(stretch.level));
    return audio;
}

} // namespace testsupport
