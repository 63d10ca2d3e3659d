#pragma once

// Generated-model kit for the streaming recognisers: writes end-of-utterance model folders with the real
// file names, feature names and cache shapes from a few lines of test code.
//
// Token codes. Every encoder frame carries one code in hidden channel 0. The joint network maps code 0 to
// the blank (1026), `kEouCode` to the end-of-utterance token (1024) and any other code k to token k.
// A code may also name a pair of tokens (a, b): the joint emits a, then b at the same frame once a is the
// last token. A single-token code emits its token, then blank once it is the last token, so a code held
// over several frames gives its token once (two equal tokens in a row need another token between them).
//
// Prediction network: h_out = h_in + 1 (emissions since reset), c_out = c_in + targets, and "decoder"
// carries [targets, h_in[0], 0...] in its last time step.
//
// Two encoders:
//   scripted   - "cache_last_channel_len" counts chunks (new = old + 1, the other caches + 1 too); chunk n
//                emits row n of a code table (the last row once n passes the table), so every chunk's
//                tokens are known exactly and a fed-back or rolled-back cache shows in the output;
//   toneCoded  - groups the log-mel frames into encoder frames and takes the loudest band of each as its
//                code (0 below a loudness floor), so a tone at a band's centre frequency is that token.

#include "tests/support/ModelFolderBuilder.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/PredictionHook.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace streamingkit {

inline constexpr int kBlank = 1026;
inline constexpr int kEou = 1024;
inline constexpr int kCodeCount = 128; // one code per mel band
inline constexpr int kEouCode = 120;
inline constexpr int kDecoderWidth = 640;
inline constexpr int kMelBands = 128;
inline const std::string kMarker = "\xE2\x96\x81";

enum class EncoderKind { scripted, toneCoded };
enum class DecoderLayout { oneStep, threeSteps, rank2 };

struct EouModelOptions {
    DuzezorEduzu::StreamingChunkSize chunkSize = DuzezorEduzu::StreamingChunkSize::ms160;
    EncoderKind encoder = EncoderKind::scripted;
    // Scripted: row n holds the codes of chunk n's encoder frames.
    std::vector<std::vector<int>> script{};
    // Encoder frames per chunk; 0: validOutputLen + 1 (scripted) or every whole group of mel frames.
    int encoderFrames = 0;
    int encoderWidth = 16;
    DecoderLayout decoderLayout = DecoderLayout::oneStep;
    bool fused = false;
    // Added to every token the fused model emits, so a test sees which path ran.
    int fusedTokenOffset = 0;
    // code -> (first, second) token pairs.
    std::map<int, std::pair<int, int>> pairs{};
    // Matrix products of the real widths and an LSTM-sized step, for benchmarks; results unchanged.
    bool realisticCost = false;
    // id -> piece; empty: vocabulary() below.
    std::map<int, std::string> vocab{};
};

// The piece of a token: even ids open a word, odd ids continue it.
inline std::string piece(int token) {
    return (token % 2 == 0 ? kMarker + "w" : "p") + std::to_string(token);
}

// Pieces for codes 1...119.
inline std::map<int, std::string> vocabulary() {
    std::map<int, std::string> pieces;
    for (int k = 1; k < kEouCode; ++k)
        pieces[k] = piece(k);
    pieces[kEou] = "<EOU>";
    return pieces;
}

inline std::filesystem::path writeVocab(const std::filesystem::path &folder,
                                        const std::map<int, std::string> &pieces) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto &[id, piece] : pieces)
        document[std::to_string(id)] = piece;
    std::filesystem::create_directories(folder);
    const auto path = folder / "vocab.json";
    std::ofstream(path) << document.dump();
    return path;
}

// First and second token of every code.
inline std::pair<std::vector<double>, std::vector<double>>
jointTables(const std::map<int, std::pair<int, int>> &pairs, int offset) {
    std::vector<double> first(kCodeCount), second(kCodeCount, kBlank);
    for (int k = 0; k < kCodeCount; ++k)
        first[static_cast<std::size_t>(k)] = k == 0 ? kBlank : k == kEouCode ? kEou : k + offset;
    for (const auto &[code, pair] : pairs) {
        first[static_cast<std::size_t>(code)] = pair.first + offset;
        second[static_cast<std::size_t>(code)] = pair.second + offset;
    }
    return {first, second};
}

// Linear layers with tanh over `input`; a stack whose last width equals the input width can repeat
// with the same weights. Returns the final activation.
inline std::string hiddenStack(testsupport::ModelFolderBuilder &b, const std::string &prefix,
                               const std::string &input, const std::vector<int64_t> &inputDims,
                               const std::vector<int> &widths, int repeats) {
    std::string x = input;
    int inWidth = static_cast<int>(inputDims.back());
    std::vector<std::string> weights;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        std::vector<double> w(static_cast<std::size_t>(widths[i]) * static_cast<std::size_t>(inWidth));
        for (std::size_t j = 0; j < w.size(); ++j)
            w[j] = static_cast<double>((j * 7919 + i * 104729) % 2001) / 100000.0 - 0.01;
        weights.push_back(b.constant(prefix + "_w" + std::to_string(i), "fp32",
                                     {widths[i], static_cast<int64_t>(inWidth)}, w));
        inWidth = widths[i];
    }
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            std::vector<int64_t> dims = inputDims;
            dims.back() = widths[i];
            const std::string y = prefix + "_y" + std::to_string(r) + "_" + std::to_string(i);
            b.op("linear", {{"x", x}, {"weight", weights[i]}}, {y, "fp32", dims});
            b.op("tanh", {{"x", y}}, {y + "_t", "fp32", dims});
            x = y + "_t";
        }
    }
    return x;
}

// `target` plus (the sum of `activation`) x 0: the activation's cost without changing the result.
inline std::string foldIntoZero(testsupport::ModelFolderBuilder &b, const std::string &prefix,
                                const std::string &activation, std::size_t rank, const std::string &target,
                                const std::vector<int64_t> &targetDims) {
    std::vector<int64_t> all(rank);
    for (std::size_t i = 0; i < rank; ++i)
        all[i] = static_cast<int64_t>(i);
    b.op("reduce_sum",
         {{"x", activation},
          {"axes", b.constInts(prefix + "_axes", all)},
          {"keep_dims", b.constBool(prefix + "_keep", false)}},
         {prefix + "_sum", "fp32", {}});
    b.op("mul", {{"x", prefix + "_sum"}, {"y", b.constFloat(prefix + "_zero", "fp32", 0.0)}},
         {prefix + "_nothing", "fp32", {}});
    b.op("add", {{"x", target}, {"y", prefix + "_nothing"}}, {prefix + "_costed", "fp32", targetDims});
    return prefix + "_costed";
}

// "decoder", "h_out" and "c_out" from "targets", "h_in" and "c_in" (shared by the two decoder models).
inline void writePredictionOps(testsupport::ModelFolderBuilder &b, bool realisticCost) {
    const std::vector<int64_t> stateDims{1, 1, kDecoderWidth};
    b.op("cast", {{"x", "targets"}, {"dtype", b.constString("p_to_fp32", "fp32")}},
         {"p_token", "fp32", {1, 1}});
    std::string hIn = "h_in";
    if (realisticCost) {
        // The gate product of a 640-wide LSTM step.
        const std::string gates = hiddenStack(b, "lstm", "h_in", stateDims, {4 * kDecoderWidth}, 1);
        hIn = foldIntoZero(b, "lstm", gates, 3, "h_in", stateDims);
    }
    b.op("add", {{"x", hIn}, {"y", b.constFloat("p_one", "fp32", 1.0)}}, {"h_out", "fp32", stateDims});
    b.op("add", {{"x", "c_in"}, {"y", "p_token"}}, {"c_out", "fp32", stateDims});
}

// "d_column" [1, 640, 1]: [token, h_in[0, 0, 0], 0...] from "p_token" and "h_in".
inline std::string writeDecoderColumnValues(testsupport::ModelFolderBuilder &b) {
    const std::string ones3 = b.constInts("d_ones3", {1, 1, 1});
    b.op("reshape", {{"x", "p_token"}, {"shape", ones3}}, {"d_token", "fp32", {1, 1, 1}});
    b.op("slice_by_index", {{"x", "h_in"}, {"begin", b.constInts("d_zeros3", {0, 0, 0})}, {"end", ones3}},
         {"d_runs", "fp32", {1, 1, 1}});
    const std::string rest =
        b.constant("d_rest", "fp32", {1, kDecoderWidth - 2, 1}, std::vector<double>(kDecoderWidth - 2, 0.0));
    b.op("concat",
         {{"values", "(d_token, d_runs, " + rest + ")"},
          {"axis", b.constInt("d_axis", 1)},
          {"interleave", b.constBool("d_interleave", false)}},
         {"d_column", "fp32", {1, kDecoderWidth, 1}});
    return "d_column";
}

inline void writeDecoderColumn(testsupport::ModelFolderBuilder &b, DecoderLayout layout) {
    writeDecoderColumnValues(b);
    if (layout == DecoderLayout::oneStep) {
        b.op("identity", {{"x", "d_column"}}, {"decoder", "fp32", {1, kDecoderWidth, 1}});
    } else if (layout == DecoderLayout::threeSteps) {
        const std::string garbage = b.constant("d_garbage", "fp32", {1, kDecoderWidth, 2},
                                               std::vector<double>(2 * kDecoderWidth, -7.0));
        b.op("concat",
             {{"values", "(" + garbage + ", d_column)"},
              {"axis", b.constInt("d_axis2", 2)},
              {"interleave", b.constBool("d_interleave2", false)}},
             {"decoder", "fp32", {1, kDecoderWidth, 3}});
    } else {
        b.op("reshape", {{"x", "d_column"}, {"shape", b.constInts("d_rank2", {1, kDecoderWidth})}},
             {"decoder", "fp32", {1, kDecoderWidth}});
    }
}

inline std::filesystem::path writeDecoder(const std::filesystem::path &folder,
                                          DecoderLayout layout = DecoderLayout::oneStep,
                                          bool realisticCost = false) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{1, 1, kDecoderWidth};
    b.input("targets", "int32", {1, 1});
    b.input("target_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    writePredictionOps(b, realisticCost);
    // Uses "target_length" so it belongs to the program: adds target_length x 0 to nothing visible.
    b.op("mul", {{"x", "target_length"}, {"y", b.constInt("p_nothing", 0)}}, {"p_unused", "int32", {1}});
    writeDecoderColumn(b, layout);
    b.output("decoder").output("h_out").output("c_out");
    return b.write(folder, "decoder");
}

// "j_code" (int32 [1]): the code in input[0, 0, 0], clipped to the code range and rounded.
inline std::string writeJointCode(testsupport::ModelFolderBuilder &b, const std::string &input) {
    b.op("slice_by_index",
         {{"x", input},
          {"begin", b.constInts("j_zeros3", {0, 0, 0})},
          {"end", b.constInts("j_ones3", {1, 1, 1})}},
         {"j_code3", "fp32", {1, 1, 1}});
    b.op("clip",
         {{"x", "j_code3"},
          {"alpha", b.constFloat("j_lo", "fp32", 0.0)},
          {"beta", b.constFloat("j_hi", "fp32", kCodeCount - 1)}},
         {"j_clipped", "fp32", {1, 1, 1}});
    b.op("round", {{"x", "j_clipped"}}, {"j_rounded", "fp32", {1, 1, 1}});
    b.op("cast", {{"x", "j_rounded"}, {"dtype", b.constString("j_to_int", "int32")}},
         {"j_code_i", "int32", {1, 1, 1}});
    b.op("reshape", {{"x", "j_code_i"}, {"shape", b.constInts("j_one1", {1})}}, {"j_code", "int32", {1}});
    return "j_code";
}

// token_id from a code (encoder_step[0, 0, 0]) and the last token, through the pair tables.
inline void writeJointOps(testsupport::ModelFolderBuilder &b, const std::string &lastTokenFloat,
                          const std::map<int, std::pair<int, int>> &pairs, int offset) {
    const auto [first, second] = jointTables(pairs, offset);
    writeJointCode(b, "encoder_step");
    const std::string axis0 = b.constInt("j_axis0", 0);
    b.op("gather",
         {{"x", b.constant("j_first", "int32", {kCodeCount}, first)}, {"indices", "j_code"}, {"axis", axis0}},
         {"j_a", "int32", {1}});
    b.op("gather",
         {{"x", b.constant("j_second", "int32", {kCodeCount}, second)},
          {"indices", "j_code"},
          {"axis", axis0}},
         {"j_b", "int32", {1}});
    b.op("cast", {{"x", lastTokenFloat}, {"dtype", b.constString("j_last_int", "int32")}},
         {"j_last_any", "int32", {1}});
    b.op("equal", {{"x", "j_last_any"}, {"y", "j_a"}}, {"j_same", "bool", {1}});
    b.op("select", {{"cond", "j_same"}, {"a", "j_b"}, {"b", "j_a"}}, {"j_token", "int32", {1}});
    b.op("reshape", {{"x", "j_token"}, {"shape", b.constInts("j_token_shape", {1, 1, 1})}},
         {"token_id", "int32", {1, 1, 1}});
}

// A joint network's products, folded into `target` ([1]): the encoder step's projection to 640, the
// decoder's ([640] or [1, 640], `decoderFlat`) and the output layer of `logitCount`.
inline std::string addJointCost(testsupport::ModelFolderBuilder &b, const std::string &prefix,
                                const std::string &encoderStep, int encoderWidth,
                                const std::string &decoderFlat, const std::vector<int64_t> &decoderDims,
                                int logitCount, const std::string &target) {
    b.op("reshape", {{"x", encoderStep}, {"shape", b.constInts(prefix + "_enc_shape", {1, encoderWidth})}},
         {prefix + "_enc", "fp32", {1, encoderWidth}});
    const std::string encoder =
        hiddenStack(b, prefix + "e", prefix + "_enc", {1, encoderWidth}, {kDecoderWidth}, 1);
    const std::string decoder = hiddenStack(b, prefix + "d", decoderFlat, decoderDims, {kDecoderWidth}, 1);
    b.op("add", {{"x", encoder}, {"y", decoder}}, {prefix + "_sum_in", "fp32", {1, kDecoderWidth}});
    const std::string logits =
        hiddenStack(b, prefix + "o", prefix + "_sum_in", {1, kDecoderWidth}, {logitCount}, 1);
    return foldIntoZero(b, prefix, logits, 2, target, {1});
}

inline std::filesystem::path writeJoint(const std::filesystem::path &folder, int encoderWidth,
                                        const std::map<int, std::pair<int, int>> &pairs = {},
                                        DecoderLayout layout = DecoderLayout::oneStep,
                                        bool realisticCost = false) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder_step", "fp32", {1, encoderWidth, 1});
    const bool rank2 = layout == DecoderLayout::rank2;
    b.input("decoder_step", "fp32",
            rank2 ? std::vector<int64_t>{1, kDecoderWidth} : std::vector<int64_t>{1, kDecoderWidth, 1});
    b.op("reshape", {{"x", "decoder_step"}, {"shape", b.constInts("j_flat", {kDecoderWidth})}},
         {"j_decoder", "fp32", {kDecoderWidth}});
    b.op("slice_by_index",
         {{"x", "j_decoder"}, {"begin", b.constInts("j_l0", {0})}, {"end", b.constInts("j_l1", {1})}},
         {"j_last", "fp32", {1}});
    std::string last = "j_last";
    if (realisticCost)
        last = addJointCost(b, "jc", "encoder_step", encoderWidth, "j_decoder", {kDecoderWidth}, kBlank + 1,
                            last);
    writeJointOps(b, last, pairs, 0);
    b.output("token_id");
    return b.write(folder, "joint_decision");
}

inline std::filesystem::path writeFused(const std::filesystem::path &folder, int encoderWidth,
                                        const std::map<int, std::pair<int, int>> &pairs = {},
                                        int tokenOffset = 0, bool realisticCost = false) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::vector<int64_t> stateDims{1, 1, kDecoderWidth};
    b.input("targets", "int32", {1, 1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    b.input("encoder_step", "fp32", {1, encoderWidth, 1});
    writePredictionOps(b, realisticCost);
    b.op("reshape", {{"x", "p_token"}, {"shape", b.constInts("f_one1", {1})}}, {"f_last", "fp32", {1}});
    std::string last = "f_last";
    if (realisticCost) {
        b.op("reshape", {{"x", "h_in"}, {"shape", b.constInts("fc_flat", {kDecoderWidth})}},
             {"fc_decoder", "fp32", {kDecoderWidth}});
        last = addJointCost(b, "fc", "encoder_step", encoderWidth, "fc_decoder", {kDecoderWidth}, kBlank + 1,
                            last);
    }
    writeJointOps(b, last, pairs, tokenOffset);
    b.output("token_id").output("h_out").output("c_out");
    return b.write(folder, "decoder_joint_decision_fused");
}

// Encoder frames per chunk for the tone-coded encoder, and mel frames per encoder frame.
inline int melFramesPerEncoderFrame(DuzezorEduzu::StreamingChunkSize size) {
    return DuzezorEduzu::shiftSamples(size) / 160 / DuzezorEduzu::validOutputLen(size);
}

// The encoder's inputs and cache outputs; returns the name of a [1, 1, 1] zero that depends on the audio.
inline std::string writeEncoderSignature(testsupport::ModelFolderBuilder &b,
                                         DuzezorEduzu::StreamingChunkSize size) {
    const int64_t frames = DuzezorEduzu::melFrames(size);
    const int64_t preCache = DuzezorEduzu::preCacheSize(size);
    b.input("audio_signal", "fp32", {1, kMelBands, frames});
    b.input("audio_length", "int32", {1});
    b.input("pre_cache", "fp32", {1, kMelBands, preCache});
    b.input("cache_last_channel", "fp32", {17, 1, 70, 512});
    b.input("cache_last_time", "fp32", {17, 1, 512, 8});
    b.input("cache_last_channel_len", "int32", {1});
    const std::string one = b.constFloat("e_one", "fp32", 1.0);
    b.op("add", {{"x", "pre_cache"}, {"y", one}}, {"new_pre_cache", "fp32", {1, kMelBands, preCache}});
    b.op("add", {{"x", "cache_last_channel"}, {"y", one}},
         {"new_cache_last_channel", "fp32", {17, 1, 70, 512}});
    b.op("add", {{"x", "cache_last_time"}, {"y", one}}, {"new_cache_last_time", "fp32", {17, 1, 512, 8}});
    b.op("mul", {{"x", "audio_length"}, {"y", b.constInt("e_nothing", 0)}}, {"e_no_frames", "int32", {1}});
    b.op("add", {{"x", "cache_last_channel_len"}, {"y", b.constInt("e_one_i", 1)}},
         {"e_next_len", "int32", {1}});
    b.op("add", {{"x", "e_next_len"}, {"y", "e_no_frames"}}, {"new_cache_last_channel_len", "int32", {1}});
    const std::string ones3 = b.constInts("e_ones3", {1, 1, 1});
    b.op("slice_by_index",
         {{"x", "audio_signal"}, {"begin", b.constInts("e_zeros3", {0, 0, 0})}, {"end", ones3}},
         {"e_first", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "e_first"}, {"y", b.constFloat("e_zero", "fp32", 0.0)}},
         {"e_audio_zero", "fp32", {1, 1, 1}});
    return "e_audio_zero";
}

inline void writeEncodedOutput(testsupport::ModelFolderBuilder &b, const std::string &codes3, int64_t frames,
                               int encoderWidth) {
    const std::string rest =
        b.constant("e_rest", "fp32", {1, encoderWidth - 1, frames},
                   std::vector<double>(static_cast<std::size_t>((encoderWidth - 1) * frames), 0.0));
    b.op("concat",
         {{"values", "(" + codes3 + ", " + rest + ")"},
          {"axis", b.constInt("e_axis1", 1)},
          {"interleave", b.constBool("e_interleave", false)}},
         {"encoded_output", "fp32", {1, encoderWidth, frames}});
    b.output("encoded_output")
        .output("new_pre_cache")
        .output("new_cache_last_channel")
        .output("new_cache_last_time")
        .output("new_cache_last_channel_len");
}

// "<prefix>_rows" [1, rows, 128 x 8]: the mel frames from `first` on, eight to a row, as the real encoders'
// subsampling groups them.
inline std::string melRows(testsupport::ModelFolderBuilder &b, const std::string &prefix,
                           const std::string &mel, int64_t first, int64_t rows) {
    b.op("slice_by_index",
         {{"x", mel},
          {"begin", b.constInts(prefix + "_b", {0, 0, first})},
          {"end", b.constInts(prefix + "_e", {1, kMelBands, first + rows * 8})}},
         {prefix + "_mel", "fp32", {1, kMelBands, rows * 8}});
    b.op("reshape",
         {{"x", prefix + "_mel"}, {"shape", b.constInts(prefix + "_shape", {1, rows, kMelBands * 8})}},
         {prefix + "_rows", "fp32", {1, rows, kMelBands * 8}});
    return prefix + "_rows";
}

// "s_codes3" [1, 1, frames]: row `chunk` (int32 [1], from 0) of the script, frame codes 0 past a row's
// end, and silence once the script is over.
inline std::string writeScriptedCodes(testsupport::ModelFolderBuilder &b, const std::string &chunk,
                                      const std::vector<std::vector<int>> &script, int64_t frames) {
    std::vector<std::vector<int>> rows = script;
    rows.push_back({});
    std::vector<double> table;
    for (const auto &row : rows)
        for (int64_t f = 0; f < frames; ++f)
            table.push_back(static_cast<std::size_t>(f) < row.size() ? row[static_cast<std::size_t>(f)] : 0);
    const auto rowCount = static_cast<int64_t>(rows.size());
    b.op("minimum", {{"x", chunk}, {"y", b.constInt("s_last_row", rowCount - 1)}}, {"s_row", "int32", {1}});
    b.op("gather",
         {{"x", b.constant("s_table", "fp32", {rowCount, frames}, table)},
          {"indices", "s_row"},
          {"axis", b.constInt("s_axis0", 0)}},
         {"s_codes", "fp32", {1, frames}});
    b.op("reshape", {{"x", "s_codes"}, {"shape", b.constInts("s_shape3", {1, 1, frames})}},
         {"s_codes3", "fp32", {1, 1, frames}});
    return "s_codes3";
}

inline std::filesystem::path writeScriptedEncoder(const std::filesystem::path &folder,
                                                  const EouModelOptions &options) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::string audioZero = writeEncoderSignature(b, options.chunkSize);
    const int64_t frames = options.encoderFrames > 0 ? options.encoderFrames
                                                     : DuzezorEduzu::validOutputLen(options.chunkSize) + 1;
    const std::string codes = writeScriptedCodes(b, "cache_last_channel_len", options.script, frames);
    b.op("add", {{"x", codes}, {"y", audioZero}}, {"s_codes_audio", "fp32", {1, 1, frames}});
    writeEncodedOutput(b, "s_codes_audio", frames, options.encoderWidth);
    return b.write(folder, "streaming_encoder");
}

// The log-mel value a band must pass to count as a tone rather than silence.
inline constexpr double kToneFloor = -4.0;

// "t_code3" [1, 1, frames]: from mel frame `first` on, groups of `group` frames each give the loudest band's
// index, or 0 where no band passes the tone floor.
inline std::string writeToneCodes(testsupport::ModelFolderBuilder &b, const std::string &mel, int64_t first,
                                  int64_t frames, int64_t group) {
    b.op("slice_by_index",
         {{"x", mel},
          {"begin", b.constInts("t_begin", {0, 0, first})},
          {"end", b.constInts("t_end", {1, kMelBands, first + frames * group})}},
         {"t_used", "fp32", {1, kMelBands, frames * group}});
    b.op("reshape",
         {{"x", "t_used"}, {"shape", b.constInts("t_grouped_shape", {1, kMelBands, frames, group})}},
         {"t_grouped", "fp32", {1, kMelBands, frames, group}});
    b.op("reduce_max",
         {{"x", "t_grouped"},
          {"axes", b.constInts("t_axes3", {3})},
          {"keep_dims", b.constBool("t_keep", false)}},
         {"t_peak", "fp32", {1, kMelBands, frames}});
    b.op("reduce_argmax",
         {{"x", "t_peak"}, {"axis", b.constInt("t_axis1", 1)}, {"keep_dims", b.constBool("t_keep2", false)}},
         {"t_band", "int32", {1, frames}});
    b.op("reduce_max",
         {{"x", "t_peak"},
          {"axes", b.constInts("t_axes1", {1})},
          {"keep_dims", b.constBool("t_keep3", false)}},
         {"t_loudest", "fp32", {1, frames}});
    b.op("greater", {{"x", "t_loudest"}, {"y", b.constFloat("t_floor", "fp32", kToneFloor)}},
         {"t_loud", "bool", {1, frames}});
    b.op("cast", {{"x", "t_band"}, {"dtype", b.constString("t_to_fp32", "fp32")}},
         {"t_band_f", "fp32", {1, frames}});
    b.op("cast", {{"x", "t_loud"}, {"dtype", b.constString("t_loud_fp32", "fp32")}},
         {"t_loud_f", "fp32", {1, frames}});
    b.op("mul", {{"x", "t_band_f"}, {"y", "t_loud_f"}}, {"t_code", "fp32", {1, frames}});
    b.op("reshape", {{"x", "t_code"}, {"shape", b.constInts("t_shape3", {1, 1, frames})}},
         {"t_code3", "fp32", {1, 1, frames}});
    return "t_code3";
}

inline std::filesystem::path writeToneEncoder(const std::filesystem::path &folder,
                                              const EouModelOptions &options) {
    testsupport::ModelFolderBuilder b("ios17");
    const std::string audioZero = writeEncoderSignature(b, options.chunkSize);
    const int64_t group = melFramesPerEncoderFrame(options.chunkSize);
    const int64_t melCount = DuzezorEduzu::melFrames(options.chunkSize);
    const int64_t frames = options.encoderFrames > 0 ? options.encoderFrames : melCount / group;
    std::string signal = "audio_signal";
    if (options.realisticCost) {
        // Eight mel frames per encoder row, as the real model's subsampling gives, through 17 layers of
        // the model's widths (weights shared between layers).
        const int64_t rows = melCount / 8;
        const std::string melRowsName = melRows(b, "rc", "audio_signal", 0, rows);
        const std::string projected = hiddenStack(b, "rcin", melRowsName, {1, rows, kMelBands * 8}, {512}, 1);
        // Per layer: two feed-forward modules of width 2048 around four attention projections.
        const std::string blocks =
            hiddenStack(b, "rcff", projected, {1, rows, 512}, {2048, 512, 512, 512, 512, 512, 2048, 512}, 17);
        signal = foldIntoZero(b, "rc", blocks, 3, "audio_signal", {1, kMelBands, melCount});
    }
    const std::string codes = writeToneCodes(b, signal, 0, frames, group);
    b.op("add", {{"x", codes}, {"y", audioZero}}, {"t_code_audio", "fp32", {1, 1, frames}});
    writeEncodedOutput(b, "t_code_audio", frames, options.encoderWidth);
    return b.write(folder, "streaming_encoder");
}

// A complete model folder: encoder, decoder, joint, vocabulary and, when asked, the fused model.
inline std::filesystem::path writeEouModelFolder(const std::filesystem::path &folder,
                                                 const EouModelOptions &options) {
    std::filesystem::create_directories(folder);
    if (options.encoder == EncoderKind::scripted)
        writeScriptedEncoder(folder, options);
    else
        writeToneEncoder(folder, options);
    writeDecoder(folder, options.decoderLayout, options.realisticCost);
    writeJoint(folder, options.encoderWidth, options.pairs, options.decoderLayout, options.realisticCost);
    if (options.fused)
        writeFused(folder, options.encoderWidth, options.pairs, options.fusedTokenOffset,
                   options.realisticCost);
    writeVocab(folder, options.vocab.empty() ? vocabulary() : options.vocab);
    return folder;
}

// Counts the predictions of every model by folder name ("decoder.mlmodelc") while alive, and fails the
// prediction that `failWhen` picks (called with the folder name and that model's count, from 1).
class PredictionCounter {
public:
    using FailRule = std::function<bool(const std::string &model, int call)>;

    explicit PredictionCounter(FailRule failWhen = {}) : failWhen_(std::move(failWhen)) {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
                const std::string name = model.url().filename().string();
                int call = 0;
                FailRule rule;
                {
                    std::lock_guard lock(mutex_);
                    call = ++counts_[name];
                    rule = failWhen_;
                }
                if (rule && rule(name, call))
                    throw std::runtime_error("injected failure of " + name + " call " + std::to_string(call));
            });
    }
    PredictionCounter(const PredictionCounter &) = delete;
    PredictionCounter &operator=(const PredictionCounter &) = delete;
    ~PredictionCounter() { platform::coreml::setPredictionHookForTesting({}); }

    int count(const std::string &model) const {
        std::lock_guard lock(mutex_);
        const auto found = counts_.find(model);
        return found == counts_.end() ? 0 : found->second;
    }
    int total() const {
        std::lock_guard lock(mutex_);
        int sum = 0;
        for (const auto &entry : counts_)
            sum += entry.second;
        return sum;
    }
    void setFailRule(FailRule rule) {
        std::lock_guard lock(mutex_);
        failWhen_ = std::move(rule);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
    FailRule failWhen_;
};

// ---- Tone-coded audio ----

// The centre frequency of a mel band of the recognisers' front end.
inline double bandFrequency(int band) {
    static const auto peaks = [] {
        DuzezorEduzu::AudioMelSpectrogram mel(16000, kMelBands, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                              DuzezorEduzu::AudioMelSpectrogram::LogFloorMode::additive,
                                              false);
        std::vector<double> found;
        for (const auto &row : mel.getFilterbank())
            found.push_back(static_cast<double>(std::max_element(row.begin(), row.end()) - row.begin()) *
                            16000.0 / 512.0);
        return found;
    }();
    return peaks.at(static_cast<std::size_t>(band));
}

// One piece of a tone script: a token's tone (its band) or silence (band 0), for a duration.
struct ToneSegment {
    int band = 0;
    int milliseconds = 0;
};

// The script as mono samples at `sampleRate`.
inline std::vector<float> toneSamples(const std::vector<ToneSegment> &script, double sampleRate = 16000.0,
                                      float amplitude = 0.3f) {
    std::vector<float> samples;
    for (const auto &segment : script) {
        const auto count = static_cast<std::size_t>(std::llround(segment.milliseconds * sampleRate / 1000.0));
        const double frequency = segment.band > 0 ? bandFrequency(segment.band) : 0.0;
        // 5 ms raised-cosine ramps keep the onset click out of other bands.
        const double ramp = 0.005 * sampleRate;
        for (std::size_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double edge = std::min(static_cast<double>(i), static_cast<double>(count - 1 - i));
            const double gain = edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
            samples.push_back(
                segment.band > 0
                    ? amplitude * static_cast<float>(gain * std::sin(2 * std::numbers::pi * frequency * t))
                    : 0.0f);
        }
    }
    return samples;
}

// Speech-like tone scripts for the benchmarks: words of two to six 160 ms tones of bands 1 to
// `bands` - 1, each followed by a pause of 0.4 to 2 s, until `milliseconds` are reached.
inline std::vector<ToneSegment> toneWords(unsigned seed, int milliseconds, int bands) {
    std::mt19937 random(seed);
    std::vector<ToneSegment> script;
    int ms = 0;
    while (ms < milliseconds) {
        const int tones = std::uniform_int_distribution<int>(2, 6)(random);
        for (int i = 0; i < tones; ++i) {
            script.push_back({std::uniform_int_distribution<int>(1, bands - 1)(random), 160});
            ms += 160;
        }
        const int pause = std::uniform_int_distribution<int>(400, 2000)(random);
        script.push_back({0, pause});
        ms += pause;
    }
    return script;
}

// 16-bit stereo buffers at 44.1 kHz of at most `framesPerBuffer` frames each (both channels equal).
inline std::vector<platform::audio::PCMBuffer> stereo44kBuffers(const std::vector<float> &samples44k,
                                                                std::size_t framesPerBuffer) {
    using platform::audio::AudioFormat;
    using platform::audio::PCMBuffer;
    using platform::audio::SampleFormat;
    const AudioFormat format{44100, 2, SampleFormat::int16, true};
    std::vector<PCMBuffer> buffers;
    for (std::size_t start = 0; start < samples44k.size(); start += framesPerBuffer) {
        const std::size_t count = std::min(framesPerBuffer, samples44k.size() - start);
        auto buffer = PCMBuffer::make(format, count);
        auto *out = reinterpret_cast<int16_t *>(buffer->plane(0));
        for (std::size_t i = 0; i < count; ++i) {
            const float clamped = std::clamp(samples44k[start + i], -1.0f, 1.0f);
            const auto value = static_cast<int16_t>(std::lround(clamped * 32767.0f));
            out[2 * i] = value;
            out[2 * i + 1] = value;
        }
        buffer->setFrameLength(static_cast<uint32_t>(count));
        buffers.push_back(std::move(*buffer));
    }
    return buffers;
}

// 16 kHz mono float samples as one buffer in the recognisers' own format.
inline platform::audio::PCMBuffer mono16kBuffer(const std::vector<float> &samples) {
    auto buffer = platform::audio::PCMBuffer::make({16000, 1, platform::audio::SampleFormat::float32, false},
                                                   std::max<std::size_t>(samples.size(), 1));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    return std::move(*buffer);
}

} // namespace streamingkit
