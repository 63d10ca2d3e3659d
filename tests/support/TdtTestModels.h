#pragma once

// Small prediction and joint networks with the real feature names and sizes (encoder width 1024, decoder
// width 640, 2 layers, blank 8192) whose inner working is a lookup, so a test scripts every decision.
//
// Prediction network: h_out = h_in + 1 and c_out = c_in + token, so h counts the runs since the last reset
// and c sums the tokens fed; "decoder" holds [token, runs, 0, ...] in either layout.
// Joint network: row = encoder_step[0] + encoder_step[1] * decoder_step[1] (frame code plus, when the frame
// asks for it, the run count) picks token, probability, duration class and the top-K lists from tables.

#include "tests/support/ModelFolderBuilder.h"

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tdttest {

inline constexpr int kBlank = 8192;
inline constexpr int kEncoderWidth = 1024;
inline constexpr int kDecoderWidth = 640;
inline constexpr int kLayers = 2;
inline constexpr int kTopK = 3;

struct JointRow {
    int token = kBlank;
    float probability = 0.5f;
    int durationClass = 1;
    std::vector<int> topKIds{};      // padded to kTopK with blank
    std::vector<float> topKLogits{}; // padded to kTopK with -100
};

enum class JointFlavor {
    plain,            // token_id, token_prob, duration
    withTopK,         // plus top_k_ids, top_k_logits
    onlyTopKIds,      // plus top_k_ids alone
    missingTokenProb, // no token_prob
    missingDuration,  // no duration
    wideTokenProb,    // token_prob with two elements
};

inline bool allEqual(const platform::coreml::MLMultiArray &array, double value) {
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != value)
            return false;
    return true;
}

inline std::vector<double> asDoubles(const std::vector<int> &values) {
    return {values.begin(), values.end()};
}

inline std::vector<double> asDoubles(const std::vector<float> &values) {
    return {values.begin(), values.end()};
}

/// `decoderRowMajor`: "decoder" is [1, 1, 640]; otherwise [1, 640, 1].
inline std::filesystem::path writeDecoder(const std::filesystem::path &parent, const std::string &name,
                                          bool decoderRowMajor) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{kLayers, 1, kDecoderWidth};
    b.input("targets", "int32", {1, 1});
    b.input("target_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    const std::string one = b.constFloat("one", "fp32", 1.0);
    b.op("add", {{"x", "h_in"}, {"y", one}}, {"h_out", "fp32", stateDims});
    const std::string toFloat = b.constString("to_fp32", "fp32");
    b.op("cast", {{"x", "targets"}, {"dtype", toFloat}}, {"token_f", "fp32", {1, 1}});
    b.op("add", {{"x", "c_in"}, {"y", "token_f"}}, {"c_out", "fp32", stateDims});
    const std::string ones3 = b.constInts("ones3", {1, 1, 1});
    const std::string zeros3 = b.constInts("zeros3", {0, 0, 0});
    b.op("reshape", {{"x", "token_f"}, {"shape", ones3}}, {"token_3", "fp32", {1, 1, 1}});
    b.op("slice_by_index", {{"x", "h_out"}, {"begin", zeros3}, {"end", ones3}},
         {"runs_3", "fp32", {1, 1, 1}});
    const std::vector<int64_t> restDims = decoderRowMajor ? std::vector<int64_t>{1, 1, kDecoderWidth - 2}
                                                          : std::vector<int64_t>{1, kDecoderWidth - 2, 1};
    const std::string rest = b.constant(
        "rest", "fp32", restDims, std::vector<double>(static_cast<std::size_t>(kDecoderWidth - 2), 0.0));
    const std::string axis = b.constInt("cat_axis", decoderRowMajor ? 2 : 1);
    const std::string interleave = b.constBool("cat_interleave", false);
    const std::vector<int64_t> decoderDims = decoderRowMajor ? std::vector<int64_t>{1, 1, kDecoderWidth}
                                                             : std::vector<int64_t>{1, kDecoderWidth, 1};
    b.op("concat",
         {{"values", "(token_3, runs_3, " + rest + ")"}, {"axis", axis}, {"interleave", interleave}},
         {"decoder", "fp32", decoderDims});
    b.output("decoder").output("h_out").output("c_out");
    return b.write(parent, name);
}

inline std::filesystem::path writeJoint(const std::filesystem::path &parent, const std::string &name,
                                        const std::vector<JointRow> &rows,
                                        JointFlavor flavor = JointFlavor::plain) {
    testsupport::ModelFolderBuilder b("ios17");
    const auto n = static_cast<int64_t>(rows.size());
    b.input("encoder_step", "fp32", {1, kEncoderWidth, 1});
    b.input("decoder_step", "fp32", {1, kDecoderWidth, 1});
    const std::string zeros3 = b.constInts("zeros3", {0, 0, 0});
    const std::string ones3 = b.constInts("ones3", {1, 1, 1});
    const std::string second = b.constInts("second", {0, 1, 0});
    const std::string secondEnd = b.constInts("second_end", {1, 2, 1});
    b.op("slice_by_index", {{"x", "encoder_step"}, {"begin", zeros3}, {"end", ones3}},
         {"frame_code", "fp32", {1, 1, 1}});
    b.op("slice_by_index", {{"x", "encoder_step"}, {"begin", second}, {"end", secondEnd}},
         {"run_weight", "fp32", {1, 1, 1}});
    b.op("slice_by_index", {{"x", "decoder_step"}, {"begin", second}, {"end", secondEnd}},
         {"runs", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "run_weight"}, {"y", "runs"}}, {"run_part", "fp32", {1, 1, 1}});
    b.op("add", {{"x", "frame_code"}, {"y", "run_part"}}, {"row_f", "fp32", {1, 1, 1}});
    const std::string toInt = b.constString("to_int32", "int32");
    b.op("cast", {{"x", "row_f"}, {"dtype", toInt}}, {"row_3", "int32", {1, 1, 1}});
    const std::string one1 = b.constInts("one1", {1});
    b.op("reshape", {{"x", "row_3"}, {"shape", one1}}, {"row", "int32", {1}});
    const std::string axis0 = b.constInt("axis0", 0);

    std::vector<int> tokens, classes, ids;
    std::vector<float> probabilities, logits;
    for (const auto &row : rows) {
        tokens.push_back(row.token);
        probabilities.push_back(row.probability);
        classes.push_back(row.durationClass);
        for (int k = 0; k < kTopK; ++k) {
            const auto index = static_cast<std::size_t>(k);
            ids.push_back(index < row.topKIds.size() ? row.topKIds[index] : kBlank);
            logits.push_back(index < row.topKLogits.size() ? row.topKLogits[index] : -100.0f);
        }
    }
    auto lookup = [&](const std::string &output, const std::string &dtype, const std::vector<double> &table,
                      int64_t width, const std::vector<int64_t> &outDims) {
        const std::vector<int64_t> tableDims =
            width == 1 ? std::vector<int64_t>{n} : std::vector<int64_t>{n, width};
        const std::string constant = b.constant(output + "_table", dtype, tableDims, table);
        const std::vector<int64_t> gatheredDims =
            width == 1 ? std::vector<int64_t>{1} : std::vector<int64_t>{1, width};
        b.op("gather", {{"x", constant}, {"indices", "row"}, {"axis", axis0}},
             {output + "_row", dtype, gatheredDims});
        const std::string shape = b.constInts(output + "_shape", outDims);
        b.op("reshape", {{"x", output + "_row"}, {"shape", shape}}, {output, dtype, outDims});
        b.output(output);
    };
    lookup("token_id", "int32", asDoubles(tokens), 1, {1, 1, 1});
    if (flavor != JointFlavor::missingTokenProb) {
        if (flavor == JointFlavor::wideTokenProb) {
            std::vector<double> doubled;
            for (float p : probabilities) {
                doubled.push_back(p);
                doubled.push_back(p);
            }
            lookup("token_prob", "fp32", doubled, 2, {1, 1, 2});
        } else {
            lookup("token_prob", "fp32", asDoubles(probabilities), 1, {1, 1, 1});
        }
    }
    if (flavor != JointFlavor::missingDuration) {
        lookup("duration", "int32", asDoubles(classes), 1, {1, 1, 1});
    }
    if (flavor == JointFlavor::withTopK || flavor == JointFlavor::onlyTopKIds) {
        lookup("top_k_ids", "int32", asDoubles(ids), kTopK, {1, 1, kTopK});
    }
    if (flavor == JointFlavor::withTopK) {
        lookup("top_k_logits", "fp32", asDoubles(logits), kTopK, {1, 1, kTopK});
    }
    return b.write(parent, name);
}

/// An encoder output whose frame f carries `codes[f]` in hidden 0 and `runWeights` in hidden 1, in the
/// [1, 1024, frames] layout when `hiddenFirst`, else [1, frames, 1024].
inline std::shared_ptr<platform::coreml::MLMultiArray>
encoderOutput(const std::vector<float> &codes, bool hiddenFirst, const std::vector<float> &runWeights = {}) {
    using platform::coreml::MLMultiArray;
    const auto frames = static_cast<int64_t>(codes.size());
    const std::vector<int64_t> shape = hiddenFirst ? std::vector<int64_t>{1, kEncoderWidth, frames}
                                                   : std::vector<int64_t>{1, frames, kEncoderWidth};
    auto array = std::make_shared<MLMultiArray>(shape, platform::coreml::MLMultiArrayDataType::Float32);
    for (int64_t f = 0; f < frames; ++f) {
        const auto index = static_cast<std::size_t>(f);
        const float weight = index < runWeights.size() ? runWeights[index] : 0.0f;
        array->setValue(hiddenFirst ? std::vector<int64_t>{0, 0, f} : std::vector<int64_t>{0, f, 0},
                        codes[index]);
        array->setValue(hiddenFirst ? std::vector<int64_t>{0, 1, f} : std::vector<int64_t>{0, f, 1}, weight);
    }
    return array;
}

} // namespace tdttest
