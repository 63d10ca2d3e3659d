#include "tests/support/CanaryModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace testsupport::canary {

namespace fs = std::filesystem;

namespace {

constexpr int kMelBins = 128;
constexpr int kMelFrames = 1501;
constexpr int kEncoderFrames = 188;
constexpr int kHidden = 1024;

std::vector<double> canaryTable(const std::map<int, float> &entries, double otherwise) {
    std::vector<double> table(kVocabulary, otherwise);
    for (const auto &[id, value] : entries)
        table[static_cast<std::size_t>(id)] = value;
    return table;
}

} // namespace

fs::path writePreprocessor(const fs::path &folder, const PreprocessorOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("audio_signal", "fp32", {1, kWindowSamples});
    b.input("audio_length", "int32", {1});
    b.op("slice_by_index",
         {{"x", "audio_signal"},
          {"begin", b.constInts("signal_begin", {0, 0})},
          {"end", b.constInts("signal_end", {1, kMelFrames * kMelBins})}},
         {"used", "fp32", {1, kMelFrames * kMelBins}});
    b.op("reshape", {{"x", "used"}, {"shape", b.constInts("frame_shape", {1, kMelFrames, kMelBins})}},
         {"frames", "fp32", {1, kMelFrames, kMelBins}});
    b.op("transpose", {{"x", "frames"}, {"perm", b.constInts("to_bins", {0, 2, 1})}},
         {options.processed, "fp32", {1, kMelBins, kMelFrames}});
    b.op("identity", {{"x", "audio_length"}}, {options.processedLength, "int32", {1}});
    b.output(options.processed).output(options.processedLength);
    return b.write(folder, options.name);
}

fs::path writeEncoder(const fs::path &folder, const EncoderOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("features", "fp32", {1, kMelBins, kMelFrames});
    b.input("features_length", "int32", {1});
    b.op("slice_by_index",
         {{"x", "features"},
          {"begin", b.constInts("feature_begin", {0, 0, 0})},
          {"end", b.constInts("feature_end", {1, kMelBins, options.frames})}},
         {"kept", "fp32", {1, kMelBins, options.frames}});
    const std::string wide = options.flat ? "wide" : options.output;
    b.op("pad",
         {{"x", "kept"},
          {"pad", b.constInts("widen", {0, options.channels - kMelBins, 0, 0})},
          {"mode", b.constString("widen_mode", "constant")},
          {"constant_val", b.constFloat("widen_value", "fp32", 0.0)}},
         {wide, "fp32", {1, options.channels, options.frames}});
    if (options.flat)
        b.op("reshape",
             {{"x", wide}, {"shape", b.constInts("flat_shape", {1, options.channels * options.frames})}},
             {options.output, "fp32", {1, options.channels * options.frames}});
    b.output(options.output);
    if (options.encoderLength) {
        b.op("identity", {{"x", "features_length"}}, {"encoder_length", "int32", {1}});
        b.output("encoder_length");
    }
    return b.write(folder, options.name);
}

fs::path writeDecoder(const fs::path &folder, const DecoderOptions &options) {
    const int64_t t = options.sequence;
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, t});
    b.input("decoder_mask", "fp32", {1, t});
    b.input("encoder_embeddings", "fp32", {1, kEncoderFrames, kHidden});
    b.input("encoder_mask", "fp32", {1, kEncoderFrames});
    std::map<int, float> successors;
    for (const auto &[id, next] : options.successors)
        successors[id] = static_cast<float>(next);
    for (const auto &[id, next] : options.exactSuccessors)
        successors[id] = next;
    const auto lookup = [&](const std::string &name, const std::map<int, float> &entries, double otherwise) {
        const std::string table = b.constant(name + "_table", "fp32", {kVocabulary}, canaryTable(entries, otherwise));
        b.op("gather",
             {{"x", table},
              {"indices", "input_ids"},
              {"axis", b.constInt(name + "_axis", 0)},
              {"batch_dims", b.constInt(name + "_batch", 0)}},
             {name, "fp32", {1, t}});
    };
    lookup("successor", successors, 3.0);
    lookup("code_gate", options.codeGate, 0.0);
    lookup("frame_gate", options.frameGate, 0.0);
    b.op("slice_by_index",
         {{"x", "encoder_embeddings"},
          {"begin", b.constInts("code_begin", {0, 1, 3})},
          {"end", b.constInts("code_end", {1, 2, 4})}},
         {"code_cell", "fp32", {1, 1, 1}});
    b.op("reshape", {{"x", "code_cell"}, {"shape", b.constInts("code_shape", {1, 1})}}, {"code", "fp32", {1, 1}});
    b.op("reduce_sum",
         {{"x", "encoder_mask"}, {"axes", b.constInts("frame_axes", {1})}, {"keep_dims", b.constBool("frame_keep", true)}},
         {"valid_frames", "fp32", {1, 1}});
    b.op("mul", {{"x", "code_gate"}, {"y", "code"}}, {"coded", "fp32", {1, t}});
    b.op("mul", {{"x", "frame_gate"}, {"y", "valid_frames"}}, {"counted", "fp32", {1, t}});
    b.op("add", {{"x", "successor"}, {"y", "coded"}}, {"partial", "fp32", {1, t}});
    b.op("add", {{"x", "partial"}, {"y", "counted"}}, {"next", "fp32", {1, t}});
    b.op("mul", {{"x", "next"}, {"y", "decoder_mask"}}, {"kept_next", "fp32", {1, t}});
    b.op("sub", {{"x", b.constFloat("one", "fp32", 1.0)}, {"y", "decoder_mask"}}, {"unfilled", "fp32", {1, t}});
    b.op("mul", {{"x", "unfilled"}, {"y", b.constFloat("end_token", "fp32", 3.0)}}, {"ended", "fp32", {1, t}});
    b.op("add", {{"x", "kept_next"}, {"y", "ended"}}, {"channel0", "fp32", {1, t}});
    b.op("expand_dims", {{"x", "channel0"}, {"axes", b.constInts("channel_axis", {2})}},
         {"column", "fp32", {1, t, 1}});
    const int64_t positions = options.positions > 0 ? options.positions : t;
    std::string states = "padded_states";
    b.op("pad",
         {{"x", "column"},
          {"pad", b.constInts("hidden_pad", {0, 0, 0, options.width - 1})},
          {"mode", b.constString("hidden_mode", "constant")},
          {"constant_val", b.constFloat("hidden_value", "fp32", 0.0)}},
         {states, "fp32", {1, t, options.width}});
    if (positions != t) {
        b.op("slice_by_index",
             {{"x", states},
              {"begin", b.constInts("positions_begin", {0, 0, 0})},
              {"end", b.constInts("positions_end", {1, positions, options.width})}},
             {"cut_states", "fp32", {1, positions, options.width}});
        states = "cut_states";
    }
    if (options.halfOutput)
        b.op("cast", {{"x", states}, {"dtype", b.constString("to_half", "fp16")}},
             {options.output, "fp16", {1, positions, options.width}});
    else
        b.op("identity", {{"x", states}}, {options.output, "fp32", {1, positions, options.width}});
    b.output(options.output);
    return b.write(folder, options.name);
}

fs::path writeProjection(const fs::path &folder, const ProjectionOptions &options) {
    const int64_t v = options.vocabulary;
    ModelFolderBuilder b("ios17");
    b.input("hidden", "fp32", {1, kHidden});
    b.op("slice_by_index",
         {{"x", "hidden"}, {"begin", b.constInts("h_begin", {0, 0})}, {"end", b.constInts("h_end", {1, 1})}},
         {"wanted", "fp32", {1, 1}});
    std::vector<double> ids(static_cast<std::size_t>(v));
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<double>(i);
    b.op("sub", {{"x", b.constant("ids", "fp32", {1, v}, ids)}, {"y", "wanted"}}, {"distance", "fp32", {1, v}});
    b.op("square", {{"x", "distance"}}, {"squared", "fp32", {1, v}});
    const std::string scores = options.dtype == "fp32" ? options.output : "scores";
    b.op("mul", {{"x", "squared"}, {"y", b.constFloat("minus", "fp32", -1.0)}}, {scores, "fp32", {1, v}});
    if (options.dtype != "fp32")
        b.op("cast", {{"x", scores}, {"dtype", b.constString("to_type", options.dtype)}},
             {options.output, options.dtype, {1, v}});
    b.output(options.output);
    return b.write(folder, options.name);
}

void writeVocabulary(const fs::path &folder, int count, const std::map<int, std::string> &extra) {
    nlohmann::json vocabulary = nlohmann::json::object();
    for (int k = 0; k < count; ++k)
        vocabulary[std::to_string(k)] = "\xE2\x96\x81w" + std::to_string(k);
    for (const auto &[id, piece] : extra)
        vocabulary[std::to_string(id)] = piece;
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json") << vocabulary.dump();
}

void writeSet(const fs::path &folder, SetOptions options) {
    options.encoder.name = "Encoder" + options.suffix;
    options.decoder.name = "Decoder" + options.suffix;
    writePreprocessor(folder, options.preprocessor);
    writeEncoder(folder, options.encoder);
    writeDecoder(folder, options.decoder);
    writeProjection(folder, options.projection);
    writeVocabulary(folder);
}

DecoderOptions codeFirst(std::map<int, int> successors, int sequence) {
    DecoderOptions options;
    options.sequence = sequence;
    options.successors = std::move(successors);
    options.successors[13] = 0; // the last prompt token
    options.codeGate[13] = 1.0f;
    return options;
}

std::vector<float> audioWithCodes(std::size_t samples, const std::map<std::size_t, int> &codeAtWindowStart) {
    std::vector<float> audio(samples, 0.0f);
    for (const auto &[start, code] : codeAtWindowStart)
        if (start + kCodeSample < samples)
            audio[start + kCodeSample] = static_cast<float>(code);
    return audio;
}

DecoderOptions scriptedWindows(const std::vector<std::vector<int>> &windows, int sequence) {
    // For each token, the token after it by the code of the window it was read in.
    std::map<int, std::map<int, int>> followers;
    for (const auto &window : windows) {
        if (window.empty())
            continue;
        const int code = window.front();
        for (std::size_t i = 0; i < window.size(); ++i)
            followers[window[i]][code] = i + 1 < window.size() ? window[i + 1] : 3;
    }
    DecoderOptions options = codeFirst({}, sequence);
    for (const auto &[id, byCode] : followers) {
        if (id < 14 || id >= kVocabulary)
            throw std::invalid_argument("scripted token " + std::to_string(id) + " is out of range");
        std::map<int, int> nexts; // distinct followers, keyed by one code that gives each
        for (const auto &[code, next] : byCode)
            nexts.emplace(next, code);
        if (nexts.size() > 2)
            throw std::invalid_argument("scripted token " + std::to_string(id) + " has more than two followers");
        const auto first = nexts.begin();
        if (nexts.size() == 1) {
            options.successors[id] = first->first;
            continue;
        }
        // next = successor + gate * code, through both (code, next) pairs.
        const auto second = std::next(first);
        const double gate = static_cast<double>(second->first - first->first) /
                            static_cast<double>(second->second - first->second);
        options.codeGate[id] = static_cast<float>(gate);
        options.exactSuccessors[id] = static_cast<float>(first->first - gate * first->second);
    }
    return options;
}

} // namespace testsupport::canary
