#pragma once

// Generated-model kit for the unified recognisers: model folders with the real file names, feature names
// and shapes, written from a few lines of test code.
//
// Codes. Channel 0 of every encoder frame carries a code; the joint decision maps code 0 to the blank
// (1024) and code k to token `codeToToken[k]` (k itself when unmapped). Unless `repeatForever`, a code
// whose token is already the last token gives blank, so a frame emits its token once. The prediction
// network counts: h_out = h_in + 1, c_out = c_in + targets; "decoder" carries [targets, 0...].
//
// Burst-coded encoder. Per-bin normalisation leaves only when each mel frame is louder than its bin's
// mean, so the code is timing: a burst of n x 160 samples (n = 1...5) at the start of an encoder frame
// lights n + 2 of that frame's first seven mel frames, and the frame's code is that count (3...7).

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/ModelFolderBuilder.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace unifiedkit {

inline constexpr int kBlank = 1024;
inline constexpr int kWidth = 640;
inline constexpr int kMelBands = 128;
inline constexpr int kCodes = 128;
inline const std::string kMarker = "\xE2\x96\x81";

struct JointOptions {
    bool withProb = true;
    bool repeatForever = false;
    std::map<int, int> codeToToken{};
    bool realisticCost = false;
};

inline std::filesystem::path writeDecoder(const std::filesystem::path &folder, int layers = 2,
                                          bool realisticCost = false) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{layers, 1, kWidth};
    b.input("targets", "int32", {1, 1});
    b.input("target_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    b.op("cast", {{"x", "targets"}, {"dtype", b.constString("u_to_fp32", "fp32")}},
         {"u_token", "fp32", {1, 1}});
    std::string hIn = "h_in";
    if (realisticCost) {
        // The gate products of a two-layer, 640-wide LSTM step.
        const std::string gates =
            streamingkit::hiddenStack(b, "ulstm", "h_in", stateDims, {4 * kWidth, kWidth}, 1);
        hIn = streamingkit::foldIntoZero(b, "ulstm", gates, 3, "h_in", stateDims);
    }
    b.op("add", {{"x", hIn}, {"y", b.constFloat("u_one", "fp32", 1.0)}}, {"h_out", "fp32", stateDims});
    b.op("add", {{"x", "c_in"}, {"y", "u_token"}}, {"c_out", "fp32", stateDims});
    b.op("mul", {{"x", "target_length"}, {"y", b.constInt("u_nothing", 0)}}, {"u_unused", "int32", {1}});
    b.op("reshape", {{"x", "u_token"}, {"shape", b.constInts("u_shape3", {1, 1, 1})}},
         {"u_token3", "fp32", {1, 1, 1}});
    const std::string rest =
        b.constant("u_rest", "fp32", {1, kWidth - 1, 1}, std::vector<double>(kWidth - 1, 0.0));
    b.op("concat",
         {{"values", "(u_token3, " + rest + ")"},
          {"axis", b.constInt("u_axis", 1)},
          {"interleave", b.constBool("u_interleave", false)}},
         {"decoder", "fp32", {1, kWidth, 1}});
    b.output("decoder").output("h_out").output("c_out");
    return b.write(folder, "parakeet_unified_decoder");
}

inline std::filesystem::path writeJoint(const std::filesystem::path &folder, int encoderWidth,
                                        const JointOptions &options = {}) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder_step", "fp32", {1, encoderWidth, 1});
    b.input("decoder_step", "fp32", {1, kWidth, 1});
    std::vector<double> table(kCodes);
    for (int k = 0; k < kCodes; ++k) {
        const auto mapped = options.codeToToken.find(k);
        table[static_cast<std::size_t>(k)] = k == 0                                ? kBlank
                                             : mapped != options.codeToToken.end() ? mapped->second
                                                                                   : k;
    }
    const std::string ones3 = b.constInts("v_ones3", {1, 1, 1});
    const std::string one1 = b.constInts("v_one1", {1});
    static_assert(kCodes == streamingkit::kCodeCount); // the code range writeJointCode clips to
    const std::string code = streamingkit::writeJointCode(b, "encoder_step");
    b.op("gather",
         {{"x", b.constant("v_table", "int32", {kCodes}, table)},
          {"indices", code},
          {"axis", b.constInt("v_axis0", 0)}},
         {"v_token", "int32", {1}});
    b.op("reshape", {{"x", "decoder_step"}, {"shape", b.constInts("v_flat", {kWidth})}},
         {"v_decoder", "fp32", {kWidth}});
    b.op("slice_by_index", {{"x", "v_decoder"}, {"begin", b.constInts("v_l0", {0})}, {"end", one1}},
         {"v_last", "fp32", {1}});
    std::string last = "v_last";
    if (options.realisticCost)
        last = streamingkit::addJointCost(b, "vc", "encoder_step", encoderWidth, "v_decoder",
                                          {streamingkit::kDecoderWidth}, streamingkit::kBlank + 1, last);
    std::string token = "v_token";
    if (!options.repeatForever) {
        b.op("cast", {{"x", last}, {"dtype", b.constString("v_last_int", "int32")}},
             {"v_last_i", "int32", {1}});
        b.op("equal", {{"x", "v_last_i"}, {"y", "v_token"}}, {"v_same", "bool", {1}});
        b.op("select",
             {{"cond", "v_same"}, {"a", b.constant("v_blank", "int32", {1}, {kBlank})}, {"b", "v_token"}},
             {"v_once", "int32", {1}});
        token = "v_once";
    }
    b.op("reshape", {{"x", token}, {"shape", ones3}}, {"token_id", "int32", {1, 1, 1}});
    b.output("token_id");
    if (options.withProb) {
        // Tied to the rounded code writeJointCode leaves, so the output belongs to the program.
        b.op("add", {{"x", "j_rounded"}, {"y", b.constFloat("v_half", "fp32", 0.5)}},
             {"v_sum", "fp32", {1, 1, 1}});
        b.op("mul", {{"x", "v_sum"}, {"y", b.constFloat("v_scale", "fp32", 0.0)}},
             {"v_zero", "fp32", {1, 1, 1}});
        b.op("add", {{"x", "v_zero"}, {"y", b.constFloat("v_prob", "fp32", 0.75)}},
             {"token_prob", "fp32", {1, 1, 1}});
        b.output("token_prob");
    }
    return b.write(folder, "parakeet_unified_joint_decision_single_step");
}

// Mel frames of a window of `windowSamples`, and encoder frames (eight mel frames each).
inline int64_t melFrames(int64_t windowSamples) {
    return windowSamples / 160 + 1;
}
inline int64_t encoderFrames(int64_t windowSamples) {
    return (melFrames(windowSamples) - 1) / 8;
}

struct EncoderOptions {
    int width = 16;
    // Width-1024 products over the mel rows, repeated per layer; results unchanged.
    int realisticLayers = 0;
    // A float "encoder_length" of this value in place of the valid frame count (infinity: 1e30 squared).
    std::optional<double> reportedLength{};
};

inline std::filesystem::path writeEncoder(const std::filesystem::path &folder, const std::string &fileStem,
                                          int64_t windowSamples, const EncoderOptions &options = {}) {
    testsupport::ModelFolderBuilder b("ios17");
    const int64_t F = melFrames(windowSamples);
    const int64_t T = encoderFrames(windowSamples);
    b.input("mel", "fp32", {1, kMelBands, F});
    b.input("mel_length", "int32", {1});
    std::string mel = "mel";
    if (options.realisticLayers > 0) {
        static_assert(kMelBands == streamingkit::kMelBands);
        const std::string blocks =
            streamingkit::hiddenStack(b, "xff", streamingkit::melRows(b, "x", "mel", 0, T), {1, T, 1024},
                                      {4096, 1024, 1024, 1024, 1024, 1024}, options.realisticLayers);
        mel = streamingkit::foldIntoZero(b, "x", blocks, 3, "mel", {1, kMelBands, F});
    }
    b.op("reduce_max",
         {{"x", mel}, {"axes", b.constInts("e_axes1", {1})}, {"keep_dims", b.constBool("e_keep", false)}},
         {"e_peak", "fp32", {1, F}});
    b.op("greater", {{"x", "e_peak"}, {"y", b.constFloat("e_floor", "fp32", 0.25)}},
         {"e_lit_b", "bool", {1, F}});
    b.op("cast", {{"x", "e_lit_b"}, {"dtype", b.constString("e_to_fp32", "fp32")}},
         {"e_lit", "fp32", {1, F}});
    b.op("slice_by_index",
         {{"x", "e_lit"}, {"begin", b.constInts("e_b0", {0, 0})}, {"end", b.constInts("e_e0", {1, T * 8})}},
         {"e_used", "fp32", {1, T * 8}});
    b.op("reshape", {{"x", "e_used"}, {"shape", b.constInts("e_groups", {1, T, 8})}},
         {"e_grouped", "fp32", {1, T, 8}});
    b.op("slice_by_index",
         {{"x", "e_grouped"},
          {"begin", b.constInts("e_b1", {0, 0, 0})},
          {"end", b.constInts("e_e1", {1, T, 7})}},
         {"e_seven", "fp32", {1, T, 7}});
    b.op("reduce_sum",
         {{"x", "e_seven"},
          {"axes", b.constInts("e_axes2", {2})},
          {"keep_dims", b.constBool("e_keep2", false)}},
         {"e_count", "fp32", {1, T}});
    b.op("reshape", {{"x", "e_count"}, {"shape", b.constInts("e_shape3", {1, 1, T})}},
         {"e_code3", "fp32", {1, 1, T}});
    const std::string rest =
        b.constant("e_rest", "fp32", {1, options.width - 1, T},
                   std::vector<double>(static_cast<std::size_t>((options.width - 1) * T), 0.0));
    b.op("concat",
         {{"values", "(e_code3, " + rest + ")"},
          {"axis", b.constInt("e_axis1", 1)},
          {"interleave", b.constBool("e_il", false)}},
         {"encoder", "fp32", {1, options.width, T}});
    b.op("add", {{"x", "mel_length"}, {"y", b.constInt("e_seven_i", 7)}}, {"e_len7", "int32", {1}});
    b.op("floor_div", {{"x", "e_len7"}, {"y", b.constInt("e_eight", 8)}}, {"e_frames", "int32", {1}});
    if (!options.reportedLength) {
        b.op("minimum", {{"x", "e_frames"}, {"y", b.constInt("e_t", T)}}, {"encoder_length", "int32", {1}});
    } else {
        const bool infinite = std::isinf(*options.reportedLength);
        b.op("cast", {{"x", "e_frames"}, {"dtype", b.constString("e_len_fp32", "fp32")}},
             {"e_frames_f", "fp32", {1}});
        b.op("mul", {{"x", "e_frames_f"}, {"y", b.constFloat("e_len_zero", "fp32", 0.0)}},
             {"e_len_none", "fp32", {1}});
        b.op("add",
             {{"x", "e_len_none"},
              {"y", b.constFloat("e_len_value", "fp32", infinite ? 1e30 : *options.reportedLength)}},
             {infinite ? "e_len_big" : "encoder_length", "fp32", {1}});
        if (infinite)
            b.op("mul", {{"x", "e_len_big"}, {"y", b.constFloat("e_len_big2", "fp32", 1e30)}},
                 {"encoder_length", "fp32", {1}});
    }
    b.output("encoder").output("encoder_length");
    return b.write(folder, fileStem);
}

// Tokens 1...127: even ids open a word ("▁w<id>"), odd ids continue one ("p<id>").
inline std::map<int, std::string> vocabulary() {
    std::map<int, std::string> pieces;
    for (int k = 1; k < kCodes; ++k)
        pieces[k] = (k % 2 == 0 ? kMarker + "w" : "p") + std::to_string(k);
    return pieces;
}

struct FolderOptions {
    int encoderWidth = 16;
    JointOptions joint{};
    int realisticLayers = 0;
    bool realisticDecoder = false;
    std::optional<double> reportedLength{}; // see EncoderOptions
};

// Decoder, joint and vocabulary, plus one encoder per (file stem, window samples) pair.
inline std::filesystem::path writeFolder(const std::filesystem::path &folder,
                                         const std::vector<std::pair<std::string, int64_t>> &encoders,
                                         const FolderOptions &options = {}) {
    std::filesystem::create_directories(folder);
    for (const auto &[stem, window] : encoders)
        writeEncoder(folder, stem, window, {options.encoderWidth, options.realisticLayers, options.reportedLength});
    writeDecoder(folder, 2, options.realisticDecoder);
    writeJoint(folder, options.encoderWidth, options.joint);
    streamingkit::writeVocab(folder, vocabulary());
    return folder;
}

// A burst code at an encoder frame: n x 160 samples of tone (n = 1...5) gives code n + 2.
struct Burst {
    int64_t frame = 0;
    int hops = 1;
};

// `totalSamples` of silence with the bursts, each at the start of its 1280-sample frame.
inline std::vector<float> burstSamples(int64_t totalSamples, const std::vector<Burst> &bursts) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples), 0.0f);
    for (const auto &burst : bursts)
        for (int64_t i = 0; i < 160 * burst.hops; ++i) {
            const int64_t at = burst.frame * 1280 + i;
            if (at < totalSamples)
                samples[static_cast<std::size_t>(at)] =
                    0.3f * static_cast<float>(
                               std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000.0));
        }
    return samples;
}

// An "encoder" array [1, width, codes.size()] with the codes in channel 0.
inline std::shared_ptr<platform::coreml::MLMultiArray> codedEncoderArray(const std::vector<int> &codes,
                                                                         int width = 16) {
    const auto frames = static_cast<int64_t>(codes.size());
    auto array = std::make_shared<platform::coreml::MLMultiArray>(
        std::vector<int64_t>{1, width, frames}, platform::coreml::MLMultiArrayDataType::Float32);
    for (int64_t t = 0; t < frames; ++t)
        array->setValue(t, codes[static_cast<std::size_t>(t)]);
    return array;
}

} // namespace unifiedkit
