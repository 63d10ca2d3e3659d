#include "tests/support/FrameCodedModels.h"

#include "tests/support/ModelFolderBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace testsupport::framecoded {

namespace fs = std::filesystem;

namespace {

// Casts `from` to fp16 under `name` when asked, else renames it with an identity op.
void frameCodedFinish(ModelFolderBuilder &b, const std::string &from, const std::string &name,
                      std::vector<int64_t> dims, bool half) {
    if (half)
        b.op("cast", {{"x", from}, {"dtype", b.constString(name + "_dtype", "fp16")}}, {name, "fp16", dims});
    else
        b.op("identity", {{"x", from}}, {name, "fp32", dims});
    b.output(name);
}

// Adds int32 input `input` times 0 to `x` so the input is part of the program.
std::string frameCodedUse(ModelFolderBuilder &b, const std::string &x, const std::string &input,
                          const std::vector<int64_t> &dims) {
    b.op("cast", {{"x", input}, {"dtype", b.constString(input + "_to_fp32", "fp32")}},
         {input + "_f", "fp32", {1}});
    b.op("mul", {{"x", input + "_f"}, {"y", b.constFloat(input + "_zero", "fp32", 0.0)}},
         {input + "_nothing", "fp32", {1}});
    b.op("add", {{"x", x}, {"y", input + "_nothing"}}, {x + "_with_" + input, "fp32", dims});
    return x + "_with_" + input;
}

// A [rows, width] weight with 1 at (id, channel) for each pair.
std::vector<double> frameCodedWeights(int rows, int width, const std::map<int, int> &channelToId) {
    std::vector<double> w(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width), 0.0);
    for (const auto &[channel, id] : channelToId)
        w[static_cast<std::size_t>(id) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(channel)] = 1.0;
    return w;
}

// [1, 1, V] scores -(j - (value + offset))^2, best at value + offset.
std::string frameCodedPeak(ModelFolderBuilder &b, const std::string &input, int vocabularySize,
                           double offset) {
    std::vector<double> grid(static_cast<std::size_t>(vocabularySize));
    for (int j = 0; j < vocabularySize; ++j)
        grid[static_cast<std::size_t>(j)] = j;
    const std::string g = b.constant(input + "_grid", "fp32", {vocabularySize}, grid);
    b.op("cast", {{"x", input}, {"dtype", b.constString(input + "_peak_fp32", "fp32")}},
         {input + "_value", "fp32", {1}});
    b.op("add", {{"x", input + "_value"}, {"y", b.constFloat(input + "_offset", "fp32", offset)}},
         {input + "_centre", "fp32", {1}});
    b.op("sub", {{"x", g}, {"y", input + "_centre"}}, {input + "_d", "fp32", {vocabularySize}});
    b.op("mul", {{"x", input + "_d"}, {"y", input + "_d"}}, {input + "_d2", "fp32", {vocabularySize}});
    b.op("mul", {{"x", input + "_d2"}, {"y", b.constFloat(input + "_neg", "fp32", -1.0)}},
         {input + "_score", "fp32", {vocabularySize}});
    b.op("reshape", {{"x", input + "_score"}, {"shape", b.constInts(input + "_row", {1, 1, vocabularySize})}},
         {input + "_peak", "fp32", {1, 1, vocabularySize}});
    return input + "_peak";
}

} // namespace

std::vector<float> audioFromFrames(const std::vector<std::vector<float>> &frames) {
    std::vector<float> audio(frames.size() * kFeatureWidth, 0.0f);
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t c = 0; c < frames[f].size() && c < kFeatureWidth; ++c)
            audio[f * kFeatureWidth + c] = frames[f][c];
    return audio;
}

fs::path writePreprocessor(const fs::path &folder, const PreprocessorOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("waveform", "fp32", {1, -1});
    b.flexibleRange("waveform", {{1, 1}, {1, 4000000}});
    b.op("mul", {{"x", "waveform"}, {"y", b.constFloat("unscale", "fp32", 1.0 / 32768.0)}},
         {"samples", "fp32", {1, -1}});
    const int hop = std::max(options.hop, options.width);
    b.op("reshape", {{"x", "samples"}, {"shape", b.constInts("frame_shape", {1, -1, hop})}},
         {"framed", "fp32", {1, -1, hop}});
    if (hop > options.width) {
        b.op("slice_by_index",
             {{"x", "framed"},
              {"begin", b.constInts("hop_begin", {0, 0, 0})},
              {"end", b.constInts("hop_end", {1, 0, options.width})},
              {"end_mask", b.constBools("hop_end_mask", {true, true, false})}},
             {"framed_width", "fp32", {1, -1, options.width}});
        frameCodedFinish(b, "framed_width", options.output, {1, -1, options.width}, options.halfOutput);
        return b.write(folder, options.name);
    }
    frameCodedFinish(b, "framed", options.output, {1, -1, options.width}, options.halfOutput);
    return b.write(folder, options.name);
}

fs::path writeParaformerEncoder(const fs::path &folder, const ParaformerEncoderOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("speech", "fp32", {1, -1, kFeatureWidth});
    std::vector<std::vector<int64_t>> shapes;
    for (const int64_t bucket : options.buckets)
        shapes.push_back({1, bucket, kFeatureWidth});
    b.enumeratedShapes("speech", shapes);
    b.input("speech_lengths", "int32", {1});
    const std::vector<int64_t> dims{1, -1, options.width};
    if (options.dense) {
        std::map<int, int> identity;
        for (int c = 0; c < options.width; ++c)
            identity[c] = c;
        const std::string w = b.constant("project", "fp32", {options.width, kFeatureWidth},
                                         frameCodedWeights(options.width, kFeatureWidth, identity));
        b.op("linear", {{"x", "speech"}, {"weight", w}}, {"passed", "fp32", dims});
    } else {
        b.op("slice_by_index",
             {{"x", "speech"},
              {"begin", b.constInts("pass_begin", {0, 0, 0})},
              {"end", b.constInts("pass_end", {1, 0, options.width})},
              {"end_mask", b.constBools("pass_end_mask", {true, true, false})}},
             {"passed", "fp32", dims});
    }
    const std::string used = frameCodedUse(b, "passed", "speech_lengths", dims);
    frameCodedFinish(b, used, options.output, dims, options.halfOutput);
    return b.write(folder, options.name);
}

fs::path writeParaformerAlphas(const fs::path &folder, const ParaformerAlphasOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("enc_out", "fp32", {1, -1, kEncoderWidth});
    b.flexibleRange("enc_out", {{1, 1}, {1, 1800}, {kEncoderWidth, kEncoderWidth}});
    b.op("slice_by_index",
         {{"x", "enc_out"},
          {"begin", b.constInts("alpha_begin", {0, 0, 0})},
          {"end", b.constInts("alpha_end", {1, options.frameLimit, 1})},
          {"end_mask", b.constBools("alpha_end_mask", {true, options.frameLimit == 0, false})}},
         {"channel0", "fp32", {1, -1, 1}});
    b.op("reshape", {{"x", "channel0"}, {"shape", b.constInts("alpha_shape", {1, -1})}},
         {"weights", "fp32", {1, -1}});
    frameCodedFinish(b, "weights", options.output, {1, -1}, options.halfOutput);
    return b.write(folder, "ParaformerCifAlphas");
}

fs::path writeParaformerDecoder(const fs::path &folder, const ParaformerDecoderOptions &options) {
    ModelFolderBuilder b("ios17");
    const int v = options.vocabularySize;
    b.input("enc", "fp32", {1, 512, kEncoderWidth});
    b.input("elen", "int32", {1});
    b.input("ac", "fp32", {1, kTokenSlots, kEncoderWidth});
    b.input("tn", "int32", {1});
    const std::vector<int64_t> dims{1, kTokenSlots, v};
    std::string scores;
    if (options.reportFrames) {
        const std::string peak = frameCodedPeak(b, "elen", v, 0.0);
        b.op("tile", {{"x", peak}, {"reps", b.constInts("slot_reps", {1, kTokenSlots, 1})}},
             {"peaks", "fp32", dims});
        scores = "peaks";
    } else {
        const std::string w = b.constant("to_ids", "fp32", {v, kEncoderWidth},
                                         frameCodedWeights(v, kEncoderWidth, options.channelToId));
        b.op("linear", {{"x", "ac"}, {"weight", w}}, {"scores", "fp32", dims});
        scores = frameCodedUse(b, "scores", "elen", dims);
    }
    scores = frameCodedUse(b, scores, "tn", dims);
    // The encoder frames only take part with weight 0.
    b.op("reduce_sum",
         {{"x", "enc"},
          {"axes", b.constInts("enc_axes", {1, 2})},
          {"keep_dims", b.constBool("enc_keep", true)}},
         {"enc_total", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "enc_total"}, {"y", b.constFloat("enc_zero", "fp32", 0.0)}},
         {"enc_nothing", "fp32", {1, 1, 1}});
    b.op("add", {{"x", scores}, {"y", "enc_nothing"}}, {"all_scores", "fp32", dims});
    std::string last = "all_scores";
    std::vector<int64_t> outDims = dims;
    if (options.rowLimit > 0) {
        outDims = {1, options.rowLimit, v};
        b.op("slice_by_index",
             {{"x", last},
              {"begin", b.constInts("rows_begin", {0, 0, 0})},
              {"end", b.constInts("rows_end", {1, options.rowLimit, v})}},
             {"few_rows", "fp32", outDims});
        last = "few_rows";
    }
    frameCodedFinish(b, last, options.output, outDims, options.halfOutput);
    return b.write(folder, options.name);
}

fs::path writeSenseVoiceEncoder(const fs::path &folder, const SenseVoiceEncoderOptions &options) {
    ModelFolderBuilder b("ios17");
    const int v = options.vocabularySize;
    b.input("speech", "fp32", {1, -1, kFeatureWidth});
    b.enumeratedShapes("speech", {{1, 128, kFeatureWidth},
                                  {1, 256, kFeatureWidth},
                                  {1, 512, kFeatureWidth},
                                  {1, 1024, kFeatureWidth},
                                  {1, 1800, kFeatureWidth}});
    b.input("speech_lengths", "int32", {1});
    b.input("language", "int32", {1});
    b.input("textnorm", "int32", {1});
    const std::string w = b.constant("to_ids", "fp32", {v, kFeatureWidth},
                                     frameCodedWeights(v, kFeatureWidth, options.channelToId));
    b.op("linear", {{"x", "speech"}, {"weight", w}}, {"frame_scores", "fp32", {1, -1, v}});
    std::string queries;
    if (options.reportQueries) {
        const std::string language = frameCodedPeak(b, "language", v, 100.0);
        const std::string textnorm = frameCodedPeak(b, "textnorm", v, 100.0);
        const std::string rest = b.constant("query_rest", "fp32", {1, 2, v},
                                            std::vector<double>(static_cast<std::size_t>(2 * v), 0.0));
        b.op("concat",
             {{"values", "(" + language + ", " + textnorm + ", " + rest + ")"},
              {"axis", b.constInt("query_axis", 1)},
              {"interleave", b.constBool("query_interleave", false)}},
             {"query_scores", "fp32", {1, 4, v}});
        queries = "query_scores";
    } else {
        std::map<int, int> rows;
        for (int q = 0; q < 4; ++q)
            rows[q] = options.queryIds[static_cast<std::size_t>(q)];
        std::vector<double> values(static_cast<std::size_t>(4 * v), 0.0);
        for (const auto &[row, id] : rows)
            values[static_cast<std::size_t>(row * v + id)] = 1.0;
        queries = b.constant("query_scores", "fp32", {1, 4, v}, values);
        const std::string lang = frameCodedUse(b, queries, "language", {1, 4, v});
        queries = frameCodedUse(b, lang, "textnorm", {1, 4, v});
    }
    b.op("concat",
         {{"values", "(" + queries + ", frame_scores)"},
          {"axis", b.constInt("logit_axis", 1)},
          {"interleave", b.constBool("logit_interleave", false)}},
         {"scores", "fp32", {1, -1, v}});
    std::string last = frameCodedUse(b, "scores", "speech_lengths", {1, -1, v});
    std::vector<int64_t> dims{1, -1, v};
    if (options.flatOutput) {
        b.op("reshape", {{"x", last}, {"shape", b.constInts("flat_shape", {1, -1})}},
             {"flat", "fp32", {1, -1}});
        last = "flat";
        dims = {1, -1};
    }
    frameCodedFinish(b, last, options.output, dims, options.halfOutput);
    return b.write(folder, options.name);
}

void writeVocabulary(const fs::path &folder, const std::vector<std::string> &tokens) {
    fs::create_directories(folder);
    std::ofstream(folder / "vocab.json") << nlohmann::json(tokens).dump();
}

} // namespace testsupport::framecoded
