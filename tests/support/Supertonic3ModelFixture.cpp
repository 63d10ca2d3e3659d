#include "tests/support/Supertonic3ModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace test_support {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

void supertonic3TextInputs(ModelFolderBuilder &b) {
    b.input("text_ids", "int32", {1, 128});
    b.input("text_mask", "fp32", {1, 1, 128});
}

} // namespace

void writeSupertonic3File(const fs::path &file, const std::string &content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
}

fs::path writeSupertonic3DurationPredictor(const fs::path &parent, const Supertonic3FixtureOptions &options) {
    ModelFolderBuilder b("ios17");
    supertonic3TextInputs(b);
    b.input("style_dp", "fp32", {1, 8, 16});
    b.op("reduce_sum",
         {{"x", "text_mask"},
          {"axes", b.constInts("scalar_axes", {1, 2})},
          {"keep_dims", b.constBool("scalar_keep", false)}},
         {"scalars", "fp32", {1}});
    b.op("mul", {{"x", "scalars"}, {"y", b.constFloat("per_scalar", "fp32", options.perScalarSeconds)}},
         {"scaled", "fp32", {1}});
    b.op("add", {{"x", "scaled"}, {"y", b.constFloat("base_seconds", "fp32", options.seconds)}},
         {"duration", "fp32", {1}});
    b.output("duration");
    return b.write(parent, "DurationPredictor");
}

fs::path writeSupertonic3TextEncoder(const fs::path &parent) {
    ModelFolderBuilder b("ios17");
    supertonic3TextInputs(b);
    b.input("style_ttl", "fp32", {1, 50, 256});
    b.op("tile", {{"x", "text_mask"}, {"reps", b.constInts("emb_reps", {1, 256, 1})}},
         {"text_emb", "fp32", {1, 256, 128}});
    b.output("text_emb");
    return b.write(parent, "TextEncoder");
}

fs::path writeSupertonic3VectorEstimator(const fs::path &repoDir, const std::string &fileName, int channels,
                                         int latentLength) {
    ModelFolderBuilder b("ios17");
    const int64_t l = latentLength;
    b.input("noisy_latent", "fp32", {1, channels, l});
    b.input("text_emb", "fp32", {1, 256, 128});
    b.input("style_ttl", "fp32", {1, 50, 256});
    b.input("latent_mask", "fp32", {1, 1, l});
    b.input("text_mask", "fp32", {1, 1, 128});
    b.input("current_step", "fp32", {1});
    b.input("total_step", "fp32", {1});
    b.op("mul", {{"x", "noisy_latent"}, {"y", "latent_mask"}}, {"masked", "fp32", {1, channels, l}});
    b.op("add", {{"x", "masked"}, {"y", "current_step"}}, {"denoised_latent", "fp32", {1, channels, l}});
    b.output("denoised_latent");
    const fs::path target = repoDir / fileName;
    std::string name = target.filename().string();
    name = name.substr(0, name.size() - std::string(".mlmodelc").size());
    fs::create_directories(target.parent_path());
    return b.write(target.parent_path(), name);
}

fs::path writeSupertonic3Vocoder(const fs::path &parent, const Supertonic3FixtureOptions &options) {
    ModelFolderBuilder b("ios17");
    const int c = options.channels;
    b.input("latent", "fp32", {1, c, -1});
    b.op("reduce_mean",
         {{"x", "latent"},
          {"axes", b.constInts("channel_axes", {1})},
          {"keep_dims", b.constBool("channel_keep", true)}},
         {"frame_mean", "fp32", {1, 1, -1}});
    std::string mean = "frame_mean";
    if (options.wavAddend != 0.0) {
        b.op("add", {{"x", mean}, {"y", b.constFloat("wav_addend", "fp32", options.wavAddend)}},
             {"frame_shifted", "fp32", {1, 1, -1}});
        mean = "frame_shifted";
    }
    b.op("tile", {{"x", mean}, {"reps", b.constInts("frame_reps", {1, options.samplesPerFrame, 1})}},
         {"spread", "fp32", {1, options.samplesPerFrame, -1}});
    b.op("transpose", {{"x", "spread"}, {"perm", b.constInts("frame_major", {0, 2, 1})}},
         {"frames", "fp32", {1, -1, options.samplesPerFrame}});
    b.op("reshape", {{"x", "frames"}, {"shape", b.constInts("wav_shape", {1, -1})}},
         {"wav", "fp32", {1, -1}});
    b.output("wav");
    return b.write(parent, "Vocoder");
}

void writeSupertonic3Repo(const fs::path &repoDir, const std::optional<std::string> &variant,
                          const Supertonic3FixtureOptions &options, int indexerSize,
                          const std::optional<std::string> &ttsJson) {
    fs::create_directories(repoDir);
    writeSupertonic3DurationPredictor(repoDir, options);
    writeSupertonic3TextEncoder(repoDir);
    writeSupertonic3Vocoder(repoDir, options);
    if (variant && variant->starts_with("dyn-")) {
        writeSupertonic3VectorEstimator(
            repoDir, "VectorEstimatorVariants/VectorEstimator_" + variant->substr(4) + ".mlmodelc",
            options.channels, -1);
    } else if (variant && variant->starts_with("ane-")) {
        for (int bucket : {128, 256, 512})
            writeSupertonic3VectorEstimator(repoDir,
                                            "VectorEstimatorVariants/VectorEstimator_L" +
                                                std::to_string(bucket) + "_" + variant->substr(4) +
                                                ".mlmodelc",
                                            options.channels, bucket);
    } else {
        writeSupertonic3VectorEstimator(repoDir, "VectorEstimator.mlmodelc", options.channels, -1);
    }
    nlohmann::json indexer = nlohmann::json::array();
    for (int c = 0; c < indexerSize; ++c)
        indexer.push_back(c);
    writeSupertonic3File(repoDir / "unicode_indexer.json", indexer.dump());
    writeSupertonic3File(repoDir / "tts.json",
                         ttsJson.value_or(R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},)"
                                          R"( "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})"));
}

std::string supertonic3VoiceStyleJson(const std::vector<int64_t> &ttlDims, const std::vector<int64_t> &dpDims,
                                      int ttlRows, int dpRows) {
    const auto component = [](const std::vector<int64_t> &dims, int rows, double scale) {
        const int64_t width = dims.empty() ? 0 : dims.back();
        nlohmann::json plane = nlohmann::json::array();
        for (int r = 0; r < rows; ++r) {
            nlohmann::json row = nlohmann::json::array();
            for (int64_t i = 0; i < width; ++i)
                row.push_back(scale * static_cast<double>(r * width + i));
            plane.push_back(row);
        }
        return nlohmann::json{{"data", nlohmann::json::array({plane})}, {"dims", dims}, {"type", "float32"}};
    };
    return nlohmann::json{{"style_ttl", component(ttlDims, ttlRows, 0.001)},
                          {"style_dp", component(dpDims, dpRows, 0.01)}}
        .dump();
}

} // namespace test_support
