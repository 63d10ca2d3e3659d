#include "tests/support/StyleTTS2ModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <stdexcept>
#include <string>

namespace test_support::styletts2 {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;
using Dims = std::vector<int64_t>;

namespace {

constexpr int styleFixtureVocabulary = 256;

class StyleFixtureNames {
public:
    std::string operator()(const std::string &base) { return base + "_" + std::to_string(next_++); }

private:
    int next_ = 0;
};

struct StyleFixtureProgram {
    ModelFolderBuilder b{"ios17"};
    StyleFixtureNames names;

    std::string op(const std::string &type, const std::map<std::string, std::string> &args,
                   const std::string &base, const std::string &dtype, const Dims &dims) {
        const std::string out = names(base);
        b.op(type, args, {out, dtype, dims});
        return out;
    }
    std::string ints(const std::vector<int64_t> &values) { return b.constInts(names("ints"), values); }
    std::string bools(const std::vector<bool> &values) { return b.constBools(names("bools"), values); }
    std::string floats(const Dims &dims, const std::vector<double> &values) {
        return b.constant(names("values"), "fp32", dims, values);
    }
    std::string cast(const std::string &x, const std::string &dtype, const Dims &dims) {
        return op("cast", {{"x", x}, {"dtype", b.constString(names("dtype"), dtype)}}, "cast", dtype, dims);
    }
    std::string slice(const std::string &x, const std::vector<int64_t> &begin,
                      const std::vector<int64_t> &end, const std::vector<bool> &endMask, const Dims &dims) {
        return op("slice_by_index",
                  {{"x", x}, {"begin", ints(begin)}, {"end", ints(end)}, {"end_mask", bools(endMask)}},
                  "slice", "fp32", dims);
    }
    std::string squeeze(const std::string &x, int64_t axis, const Dims &dims) {
        return op("squeeze", {{"x", x}, {"axes", ints({axis})}}, "squeeze", "fp32", dims);
    }
    std::string binary(const std::string &type, const std::string &x, const std::string &y,
                       const Dims &dims) {
        return op(type, {{"x", x}, {"y", y}}, type, "fp32", dims);
    }
    std::string concat(const std::vector<std::string> &values, int64_t axis, const Dims &dims) {
        std::string tuple = "(";
        for (std::size_t i = 0; i < values.size(); ++i)
            tuple += (i ? ", " : "") + values[i];
        return op("concat",
                  {{"values", tuple + ")"},
                   {"axis", b.constInt(names("axis"), axis)},
                   {"interleave", b.constBool(names("interleave"), false)}},
                  "concat", "fp32", dims);
    }
    // Identity linear layers over the last dimension: the values pass through, the work is real.
    std::string hidden(std::string x, const Dims &dims, int width, int layers) {
        for (int layer = 0; layer < layers; ++layer) {
            std::vector<double> weight(static_cast<std::size_t>(width) * static_cast<std::size_t>(width),
                                       0.0);
            for (int i = 0; i < width; ++i)
                weight[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(i)] = 1;
            x = op("linear",
                   {{"x", x}, {"weight", b.constant(names("weight"), "fp32", {width, width}, weight)}},
                   "hidden", "fp32", dims);
        }
        return x;
    }
    // The same over the channels of a [1, C, L] tensor.
    std::string hiddenChannels(const std::string &x, int channels, const StageOptions &options) {
        if (options.hiddenLayers == 0)
            return x;
        const std::string turned =
            op("transpose", {{"x", x}, {"perm", ints({0, 2, 1})}}, "turned", "fp32", {1, -1, channels});
        const std::string mixed = hidden(turned, {1, -1, channels}, channels, options.hiddenLayers);
        return op("transpose", {{"x", mixed}, {"perm", ints({0, 2, 1})}}, "back", "fp32", {1, channels, -1});
    }
    void output(const std::string &x, const std::string &name, const Dims &dims) {
        b.op("identity", {{"x", x}}, {name, "fp32", dims});
        b.output(name);
    }
};

std::vector<double> styleFixtureDoubles(const std::vector<float> &values) {
    return {values.begin(), values.end()};
}

void writeTextEncoder(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    const int c = o.textChannels;
    p.b.input("tokens", "int32", {1, -1});
    p.b.input("input_lengths", "int32", {1});
    p.b.input("text_mask", "int32", {1, -1});
    const auto ids = p.cast("tokens", "fp32", {1, -1});
    const auto column =
        p.op("expand_dims", {{"x", ids}, {"axes", p.ints({1})}}, "column", "fp32", {1, 1, -1});
    const auto tiled =
        p.op("tile", {{"x", column}, {"reps", p.ints({1, c, 1})}}, "tiled", "fp32", {1, c, -1});
    std::vector<double> scale;
    for (int i = 0; i < c; ++i)
        scale.push_back(i + 1);
    const auto scaled = p.binary("mul", tiled, p.floats({1, c, 1}, scale), {1, c, -1});
    p.output(p.hiddenChannels(scaled, c, o), "t_en", {1, c, -1});
    p.b.write(folder, "text_encoder_fp16");
}

void writeBert(const fs::path &folder, const std::string &stem, int t, const StageOptions &o) {
    StyleFixtureProgram p;
    const int cd = o.dEnChannels;
    const int cb = o.bertChannels;
    p.b.input("tokens", "int32", {1, t});
    p.b.input("attention_mask", "int32", {1, t});
    const auto mask = p.cast("attention_mask", "fp32", {1, t});
    const auto masked = p.binary("mul", p.cast("tokens", "fp32", {1, t}), mask, {1, t});
    const auto row = p.op("expand_dims", {{"x", masked}, {"axes", p.ints({1})}}, "row", "fp32", {1, 1, t});
    const auto rows = p.op("tile", {{"x", row}, {"reps", p.ints({1, cd, 1})}}, "rows", "fp32", {1, cd, t});
    std::vector<double> offsets;
    for (int i = 0; i < cd; ++i)
        offsets.push_back(1000.0 * i);
    const auto dEn = p.binary("add", rows, p.floats({1, cd, 1}, offsets), {1, cd, t});
    if (o.bertDEnRank2)
        p.output(p.op("reduce_sum",
                      {{"x", dEn}, {"axes", p.ints({1})}, {"keep_dims", p.b.constBool("keep", false)}},
                      "flat", "fp32", {1, t}),
                 "d_en", {1, t});
    else
        p.output(dEn, "d_en", {1, cd, t});
    const auto halfMask = p.binary("mul", mask, p.b.constFloat(p.names("half"), "fp32", 0.5), {1, t});
    const auto marked = p.binary("add", masked, halfMask, {1, t});
    const auto column =
        p.op("expand_dims", {{"x", marked}, {"axes", p.ints({2})}}, "column", "fp32", {1, t, 1});
    const auto dur = p.op("tile", {{"x", column}, {"reps", p.ints({1, 1, cb})}}, "dur", "fp32", {1, t, cb});
    p.output(p.hidden(dur, {1, t, cb}, cb, o.hiddenLayers), "bert_dur", {1, t, cb});
    if (o.bertThirdOutput)
        p.output(masked, "extra", {1, t});
    p.b.write(folder, stem);
}

void writeRefEncoder(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    p.b.input("mel", "fp32", {1, 1, 80, -1});
    const auto mean =
        p.op("reduce_mean",
             {{"x", "mel"}, {"axes", p.ints({1, 2, 3})}, {"keep_dims", p.b.constBool("keep", true)}}, "mean",
             "fp32", {1, 1, 1, 1});
    const auto flat = p.op("reshape", {{"x", mean}, {"shape", p.ints({1, 1})}}, "flat", "fp32", {1, 1});
    p.output(p.binary("add", p.floats({1, 256}, styleFixtureDoubles(o.referenceStyle)), flat, {1, 256}),
             "ref_s", {1, 256});
    p.b.write(folder, "ref_encoder_fp16");
}

void writeSampler(const fs::path &folder, const std::string &stem, int t, const StageOptions &o) {
    StyleFixtureProgram p;
    p.b.input("noise_in", "fp32", {1, 1, 256});
    p.b.input("noises_aux", "fp32", {4, 1, 1, 256});
    p.b.input("embedding", "fp32", {1, t, o.bertChannels});
    p.b.input("features", "fp32", {1, 256});
    const auto noise =
        p.op("reshape", {{"x", "noise_in"}, {"shape", p.ints({1, 256})}}, "noise", "fp32", {1, 256});
    const auto last =
        p.slice("noises_aux", {3, 0, 0, 0}, {4, 1, 1, 256}, {false, false, false, false}, {1, 1, 1, 256});
    const auto aux = p.op("reshape", {{"x", last}, {"shape", p.ints({1, 256})}}, "aux", "fp32", {1, 256});
    const auto sum = p.binary("add", noise, aux, {1, 256});
    const auto scaled =
        p.binary("mul", sum, p.b.constFloat(p.names("scale"), "fp32", o.noiseScale), {1, 256});
    const auto total = p.op("reduce_sum", {{"x", "embedding"}, {"keep_dims", p.b.constBool("keep", false)}},
                            "total", "fp32", {});
    const auto embedded =
        p.binary("mul", total, p.b.constFloat(p.names("embeddingScale"), "fp32", o.embeddingScale), {});
    const auto noisy =
        p.binary("add", p.floats({1, 256}, styleFixtureDoubles(o.predictedStyle)), scaled, {1, 256});
    p.output(p.binary("add", noisy, embedded, {1, 256}), "s_pred", {1, 256});
    p.b.write(folder, stem);
}

void writeDurationPredictor(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    const int cd = o.dEnChannels;
    const auto k = static_cast<int64_t>(o.defaultLogits.size());
    p.b.input("d_en", "fp32", {1, cd, -1});
    p.b.input("s", "fp32", {1, 128});
    p.b.input("text_mask", "int32", {1, -1});
    std::vector<double> table;
    for (int id = 0; id < styleFixtureVocabulary; ++id) {
        const auto found = o.durationLogits.find(id);
        const auto &row = found == o.durationLogits.end() ? o.defaultLogits : found->second;
        if (static_cast<int64_t>(row.size()) != k)
            throw std::invalid_argument("duration logits of unequal length");
        table.insert(table.end(), row.begin(), row.end());
    }
    const auto row0 = p.slice("d_en", {0, 0, 0}, {1, 1, 0}, {true, false, true}, {1, 1, -1});
    const auto ids =
        p.op("cast", {{"x", p.squeeze(row0, 1, {1, -1})}, {"dtype", p.b.constString("int", "int32")}}, "ids",
             "int32", {1, -1});
    const auto logits = p.op("gather",
                             {{"x", p.floats({styleFixtureVocabulary, k}, table)},
                              {"indices", ids},
                              {"axis", p.b.constInt("axis0", 0)}},
                             "logits", "fp32", {1, -1, k});
    p.output(logits, "duration_logits", {1, -1, k});
    const auto d = p.op("transpose", {{"x", "d_en"}, {"perm", p.ints({0, 2, 1})}}, "d", "fp32", {1, -1, cd});
    p.output(p.hidden(d, {1, -1, cd}, cd, o.hiddenLayers), "d", {1, -1, cd});
    p.b.write(folder, "duration_predictor_fp16");
}

void writeF0nHarSource(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    const int cp = o.dEnChannels;
    p.b.input("en", "fp32", {1, cp, -1});
    p.b.input("s", "fp32", {1, 128});
    const auto row0 = p.slice("en", {0, 0, 0}, {1, 1, 0}, {true, false, true}, {1, 1, -1});
    const auto last = p.slice("en", {0, cp - 1, 0}, {1, cp, 0}, {true, false, true}, {1, 1, -1});
    const auto s0 = p.slice("s", {0, 0}, {1, 1}, {false, false}, {1, 1});
    p.output(p.binary("add", row0, p.b.constFloat(p.names("hundred"), "fp32", 100.0), {1, 1, -1}),
             "source_har", {1, 1, -1});
    p.output(p.binary("add", p.squeeze(row0, 1, {1, -1}), s0, {1, -1}), "f0_out", {1, -1});
    p.output(p.squeeze(last, 1, {1, -1}), "n_out", {1, -1});
    p.b.write(folder, "fused_f0n_har_source");
}

void writeDecoderPre(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    const int ct = o.textChannels;
    p.b.input("asr", "fp32", {1, ct, -1});
    p.b.input("f0_pred", "fp32", {1, -1});
    p.b.input("n_pred", "fp32", {1, -1});
    p.b.input("ref", "fp32", {1, 128});
    const auto asr = p.hiddenChannels("asr", ct, o);
    const auto asrLast =
        p.squeeze(p.slice(asr, {0, ct - 1, 0}, {1, ct, 0}, {true, false, true}, {1, 1, -1}), 1, {1, -1});
    const auto even = p.concat({asrLast, "f0_pred"}, 1, {1, -1});
    const auto ref0 = p.slice("ref", {0, 0}, {1, 1}, {false, false}, {1, 1});
    const auto zeros = p.binary("mul", "n_pred", p.b.constFloat(p.names("zero"), "fp32", 0.0), {1, -1});
    const auto odd = p.concat({"n_pred", p.binary("add", zeros, ref0, {1, -1})}, 1, {1, -1});
    const auto stacked =
        p.op("stack", {{"values", "(" + even + ", " + odd + ")"}, {"axis", p.b.constInt("axis1", 1)}},
             "stacked", "fp32", {1, 2, -1});
    const int reps = o.decoderPreHalfRows ? 128 : 256;
    p.output(p.op("tile", {{"x", stacked}, {"reps", p.ints({1, reps, 1})}}, "x", "fp32", {1, 2 * reps, -1}),
             "x_pre", {1, 2 * reps, -1});
    p.b.write(folder, "decoder_pre_fp16");
}

void writeDecoderUpsample(const fs::path &folder, const StageOptions &o) {
    StyleFixtureProgram p;
    p.b.input("x_pre", "fp32", {1, 512, -1});
    p.b.input("ref", "fp32", {1, 128});
    p.b.input("har_source", "fp32", {1, 1, -1});
    if (o.fixedSampleCount) {
        const auto ref0 = p.slice("ref", {0, 0}, {1, 1}, {false, false}, {1, 1});
        p.output(p.op("tile", {{"x", ref0}, {"reps", p.ints({1, *o.fixedSampleCount})}}, "fixed", "fp32",
                      {1, *o.fixedSampleCount}),
                 "waveform", {1, *o.fixedSampleCount});
    } else {
        const auto x = p.hiddenChannels("x_pre", 512, o);
        const auto even =
            p.squeeze(p.slice(x, {0, 0, 0}, {1, 1, 0}, {true, false, true}, {1, 1, -1}), 1, {1, -1});
        const auto odd =
            p.squeeze(p.slice(x, {0, 1, 0}, {1, 2, 0}, {true, false, true}, {1, 1, -1}), 1, {1, -1});
        const auto har = p.squeeze("har_source", 1, {1, -1});
        const auto ref1 = p.slice("ref", {0, 1}, {1, 2}, {false, false}, {1, 1});
        const auto markers = p.floats({1, 50}, std::vector<double>(50, tailMarker));
        p.output(p.concat({even, odd, har, ref1, markers}, 1, {1, -1}), "waveform", {1, -1});
    }
    p.b.write(folder, "decoder_upsample_fp16");
}

} // namespace

void writeStage(const fs::path &folder, const std::string &fileName, const StageOptions &options) {
    const std::string stem = fileName.substr(0, fileName.rfind(".mlmodelc"));
    if (stem == "text_encoder_fp16")
        writeTextEncoder(folder, options);
    else if (stem.starts_with("bert_fp16"))
        writeBert(folder, stem, stem == "bert_fp16" ? 57 : std::stoi(stem.substr(stem.rfind("_t") + 2)),
                  options);
    else if (stem == "ref_encoder_fp16")
        writeRefEncoder(folder, options);
    else if (stem.starts_with("fused_diffusion_sampler_fp16"))
        writeSampler(folder, stem,
                     stem == "fused_diffusion_sampler_fp16" ? 57
                                                            : std::stoi(stem.substr(stem.rfind("_t") + 2)),
                     options);
    else if (stem == "duration_predictor_fp16")
        writeDurationPredictor(folder, options);
    else if (stem == "fused_f0n_har_source")
        writeF0nHarSource(folder, options);
    else if (stem == "decoder_pre_fp16")
        writeDecoderPre(folder, options);
    else if (stem == "decoder_upsample_fp16")
        writeDecoderUpsample(folder, options);
    else
        throw std::invalid_argument("no StyleTTS2 stage named " + fileName);
}

void writeDefaultStages(const fs::path &folder, const StageOptions &options) {
    for (const char *file :
         {"text_encoder_fp16.mlmodelc", "bert_fp16.mlmodelc", "ref_encoder_fp16.mlmodelc",
          "fused_diffusion_sampler_fp16.mlmodelc", "duration_predictor_fp16.mlmodelc",
          "fused_f0n_har_source.mlmodelc", "decoder_pre_fp16.mlmodelc", "decoder_upsample_fp16.mlmodelc"})
        writeStage(folder, file, options);
}

void writeBucket(const fs::path &folder, int bucket, const StageOptions &options) {
    writeStage(folder, "bert_fp16_t" + std::to_string(bucket) + ".mlmodelc", options);
    writeStage(folder, "fused_diffusion_sampler_fp16_t" + std::to_string(bucket) + ".mlmodelc", options);
}

} // namespace test_support::styletts2
