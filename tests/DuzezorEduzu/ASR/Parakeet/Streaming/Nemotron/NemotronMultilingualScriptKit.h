#pragma once

// Scripted multilingual Nemotron model folders with the real names and shapes, whose symbols are known
// frame by frame.
//
// Codes. The encoder writes one code per frame into channel 0 of "encoded" [1, 1024, T] and of
// "encoder_proj" [1, T, 640]; chunk n (counted by "cache_len": 1 after a reset, +1 per call) takes row n
// of a code table, the last row once past it. Every step model reads the code of its frame and the last
// token, and scores one target id with the code's margin, every other id 0. A code's tokens come out in
// order, one per step, then the blank; a cycling code repeats them without end (a frame of ten). After
// the last token of a code the next frame with the same code gives the blank at once.
// The last token is known by slot: ids below 254 by themselves, the blank as 255, any other id (the
// language tags) as 254.
//
// Prediction network (the English kit's): h_out = h_in + 1, c_out = c_in + token, "decoder_out" carries
// the token at position 0.

#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/support/ModelFolderBuilder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scriptkit {

inline constexpr int kBlank = 13087;
inline constexpr int kLogitCount = 13088;
inline constexpr int kCodes = 32;
inline constexpr int kSlots = 256;
inline constexpr int kTagEn = 13000;
inline constexpr int kTagDe = 13001;
inline constexpr int kTagBare = 13002; // a tag whose piece has no angle brackets
inline constexpr int kNoPiece = 251;   // an id the vocabulary does not name
inline constexpr int kEncoderDim = 1024;
inline constexpr int kProjection = 640;
inline const std::vector<int64_t> kChannelShape{1, 24, 56, 1024};
inline const std::vector<int64_t> kTimeShape{1, 24, 1024, 8};

struct Code {
    std::vector<int> tokens{}; // none: the blank
    bool cycle = false;
    double margin = 10.0; // the target's score; every other id scores 0
};
using Script = std::map<int, Code>; // code 0 is the blank unless given

inline int slotOf(int token) { return token == kBlank ? 255 : token < 254 ? token : 254; }

// Target ids and margins, indexed by code * kSlots + slot of the last token.
inline std::pair<std::vector<double>, std::vector<double>> targetTables(const Script &script) {
    std::vector<double> target(kCodes * kSlots, kBlank), margin(kCodes * kSlots, 10.0);
    for (const auto &[code, spec] : script) {
        const auto base = static_cast<std::size_t>(code * kSlots);
        for (int slot = 0; slot < kSlots; ++slot) {
            margin[base + slot] = spec.margin;
            target[base + slot] = spec.tokens.empty() ? kBlank : spec.tokens.front();
        }
        for (std::size_t i = 0; i < spec.tokens.size(); ++i) {
            const bool last = i + 1 == spec.tokens.size();
            target[base + static_cast<std::size_t>(slotOf(spec.tokens[i]))] =
                !last ? spec.tokens[i + 1] : spec.cycle ? spec.tokens.front() : kBlank;
        }
    }
    return {target, margin};
}

// "<p>_code" int32 [n] from a float code run [n].
inline std::string codeOps(testsupport::ModelFolderBuilder &b, const std::string &p, const std::string &codes,
                           int64_t n) {
    b.op("clip", {{"x", codes}, {"alpha", b.constFloat(p + "_lo", "fp32", 0.0)}, {"beta", b.constFloat(p + "_hi", "fp32", kCodes - 1)}},
         {p + "_clipped", "fp32", {n}});
    b.op("round", {{"x", p + "_clipped"}}, {p + "_rounded", "fp32", {n}});
    b.op("cast", {{"x", p + "_rounded"}, {"dtype", b.constString(p + "_to_int", "int32")}}, {p + "_code", "int32", {n}});
    return p + "_code";
}

// "<p>_slot" int32 [1] from the last token, int32 [1].
inline std::string slotOps(testsupport::ModelFolderBuilder &b, const std::string &p, const std::string &token) {
    b.op("equal", {{"x", token}, {"y", b.constInt(p + "_blank", kBlank)}}, {p + "_is_blank", "bool", {1}});
    b.op("minimum", {{"x", token}, {"y", b.constInt(p + "_cap", 254)}}, {p + "_small", "int32", {1}});
    b.op("select", {{"cond", p + "_is_blank"}, {"a", b.constInt(p + "_blank_slot", 255)}, {"b", p + "_small"}},
         {p + "_slot", "int32", {1}});
    return p + "_slot";
}

// "<p>_target" and "<p>_margin" fp32 [n] for n codes and one last-token slot.
inline void targetOps(testsupport::ModelFolderBuilder &b, const std::string &p, const std::string &code,
                      const std::string &slot, int64_t n, const Script &script) {
    const auto [target, margin] = targetTables(script);
    b.op("mul", {{"x", code}, {"y", b.constInt(p + "_slots", kSlots)}}, {p + "_row", "int32", {n}});
    b.op("add", {{"x", p + "_row"}, {"y", slot}}, {p + "_index", "int32", {n}});
    const std::string axis0 = b.constInt(p + "_axis0", 0);
    b.op("gather", {{"x", b.constant(p + "_targets", "fp32", {kCodes * kSlots}, target)}, {"indices", p + "_index"}, {"axis", axis0}},
         {p + "_target", "fp32", {n}});
    b.op("gather", {{"x", b.constant(p + "_margins", "fp32", {kCodes * kSlots}, margin)}, {"indices", p + "_index"}, {"axis", axis0}},
         {p + "_margin", "fp32", {n}});
}

// logits [1, n, 1, V]: the margin at the target id, 0 elsewhere.
inline void logitsOps(testsupport::ModelFolderBuilder &b, const std::string &p, int64_t n, const std::string &name,
                      const std::string &dtype) {
    std::vector<double> ids(kLogitCount);
    for (int i = 0; i < kLogitCount; ++i)
        ids[static_cast<std::size_t>(i)] = i;
    const std::string four = b.constInts(p + "_four", {1, n, 1, 1});
    b.op("reshape", {{"x", p + "_target"}, {"shape", four}}, {p + "_target4", "fp32", {1, n, 1, 1}});
    b.op("reshape", {{"x", p + "_margin"}, {"shape", four}}, {p + "_margin4", "fp32", {1, n, 1, 1}});
    b.op("equal", {{"x", b.constant(p + "_ids", "fp32", {1, 1, 1, kLogitCount}, ids)}, {"y", p + "_target4"}},
         {p + "_hot", "bool", {1, n, 1, kLogitCount}});
    b.op("cast", {{"x", p + "_hot"}, {"dtype", b.constString(p + "_hot_f", "fp32")}}, {p + "_hot32", "fp32", {1, n, 1, kLogitCount}});
    const std::string scores = dtype == "fp32" ? name : p + "_scores32";
    b.op("mul", {{"x", p + "_hot32"}, {"y", p + "_margin4"}}, {scores, "fp32", {1, n, 1, kLogitCount}});
    if (dtype != "fp32")
        b.op("cast", {{"x", scores}, {"dtype", b.constString(p + "_to_out", dtype)}}, {name, dtype, {1, n, 1, kLogitCount}});
}

// The code of a one-frame input ("encoder" [1, 1024, 1] or "encoder_proj" [1, 1, 640]).
inline std::string frameCode(testsupport::ModelFolderBuilder &b, const std::string &input) {
    b.op("slice_by_index", {{"x", input}, {"begin", b.constInts("m_b3", {0, 0, 0})}, {"end", b.constInts("m_e3", {1, 1, 1})}},
         {"m_code3", "fp32", {1, 1, 1}});
    b.op("reshape", {{"x", "m_code3"}, {"shape", b.constInts("m_one", {1})}}, {"m_code_f", "fp32", {1}});
    return codeOps(b, "m", "m_code_f", 1);
}

struct StepOptions {
    std::string omit{};        // an output left out ("c_out", "logits", ...)
    std::string logitsType = "fp32";
    bool realisticCost = false; // a two-layer 640 LSTM step and a joint to 13,088 classes, folded into zero
    // decoder_joint_argmax only: "token_id" as fp32, the target id times this factor.
    std::optional<double> floatTokenIdScale{};
};

// A joint's products over `rows` frames of `width` channels: projection to 640 and the 13,088-class
// output layer, folded into `target`.
inline std::string jointCost(testsupport::ModelFolderBuilder &b, const std::string &input, int64_t rows, int64_t width,
                             const std::string &target, const std::vector<int64_t> &targetDims) {
    b.op("reshape", {{"x", input}, {"shape", b.constInts("jc_shape", {rows, width})}}, {"jc_rows", "fp32", {rows, width}});
    const std::string mixed =
        streamingkit::hiddenStack(b, "jc", "jc_rows", {rows, width}, {static_cast<int>(kProjection), kLogitCount}, 1);
    return streamingkit::foldIntoZero(b, "jcf", mixed, 2, target, targetDims);
}

// decoder_joint, decoder_joint_argmax or decoder_joint_noencproj.
inline std::filesystem::path writeFused(const std::filesystem::path &folder, const std::string &stem,
                                        const Script &script, const StepOptions &options = {}) {
    testsupport::ModelFolderBuilder b("ios17");
    nemotronkit::writePredictionOps(b, options.realisticCost);
    const bool projected = stem == "decoder_joint_noencproj";
    const std::string frame = projected ? "encoder_proj" : "encoder";
    b.input(frame, "fp32", projected ? std::vector<int64_t>{1, 1, kProjection} : std::vector<int64_t>{1, kEncoderDim, 1});
    std::string frameInput = frame;
    if (options.realisticCost)
        frameInput = jointCost(b, frame, 1, projected ? kProjection : kEncoderDim, frame,
                               projected ? std::vector<int64_t>{1, 1, kProjection} : std::vector<int64_t>{1, kEncoderDim, 1});
    const std::string code = frameCode(b, frameInput);
    b.op("reshape", {{"x", "token"}, {"shape", b.constInts("m_tok1", {1})}}, {"m_token", "int32", {1}});
    targetOps(b, "m", code, slotOps(b, "m", "m_token"), 1, script);
    std::vector<std::string> outputs;
    if (stem == "decoder_joint_argmax") {
        if (options.floatTokenIdScale)
            b.op("mul",
                 {{"x", "m_target"}, {"y", b.constFloat("m_id_scale", "fp32", *options.floatTokenIdScale)}},
                 {"token_id", "fp32", {1}});
        else
            b.op("cast", {{"x", "m_target"}, {"dtype", b.constString("m_id_int", "int32")}},
                 {"token_id", "int32", {1}});
        outputs = {"token_id", "h_out", "c_out"};
    } else {
        logitsOps(b, "m", 1, "logits", options.logitsType);
        outputs = {"logits", "h_out", "c_out"};
    }
    for (const auto &name : outputs)
        if (name != options.omit)
            b.output(name);
    return b.write(folder, stem);
}

inline std::filesystem::path writeDecoder(const std::filesystem::path &folder, bool realisticCost = false) {
    return nemotronkit::writeDecoder(folder, nemotronkit::DecoderOutLayout::oneStep, realisticCost);
}

// The bare joint: "encoder" [1, 1024, 1] and "decoder" [1, 640, 1] (the last token at position 0).
inline std::filesystem::path writeJoint(const std::filesystem::path &folder, const Script &script) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder", "fp32", {1, kEncoderDim, 1});
    b.input("decoder", "fp32", {1, kProjection, 1});
    const std::string code = frameCode(b, "encoder");
    b.op("slice_by_index", {{"x", "decoder"}, {"begin", b.constInts("j_b3", {0, 0, 0})}, {"end", b.constInts("j_e3", {1, 1, 1})}},
         {"j_last3", "fp32", {1, 1, 1}});
    b.op("reshape", {{"x", "j_last3"}, {"shape", b.constInts("j_one", {1})}}, {"j_last_f", "fp32", {1}});
    b.op("round", {{"x", "j_last_f"}}, {"j_last_r", "fp32", {1}});
    b.op("cast", {{"x", "j_last_r"}, {"dtype", b.constString("j_to_int", "int32")}}, {"j_last", "int32", {1}});
    targetOps(b, "m", code, slotOps(b, "j", "j_last"), 1, script);
    logitsOps(b, "m", 1, "logits", "fp32");
    b.output("logits");
    return b.write(folder, "joint");
}

// joint_noencproj_batched: "encoder_proj" [1, K, 640], "decoder" [1, 640, 1], rank-4 "logits".
inline std::filesystem::path writeBatchedJoint(const std::filesystem::path &folder, const Script &script, int64_t k = 8,
                                               const std::string &logitsType = "fp32", bool realisticCost = false) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("encoder_proj", "fp32", {1, k, kProjection});
    b.input("decoder", "fp32", {1, kProjection, 1});
    std::string rows = "encoder_proj";
    if (realisticCost)
        rows = jointCost(b, "encoder_proj", k, kProjection, "encoder_proj", {1, k, kProjection});
    b.op("slice_by_index", {{"x", rows}, {"begin", b.constInts("w_b3", {0, 0, 0})}, {"end", b.constInts("w_e3", {1, k, 1})}},
         {"w_codes3", "fp32", {1, k, 1}});
    b.op("reshape", {{"x", "w_codes3"}, {"shape", b.constInts("w_flat", {k})}}, {"w_codes", "fp32", {k}});
    const std::string code = codeOps(b, "w", "w_codes", k);
    b.op("slice_by_index", {{"x", "decoder"}, {"begin", b.constInts("j_b3", {0, 0, 0})}, {"end", b.constInts("j_e3", {1, 1, 1})}},
         {"j_last3", "fp32", {1, 1, 1}});
    b.op("reshape", {{"x", "j_last3"}, {"shape", b.constInts("j_one", {1})}}, {"j_last_f", "fp32", {1}});
    b.op("round", {{"x", "j_last_f"}}, {"j_last_r", "fp32", {1}});
    b.op("cast", {{"x", "j_last_r"}, {"dtype", b.constString("j_to_int", "int32")}}, {"j_last", "int32", {1}});
    targetOps(b, "m", code, slotOps(b, "j", "j_last"), k, script);
    logitsOps(b, "m", k, "logits", logitsType);
    b.output("logits");
    return b.write(folder, "joint_noencproj_batched");
}

struct EncoderOptions {
    std::vector<std::vector<int>> codes{}; // row n: chunk n's frame codes (0 after the row ends)
    int64_t frames = 14;
    bool projection = true;
    std::string projectionType = "fp32";
    bool stateful = false;
    // Codes from the audio instead of the table: the loudest band of each frame's eight mel frames, 0
    // below the tone floor (the English kit's tone coding), so a tone in band b is code b.
    bool toneCoded = false;
    int costLayers = 0; // 1024-wide products over the chunk's frames, folded into zero
    // The caches (metadata.json must declare other sizes than these defaults).
    std::vector<int64_t> channelShape = kChannelShape;
    std::vector<int64_t> timeShape = kTimeShape;
};

inline std::filesystem::path writeEncoder(const std::filesystem::path &folder, const EncoderOptions &options) {
    const int64_t t = options.frames;
    testsupport::ModelFolderBuilder b("ios18");
    b.input("mel", "fp32", {1, 128, 121});
    b.input("mel_length", "int32", {1});
    b.input("prompt_id", "int32", {1});
    if (!options.stateful) {
        b.input("cache_channel", "fp32", options.channelShape);
        b.input("cache_time", "fp32", options.timeShape);
    } else {
        b.state("encoder_cache", "fp16", {1, 8});
    }
    b.input("cache_len", "int32", {1});
    // Every input reaches an output, through a zero.
    const std::string zero = b.constFloat("e_zero", "fp32", 0.0);
    b.op("slice_by_index", {{"x", "mel"}, {"begin", b.constInts("e_b3", {0, 0, 0})}, {"end", b.constInts("e_e3", {1, 1, 1})}},
         {"e_mel1", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "e_mel1"}, {"y", zero}}, {"e_mel0", "fp32", {1, 1, 1}});
    b.op("add", {{"x", "mel_length"}, {"y", "prompt_id"}}, {"e_ints", "int32", {1}});
    b.op("mul", {{"x", "e_ints"}, {"y", b.constInt("e_none", 0)}}, {"e_ints0", "int32", {1}});
    b.op("add", {{"x", "cache_len"}, {"y", b.constInt("e_one", 1)}}, {"e_next", "int32", {1}});
    b.op("add", {{"x", "e_next"}, {"y", "e_ints0"}}, {"cache_len_out", "int32", {1}});
    if (!options.stateful) {
        b.op("add", {{"x", "cache_channel"}, {"y", zero}}, {"cache_channel_out", "fp32", options.channelShape});
        b.op("add", {{"x", "cache_time"}, {"y", zero}}, {"cache_time_out", "fp32", options.timeShape});
    }
    const std::string scripted = nemotronkit::writeChunkScript(b, options.codes, t);
    std::string codes3 = scripted;
    if (options.toneCoded) {
        std::string mel = "mel";
        if (options.costLayers > 0) {
            const std::string rows = streamingkit::melRows(b, "rc", "mel", 9, t);
            const std::string blocks = streamingkit::hiddenStack(b, "rc", rows, {1, t, 1024}, {1024}, options.costLayers);
            mel = streamingkit::foldIntoZero(b, "rcf", blocks, 3, "mel", {1, 128, 121});
        }
        const std::string toneCodes = streamingkit::writeToneCodes(b, mel, 9, t, 8);
        b.op("add", {{"x", toneCodes}, {"y", scripted}}, {"t_with_table", "fp32", {1, 1, t}});
        codes3 = "t_with_table";
    }
    b.op("add", {{"x", codes3}, {"y", "e_mel0"}}, {"s_live", "fp32", {1, 1, t}});
    b.op("concat",
         {{"values", "(s_live, " + b.constant("s_rest", "fp32", {1, kEncoderDim - 1, t}, std::vector<double>(static_cast<std::size_t>((kEncoderDim - 1) * t), 0.0)) + ")"},
          {"axis", b.constInt("s_axis1", 1)},
          {"interleave", b.constBool("s_il", false)}},
         {"encoded", "fp32", {1, kEncoderDim, t}});
    b.output("encoded");
    if (options.projection) {
        b.op("reshape", {{"x", "s_live"}, {"shape", b.constInts("s_rows", {1, t, 1})}}, {"s_column", "fp32", {1, t, 1}});
        const std::string projName = options.projectionType == "fp32" ? "encoder_proj" : "s_proj32";
        b.op("concat",
             {{"values", "(s_column, " + b.constant("s_prest", "fp32", {1, t, kProjection - 1}, std::vector<double>(static_cast<std::size_t>((kProjection - 1) * t), 0.0)) + ")"},
              {"axis", b.constInt("s_axis2", 2)},
              {"interleave", b.constBool("s_il2", false)}},
             {projName, "fp32", {1, t, kProjection}});
        if (options.projectionType != "fp32")
            b.op("cast", {{"x", projName}, {"dtype", b.constString("s_to_half", options.projectionType)}},
                 {"encoder_proj", options.projectionType, {1, t, kProjection}});
        b.output("encoder_proj");
    }
    if (!options.stateful)
        b.output("cache_channel_out").output("cache_time_out");
    b.output("cache_len_out");
    return b.write(folder, "encoder");
}

inline void writeMetadata(const std::filesystem::path &folder) {
    const nlohmann::json document{{"chunk_mel_frames", 112},
                                  {"vocab_size", 13087},
                                  {"blank_idx", kBlank},
                                  {"num_prompts", 128},
                                  {"default_prompt_id", 101},
                                  {"prompt_dictionary", {{"auto", 101}, {"en", 1}, {"de", 2}}},
                                  {"lang_tag_token_ids", {kTagEn, kTagDe, kTagBare}}};
    std::ofstream(folder / "metadata.json") << document.dump();
}

// "▁w<id>" for even ids below 254, "p<id>" for odd ones, kNoPiece left out; the tags.
inline std::string piece(int id) { return (id % 2 == 0 ? streamingkit::kMarker + "w" : "p") + std::to_string(id); }

inline void writeTokenizer(const std::filesystem::path &folder, const std::map<int, std::string> &extra = {}) {
    nlohmann::json document = nlohmann::json::object();
    for (int id = 0; id < 254; ++id)
        if (id != kNoPiece)
            document[std::to_string(id)] = piece(id);
    for (const auto &[id, text] : extra)
        document[std::to_string(id)] = text;
    document[std::to_string(kTagEn)] = "<en>";
    document[std::to_string(kTagDe)] = "<de>";
    document[std::to_string(kTagBare)] = "fr";
    std::ofstream(folder / "tokenizer.json") << document.dump();
}

} // namespace scriptkit
