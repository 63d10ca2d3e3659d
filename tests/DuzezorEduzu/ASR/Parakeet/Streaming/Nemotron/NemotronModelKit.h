#pragma once

// Generated English Nemotron model folders with the real file names, feature names and shapes: encoder
// "encoder/encoder_int8.mlmodelc" with caches [1, 24, 70, 1024] and [1, 24, 1024, 8], decoder and joint
// with a [2, 1, 640] LSTM state, 1025 logits, an optional fused decoder_joint.mlmodelc, tokenizer.json
// and metadata.json.
//
// Token codes. Every encoder frame carries one code in channel 0 (and a constant 1 in its last channel,
// so the load-time probe sees a live encoder). The joint maps code 0 to the blank (1024) and code k to
// token k; once that token is the last one it gives the code's second token, the blank unless the code
// names a pair (a, b), which then alternates a, b, a, ... and fills a frame's ten symbols. A tie code k
// scores k and k + 1 equally. Logits are -|i - target|, so the target wins the arg-max.
//
// Prediction network: h_out = h_in + 1, c_out = c_in + token; "decoder_out" carries [token, h_in[0], 0...]
// at position 0 of its last axis (garbage after it in the threeSteps layout).
//
// Encoders:
//   scripted   - "cache_len" counts chunks (cache_len_out = cache_len + 1; 1 after a reset); chunk n gives
//                row n of a code table (the last row once past it), so a rolled-back cache shows;
//   toneCoded  - groups the chunk's new mel frames by eight and takes the loudest band of each group as its
//                code (0 below a loudness floor), so a tone at a band's centre is that band's token;
//   probe kinds - outputs made for the load-time probe: zeros, negative zeros, one 1, one NaN, no
//                "encoded" at all, and T = 0 from the second chunk on.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/support/ModelFolderBuilder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nemotronkit {

inline constexpr int kBlank = 1024;
inline constexpr int kLogitCount = 1025;
inline constexpr int kHidden = 640;
inline constexpr int kLayers = 2;
inline constexpr int kMelBands = 128;
inline constexpr int kCodeCount = 128;
inline const std::vector<int64_t> kChannelShape{1, 24, 70, 1024};
inline const std::vector<int64_t> kTimeShape{1, 24, 1024, 8};

struct Geometry {
    int chunkMs;
    int chunkMelFrames;
    int totalMelFrames;
    int chunkSamples() const { return chunkMelFrames * 160; }
    int encoderFrames() const { return chunkMelFrames / 8; }
};

inline Geometry geometry(int chunkMs) {
    return {chunkMs, chunkMs / 10, chunkMs / 10 + 9};
}

enum class EncoderKind {
    scripted,
    toneCoded,
    zeros,
    negativeZeros,
    oneNonZero,
    oneNaN,
    noEncoded,
    emptyAfterFirst
};
enum class DecoderOutLayout { oneStep, threeSteps, rank1 };

struct NemotronModelOptions {
    int chunkMs = 1120;
    // Written with the geometry's values unless absent; `metadataText` replaces it when set.
    bool metadata = true;
    std::optional<std::string> metadataText{};
    EncoderKind encoder = EncoderKind::scripted;
    std::vector<std::vector<int>> script{}; // scripted: codes of chunk n's frames
    int encoderFrames = 0;                  // 0: chunkMelFrames / 8
    int encoderWidth = 16;
    bool fused = false;
    int fusedTokenOffset = 0; // added to every token the fused model emits
    std::map<int, std::pair<int, int>> pairs{};
    std::set<int> ties{};
    DecoderOutLayout decoderOut = DecoderOutLayout::oneStep;
    bool fp16Logits = false;
    bool realisticCost = false;
    // The encoder's caches, declared in metadata.json and by the encoder alike.
    std::vector<int64_t> cacheChannelShape = kChannelShape;
    std::vector<int64_t> cacheTimeShape = kTimeShape;
};

// Pieces for ids 0...1023: even ids open a word, odd ids continue it.
inline void writeTokenizer(const std::filesystem::path &folder) {
    nlohmann::json document = nlohmann::json::object();
    for (int k = 0; k < 1024; ++k)
        document[std::to_string(k)] = streamingkit::piece(k);
    std::ofstream(folder / "tokenizer.json") << document.dump();
}

inline void writeMetadata(const std::filesystem::path &folder, const NemotronModelOptions &options) {
    std::string text;
    if (options.metadataText) {
        text = *options.metadataText;
    } else {
        const Geometry g = geometry(options.chunkMs);
        text = nlohmann::json{{"sample_rate", 16000},
                              {"mel_features", kMelBands},
                              {"chunk_mel_frames", g.chunkMelFrames},
                              {"chunk_ms", g.chunkMs},
                              {"pre_encode_cache", 9},
                              {"total_mel_frames", g.totalMelFrames},
                              {"vocab_size", 1024},
                              {"blank_idx", kBlank},
                              {"encoder_dim", 1024},
                              {"decoder_hidden", kHidden},
                              {"decoder_layers", kLayers},
                              {"cache_channel_shape", options.cacheChannelShape},
                              {"cache_time_shape", options.cacheTimeShape}}
                   .dump();
    }
    std::ofstream(folder / "metadata.json") << text;
}

// ---- Encoder ----

// Inputs and cache outputs; returns a [1, 1, 1] zero that depends on "mel".
inline std::string writeEncoderSignature(testsupport::ModelFolderBuilder &b, int64_t totalMelFrames,
                                         const std::vector<int64_t> &channelShape = kChannelShape,
                                         const std::vector<int64_t> &timeShape = kTimeShape) {
    b.input("mel", "fp32", {1, kMelBands, totalMelFrames});
    b.input("mel_length", "int32", {1});
    b.input("cache_channel", "fp32", channelShape);
    b.input("cache_time", "fp32", timeShape);
    b.input("cache_len", "int32", {1});
    const std::string zero = b.constFloat("e_zero_f", "fp32", 0.0);
    b.op("add", {{"x", "cache_channel"}, {"y", zero}}, {"cache_channel_out", "fp32", channelShape});
    b.op("add", {{"x", "cache_time"}, {"y", zero}}, {"cache_time_out", "fp32", timeShape});
    b.op("mul", {{"x", "mel_length"}, {"y", b.constInt("e_nothing", 0)}}, {"e_no_frames", "int32", {1}});
    b.op("add", {{"x", "cache_len"}, {"y", b.constInt("e_one_i", 1)}}, {"e_next_len", "int32", {1}});
    b.op("add", {{"x", "e_next_len"}, {"y", "e_no_frames"}}, {"cache_len_out", "int32", {1}});
    b.op("slice_by_index",
         {{"x", "mel"},
          {"begin", b.constInts("e_zeros3", {0, 0, 0})},
          {"end", b.constInts("e_ones3", {1, 1, 1})}},
         {"e_first", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "e_first"}, {"y", zero}}, {"e_mel_zero", "fp32", {1, 1, 1}});
    return "e_mel_zero";
}

// The script's codes for the chunk "cache_len" counts (from 1 after a reset): "s_codes3" [1, 1, frames].
inline std::string writeChunkScript(testsupport::ModelFolderBuilder &b,
                                    const std::vector<std::vector<int>> &script, int64_t frames) {
    b.op("sub", {{"x", "cache_len"}, {"y", b.constInt("s_one", 1)}}, {"s_chunk", "int32", {1}});
    b.op("maximum", {{"x", "s_chunk"}, {"y", b.constInt("s_lo", 0)}}, {"s_from_zero", "int32", {1}});
    return streamingkit::writeScriptedCodes(b, "s_from_zero", script, frames);
}

// "encoded" [1, width, frames] from codes [1, 1, frames]: codes, zeros, then a constant 1.
inline void writeCodedOutput(testsupport::ModelFolderBuilder &b, const std::string &codes3, int64_t frames,
                             int width, const std::string &name = "encoded") {
    const std::string rest =
        b.constant("e_rest", "fp32", {1, width - 2, frames},
                   std::vector<double>(static_cast<std::size_t>((width - 2) * frames), 0.0));
    const std::string live = b.constant("e_live", "fp32", {1, 1, frames},
                                        std::vector<double>(static_cast<std::size_t>(frames), 1.0));
    b.op("concat",
         {{"values", "(" + codes3 + ", " + rest + ", " + live + ")"},
          {"axis", b.constInt("e_axis1", 1)},
          {"interleave", b.constBool("e_interleave", false)}},
         {name, "fp32", {1, width, frames}});
}

inline void writeEncoderOutputs(testsupport::ModelFolderBuilder &b, bool withEncoded = true) {
    if (withEncoded)
        b.output("encoded");
    b.output("cache_channel_out").output("cache_time_out").output("cache_len_out");
}

// Twenty-four layers of the real model's 1024-wide products over the subsampled frames, folded into zero.
inline std::string addEncoderCost(testsupport::ModelFolderBuilder &b, int64_t frames,
                                  const std::string &target, const std::vector<int64_t> &targetDims) {
    const std::string rows = streamingkit::melRows(b, "rc", "mel", 9, frames);
    // Per layer: two feed-forward modules of width 4096 around four 1024-wide attention projections.
    const std::string blocks = streamingkit::hiddenStack(
        b, "rcff", rows, {1, frames, kMelBands * 8}, {4096, 1024, 1024, 1024, 1024, 1024, 4096, 1024}, 24);
    return streamingkit::foldIntoZero(b, "rc", blocks, 3, target, targetDims);
}

inline void writeEncoder(const std::filesystem::path &folder, const NemotronModelOptions &options) {
    const Geometry g = geometry(options.chunkMs);
    const int64_t frames = options.encoderFrames > 0 ? options.encoderFrames : g.encoderFrames();
    const int width = options.encoderWidth;
    testsupport::ModelFolderBuilder b("ios17");
    const std::string melZero =
        writeEncoderSignature(b, g.totalMelFrames, options.cacheChannelShape, options.cacheTimeShape);
    switch (options.encoder) {
    case EncoderKind::scripted: {
        const std::string codes = writeChunkScript(b, options.script, frames);
        b.op("add", {{"x", codes}, {"y", melZero}}, {"s_codes_mel", "fp32", {1, 1, frames}});
        writeCodedOutput(b, "s_codes_mel", frames, width);
        writeEncoderOutputs(b);
        break;
    }
    case EncoderKind::toneCoded: {
        std::string mel = "mel";
        if (options.realisticCost)
            mel = addEncoderCost(b, frames, "mel", {1, kMelBands, g.totalMelFrames});
        writeCodedOutput(b, streamingkit::writeToneCodes(b, mel, 9, frames, 8), frames, width);
        writeEncoderOutputs(b);
        break;
    }
    case EncoderKind::zeros:
    case EncoderKind::negativeZeros: {
        // The probe's mel is positive, so times -0 gives negative zeros.
        const double factor = options.encoder == EncoderKind::zeros ? 0.0 : -0.0;
        b.op("slice_by_index",
             {{"x", "mel"},
              {"begin", b.constInts("z_b", {0, 0, 0})},
              {"end", b.constInts("z_e", {1, width, frames})}},
             {"z_part", "fp32", {1, width, frames}});
        b.op("mul", {{"x", "z_part"}, {"y", b.constFloat("z_factor", "fp32", factor)}},
             {"encoded", "fp32", {1, width, frames}});
        writeEncoderOutputs(b);
        break;
    }
    case EncoderKind::oneNonZero:
    case EncoderKind::oneNaN: {
        std::string single = b.constant("o_one", "fp32", {1, 1, 1}, {1.0});
        if (options.encoder == EncoderKind::oneNaN) {
            b.op("sqrt", {{"x", b.constant("o_minus", "fp32", {1, 1, 1}, {-1.0})}},
                 {"o_nan", "fp32", {1, 1, 1}});
            single = "o_nan";
        }
        b.op("add", {{"x", single}, {"y", melZero}}, {"o_single", "fp32", {1, 1, 1}});
        const std::string column = b.constant("o_column", "fp32", {1, width - 1, 1},
                                              std::vector<double>(static_cast<std::size_t>(width - 1), 0.0));
        b.op("concat",
             {{"values", "(" + column + ", o_single)"},
              {"axis", b.constInt("o_axis1", 1)},
              {"interleave", b.constBool("o_il1", false)}},
             {"o_last", "fp32", {1, width, 1}});
        const std::string rest =
            b.constant("o_rest", "fp32", {1, width, frames - 1},
                       std::vector<double>(static_cast<std::size_t>(width * (frames - 1)), 0.0));
        b.op("concat",
             {{"values", "(" + rest + ", o_last)"},
              {"axis", b.constInt("o_axis2", 2)},
              {"interleave", b.constBool("o_il2", false)}},
             {"encoded", "fp32", {1, width, frames}});
        writeEncoderOutputs(b);
        break;
    }
    case EncoderKind::noEncoded:
        b.op("add", {{"x", "cache_len_out"}, {"y", b.constInt("n_zero", 0)}}, {"n_unused", "int32", {1}});
        writeEncoderOutputs(b, false);
        break;
    case EncoderKind::emptyAfterFirst: {
        // Scripted frames for the first chunk after a reset (and the probe), none from the second on.
        b.op("equal", {{"x", "cache_len"}, {"y", b.constInt("x_first", 1)}}, {"x_is_first", "bool", {1}});
        b.op("select",
             {{"cond", "x_is_first"}, {"a", b.constInt("x_all", frames)}, {"b", b.constInt("x_none", 0)}},
             {"x_frames", "int32", {1}});
        b.op("concat",
             {{"values", "(" + b.constInts("x_head", {1, width}) + ", x_frames)"},
              {"axis", b.constInt("x_axis0", 0)},
              {"interleave", b.constBool("x_il", false)}},
             {"x_size", "int32", {3}});
        const std::string codes = b.constant("x_codes", "fp32", {1, 1, frames},
                                             std::vector<double>(static_cast<std::size_t>(frames), 2.0));
        b.op("add", {{"x", codes}, {"y", melZero}}, {"x_codes_mel", "fp32", {1, 1, frames}});
        writeCodedOutput(b, "x_codes_mel", frames, width, "x_all_frames");
        b.op("slice_by_size",
             {{"x", "x_all_frames"}, {"begin", b.constInts("x_begin", {0, 0, 0})}, {"size", "x_size"}},
             {"encoded", "fp32", {1, width, -1}});
        writeEncoderOutputs(b);
        break;
    }
    }
    std::filesystem::create_directories(folder / "encoder");
    b.write(folder / "encoder", "encoder_int8");
}

// ---- Decoding models ----

// "p_token" (fp32 [1, 1]), "h_out" and "c_out" from "token", "token_length", "h_in", "c_in".
inline void writePredictionOps(testsupport::ModelFolderBuilder &b, bool realisticCost) {
    const std::vector<int64_t> stateDims{kLayers, 1, kHidden};
    b.input("token", "int32", {1, 1});
    b.input("token_length", "int32", {1});
    b.input("h_in", "fp32", stateDims);
    b.input("c_in", "fp32", stateDims);
    b.op("cast", {{"x", "token"}, {"dtype", b.constString("p_to_fp32", "fp32")}},
         {"p_token_raw", "fp32", {1, 1}});
    b.op("cast", {{"x", "token_length"}, {"dtype", b.constString("p_len_fp32", "fp32")}},
         {"p_len", "fp32", {1}});
    b.op("mul", {{"x", "p_len"}, {"y", b.constFloat("p_nothing", "fp32", 0.0)}}, {"p_no_len", "fp32", {1}});
    b.op("add", {{"x", "p_token_raw"}, {"y", "p_no_len"}}, {"p_token", "fp32", {1, 1}});
    std::string hIn = "h_in";
    if (realisticCost) {
        // Two LSTM layers: the gate products of a 640-wide step, input and recurrent, per layer.
        const std::string gates =
            streamingkit::hiddenStack(b, "lstm", "h_in", stateDims, {4 * kHidden, kHidden, 4 * kHidden}, 1);
        hIn = streamingkit::foldIntoZero(b, "lstm", gates, 3, "h_in", stateDims);
    }
    b.op("add", {{"x", hIn}, {"y", b.constFloat("p_one", "fp32", 1.0)}}, {"h_out", "fp32", stateDims});
    b.op("add", {{"x", "c_in"}, {"y", "p_token"}}, {"c_out", "fp32", stateDims});
}

inline std::filesystem::path writeDecoder(const std::filesystem::path &folder, DecoderOutLayout layout,
                                          bool realisticCost) {
    testsupport::ModelFolderBuilder b("ios17");
    writePredictionOps(b, realisticCost);
    static_assert(kHidden == streamingkit::kDecoderWidth);
    streamingkit::writeDecoderColumnValues(b);
    if (layout == DecoderOutLayout::oneStep) {
        b.op("identity", {{"x", "d_column"}}, {"decoder_out", "fp32", {1, kHidden, 1}});
    } else if (layout == DecoderOutLayout::threeSteps) {
        const std::string garbage =
            b.constant("d_garbage", "fp32", {1, kHidden, 2}, std::vector<double>(2 * kHidden, 77.0));
        b.op("concat",
             {{"values", "(d_column, " + garbage + ")"},
              {"axis", b.constInt("d_axis2", 2)},
              {"interleave", b.constBool("d_interleave2", false)}},
             {"decoder_out", "fp32", {1, kHidden, 3}});
    } else {
        b.op("reshape", {{"x", "d_column"}, {"shape", b.constInts("d_rank1", {kHidden})}},
             {"decoder_out", "fp32", {kHidden}});
    }
    b.output("decoder_out").output("h_out").output("c_out");
    return b.write(folder, "decoder");
}

// "logits" from the code in encoder[0, 0, 0] and the last token `lastTokenFloat` ([1]).
inline void writeLogitOps(testsupport::ModelFolderBuilder &b, const std::string &lastTokenFloat,
                          const NemotronModelOptions &options, int offset) {
    std::vector<double> firstId(kCodeCount), firstTarget(kCodeCount), secondTarget(kCodeCount, kBlank);
    for (int k = 0; k < kCodeCount; ++k) {
        const int token = k == 0 ? kBlank : k + offset;
        firstId[static_cast<std::size_t>(k)] = token;
        firstTarget[static_cast<std::size_t>(k)] = token + (options.ties.count(k) ? 0.5 : 0.0);
    }
    for (const auto &[code, pair] : options.pairs) {
        firstId[static_cast<std::size_t>(code)] = pair.first + offset;
        firstTarget[static_cast<std::size_t>(code)] = pair.first + offset;
        secondTarget[static_cast<std::size_t>(code)] = pair.second + offset;
    }
    streamingkit::writeJointCode(b, "encoder");
    const std::string axis0 = b.constInt("j_axis0", 0);
    b.op("gather",
         {{"x", b.constant("j_first_id", "int32", {kCodeCount}, firstId)},
          {"indices", "j_code"},
          {"axis", axis0}},
         {"j_a", "int32", {1}});
    b.op("gather",
         {{"x", b.constant("j_first_t", "fp32", {kCodeCount}, firstTarget)},
          {"indices", "j_code"},
          {"axis", axis0}},
         {"j_a_t", "fp32", {1}});
    b.op("gather",
         {{"x", b.constant("j_second_t", "fp32", {kCodeCount}, secondTarget)},
          {"indices", "j_code"},
          {"axis", axis0}},
         {"j_b_t", "fp32", {1}});
    b.op("cast", {{"x", lastTokenFloat}, {"dtype", b.constString("j_last_int", "int32")}},
         {"j_last", "int32", {1}});
    b.op("equal", {{"x", "j_last"}, {"y", "j_a"}}, {"j_same", "bool", {1}});
    b.op("select", {{"cond", "j_same"}, {"a", "j_b_t"}, {"b", "j_a_t"}}, {"j_target", "fp32", {1}});
    std::vector<double> ids(kLogitCount);
    for (int i = 0; i < kLogitCount; ++i)
        ids[static_cast<std::size_t>(i)] = i;
    b.op("sub", {{"x", b.constant("j_ids", "fp32", {kLogitCount}, ids)}, {"y", "j_target"}},
         {"j_distance", "fp32", {kLogitCount}});
    b.op("abs", {{"x", "j_distance"}}, {"j_far", "fp32", {kLogitCount}});
    b.op("mul", {{"x", "j_far"}, {"y", b.constFloat("j_minus", "fp32", -1.0)}},
         {"j_scores", "fp32", {kLogitCount}});
    const std::string logitsName = options.fp16Logits ? "j_logits32" : "logits";
    b.op("reshape", {{"x", "j_scores"}, {"shape", b.constInts("j_logit_shape", {1, 1, 1, kLogitCount})}},
         {logitsName, "fp32", {1, 1, 1, kLogitCount}});
    if (options.fp16Logits)
        b.op("cast", {{"x", logitsName}, {"dtype", b.constString("j_to_fp16", "fp16")}},
             {"logits", "fp16", {1, 1, 1, kLogitCount}});
}

inline std::filesystem::path writeJoint(const std::filesystem::path &folder,
                                        const NemotronModelOptions &options) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder", "fp32", {1, options.encoderWidth, 1});
    b.input("decoder", "fp32", {1, kHidden, 1});
    b.op("reshape", {{"x", "decoder"}, {"shape", b.constInts("j_flat", {1, kHidden})}},
         {"j_decoder", "fp32", {1, kHidden}});
    b.op("slice_by_index",
         {{"x", "j_decoder"}, {"begin", b.constInts("j_l0", {0, 0})}, {"end", b.constInts("j_l1", {1, 1})}},
         {"j_last_2d", "fp32", {1, 1}});
    b.op("reshape", {{"x", "j_last_2d"}, {"shape", b.constInts("j_last_shape", {1})}},
         {"j_last_f", "fp32", {1}});
    std::string last = "j_last_f";
    if (options.realisticCost)
        last = streamingkit::addJointCost(b, "jc", "encoder", options.encoderWidth, "j_decoder", {1, kHidden},
                                          kLogitCount, last);
    writeLogitOps(b, last, options, 0);
    b.output("logits");
    return b.write(folder, "joint");
}

inline std::filesystem::path writeFused(const std::filesystem::path &folder,
                                        const NemotronModelOptions &options) {
    testsupport::ModelFolderBuilder b("ios17");
    writePredictionOps(b, options.realisticCost);
    b.input("encoder", "fp32", {1, options.encoderWidth, 1});
    b.op("reshape", {{"x", "p_token"}, {"shape", b.constInts("f_one1", {1})}}, {"f_last", "fp32", {1}});
    std::string last = "f_last";
    if (options.realisticCost) {
        b.op("slice_by_index",
             {{"x", "h_in"},
              {"begin", b.constInts("fc_b", {0, 0, 0})},
              {"end", b.constInts("fc_e", {1, 1, kHidden})}},
             {"fc_h", "fp32", {1, 1, kHidden}});
        b.op("reshape", {{"x", "fc_h"}, {"shape", b.constInts("fc_flat", {1, kHidden})}},
             {"fc_decoder", "fp32", {1, kHidden}});
        last = streamingkit::addJointCost(b, "jc", "encoder", options.encoderWidth, "fc_decoder",
                                          {1, kHidden}, kLogitCount, last);
    }
    writeLogitOps(b, last, options, options.fusedTokenOffset);
    b.output("logits").output("h_out").output("c_out");
    return b.write(folder, "decoder_joint");
}

// A complete model folder.
inline std::filesystem::path writeNemotronModelFolder(const std::filesystem::path &folder,
                                                      const NemotronModelOptions &options) {
    std::filesystem::create_directories(folder);
    writeEncoder(folder, options);
    writeDecoder(folder, options.decoderOut, options.realisticCost);
    writeJoint(folder, options);
    if (options.fused)
        writeFused(folder, options);
    writeTokenizer(folder);
    if (options.metadata)
        writeMetadata(folder, options);
    return folder;
}

// The piece the tokenizer gives a token.
using streamingkit::piece;

} // namespace nemotronkit
