#pragma once

// The token-coded Parakeet v3 set with realistic cost, for benchmarks: the encoder carries dense layers
// whose output rides along in channels the joint network never reads, so a window costs tens of
// milliseconds while the transcript stays exact.

#include "tests/support/TokenCodedModels.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace tokencoded {

/// Seeded uniform weights in [-scale, scale] for the heavy encoder's layers.
inline std::vector<double> heavyEncoderWeights(std::size_t count, float scale, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(-scale, scale);
    std::vector<double> values(count);
    for (double &v : values)
        v = pick(rng);
    return values;
}

/// The token-coded encoder with realistic cost: `layers` dense layers of width 1022 over the window's frames
/// ride along in channels 2 and up, which the joint network never reads, so the transcript stays exact.
/// With `hidden`, each layer has the real encoder's feed-forward shape instead (1022 -> hidden, tanh,
/// hidden -> 1022), its two weights shared by every layer: a window then costs what the full encoder's
/// does (70 layers of 4088 make its 24 blocks' products) without writing its gigabyte of weights.
inline std::filesystem::path writeHeavyEncoder(const std::filesystem::path &folder, int layers,
                                               int hidden = 0) {
    constexpr int width = tdttest::kEncoderWidth - 2;
    testsupport::ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 1, kFrames});
    b.input("mel_length", "int32", {1});
    b.op("reshape", {{"x", "mel"}, {"shape", b.constInts("row_shape", {1, kFrames})}},
         {"row", "fp32", {1, kFrames}});
    const auto product = [&](const std::string &out, const std::string &w, const std::string &x, int rows) {
        b.op("matmul",
             {{"x", w},
              {"y", x},
              {"transpose_x", b.constBool(out + "_tx", false)},
              {"transpose_y", b.constBool(out + "_ty", false)}},
             {out, "fp32", {rows, kFrames}});
    };
    product("h0", b.constant("spread", "fp32", {width, 1}, heavyEncoderWeights(width, 0.2f, 1)), "row",
            width);
    std::string h = "h0";
    const float scale = 1.0f / std::sqrt(static_cast<float>(width));
    std::string expand, contract;
    if (hidden > 0) {
        expand = b.constant("expand", "fp32", {hidden, width},
                            heavyEncoderWeights(static_cast<std::size_t>(hidden) * width, scale, 2));
        contract = b.constant("contract", "fp32", {width, hidden},
                              heavyEncoderWeights(static_cast<std::size_t>(hidden) * width,
                                                  1.0f / std::sqrt(static_cast<float>(hidden)), 3));
    }
    for (int layer = 1; layer <= layers; ++layer) {
        const std::string p = "layer" + std::to_string(layer) + "_";
        if (hidden > 0) {
            product(p + "up", expand, h, hidden);
            b.op("tanh", {{"x", p + "up"}}, {p + "inner", "fp32", {hidden, kFrames}});
            product(p + "product", contract, p + "inner", width);
        } else {
            const std::string w =
                b.constant(p + "w", "fp32", {width, width},
                           heavyEncoderWeights(static_cast<std::size_t>(width) * width, scale,
                                               static_cast<std::uint32_t>(10 + layer)));
            product(p + "product", w, h, width);
        }
        b.op("tanh", {{"x", p + "product"}}, {p + "out", "fp32", {width, kFrames}});
        h = p + "out";
    }
    b.op("reshape", {{"x", h}, {"shape", b.constInts("heavy_shape", {1, width, kFrames})}},
         {"heavy", "fp32", {1, width, kFrames}});
    const std::string zeros = b.constant("zeros", "fp32", {1, 1, kFrames},
                                         std::vector<double>(static_cast<std::size_t>(kFrames), 0.0));
    b.op("concat",
         {{"values", "(mel, " + zeros + ", heavy)"},
          {"axis", b.constInt("cat_axis", 1)},
          {"interleave", b.constBool("cat_interleave", false)}},
         {"encoder", "fp32", {1, tdttest::kEncoderWidth, kFrames}});
    b.op("identity", {{"x", "mel_length"}}, {"encoder_length", "int32", {1}});
    b.output("encoder").output("encoder_length");
    return b.write(folder, "Encoder");
}

/// The whole set with the heavy encoder, written to and loaded from `folder`.
inline DuzezorEduzu::AsrModels buildHeavyModelSet(const std::filesystem::path &folder, int layers,
                                                  int hidden = 0) {
    using platform::coreml::MLModel;
    auto preprocessor = MLModel::load(writePreprocessor(folder, LengthReport::honest));
    auto encoder = MLModel::load(writeHeavyEncoder(folder, layers, hidden));
    auto decoder = MLModel::load(tdttest::writeDecoder(folder, "Decoder", false));
    auto joint = MLModel::load(writeJoint(folder, 0.9f, blankOf(DuzezorEduzu::AsrModelVersion::v3)));
    return DuzezorEduzu::AsrModels(encoder, preprocessor, decoder, joint, nullptr,
                                   platform::coreml::MLModelConfiguration{}, vocabulary(),
                                   DuzezorEduzu::AsrModelVersion::v3);
}

} // namespace tokencoded
