#include "tests/support/KokoroV3ModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace testsupport::kokorov3 {

namespace fs = std::filesystem;

namespace {

using Dims = std::vector<int64_t>;

// Unique names for the constants of one program.
class V3Names {
public:
    std::string operator()(const std::string &base) { return base + "_" + std::to_string(next_++); }

private:
    int next_ = 0;
};

std::string v3Cast(ModelFolderBuilder &b, V3Names &names, const std::string &x, const std::string &dtype,
                   const Dims &dims) {
    const std::string out = names(x + "_" + dtype);
    b.op("cast", {{"x", x}, {"dtype", b.constString(names("dtype"), dtype)}}, {out, dtype, dims});
    return out;
}

// `layers` linear maps of width x width over the last dimension (identity weights: the values pass
// through, the work is real).
std::string v3Hidden(ModelFolderBuilder &b, V3Names &names, std::string x, const Dims &dims, int width,
                     int layers) {
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<double> weight(static_cast<std::size_t>(width) * static_cast<std::size_t>(width), 0.0);
        for (int i = 0; i < width; ++i)
            weight[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(i)] = 1.0;
        const std::string w = b.constant(names("weight"), "fp32", {width, width}, weight);
        const std::string out = names("hidden");
        b.op("linear", {{"x", x}, {"weight", w}}, {out, "fp32", dims});
        x = out;
    }
    return x;
}

// The same over the channels of a [1, width, L] tensor.
std::string v3HiddenChannels(ModelFolderBuilder &b, V3Names &names, const std::string &x, int width,
                             int layers) {
    if (layers == 0)
        return x;
    const std::string turned = names("turned");
    b.op("transpose", {{"x", x}, {"perm", b.constInts(names("perm"), {0, 2, 1})}},
         {turned, "fp32", {1, -1, width}});
    const std::string mixed = v3Hidden(b, names, turned, {1, -1, width}, width, layers);
    const std::string back = names("back");
    b.op("transpose", {{"x", mixed}, {"perm", b.constInts(names("perm"), {0, 2, 1})}},
         {back, "fp32", {1, width, -1}});
    return back;
}

// Channel 0 of a [1, C, L] fp32 tensor as [1, 1, L].
std::string v3FirstChannel(ModelFolderBuilder &b, V3Names &names, const std::string &x) {
    const std::string out = names("channel0");
    b.op("slice_by_index",
         {{"x", x},
          {"begin", b.constInts(names("begin"), {0, 0, 0})},
          {"end", b.constInts(names("end"), {1, 1, 0})},
          {"end_mask", b.constBools(names("end_mask"), {true, false, true})}},
         {out, "fp32", {1, 1, -1}});
    return out;
}

// An attribute naming no input: the bundle counts as a flexible-shape compile and loads as before.
void v3MarkFlexible(ModelFolderBuilder &b, const StageOptions &options) {
    if (!options.flexibleShapeMarker)
        return;
    const std::string str = b.type("string", {});
    b.functionAttribute("FlexibleShapeInformation",
                        "dict<" + str + ", dict<" + str + ", " + b.type("int32", {-1}) + ">>({})");
}

void v3Identity(ModelFolderBuilder &b, const std::string &x, const std::string &name,
                const std::string &dtype, const Dims &dims) {
    b.op("identity", {{"x", x}}, {name, dtype, dims});
    b.output(name);
}

fs::path writeV3Albert(const fs::path &folder, const std::string &stem, int64_t length, int bertWidth,
                       const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    b.input("input_ids", "int32", {1, length});
    b.input("attention_mask", "int32", {1, length});
    const std::string ids = v3Cast(b, names, "input_ids", "fp32", {1, length});
    const std::string mask = v3Cast(b, names, "attention_mask", "fp32", {1, length});
    b.op("mul", {{"x", ids}, {"y", mask}}, {"masked", "fp32", {1, length}});
    b.op("expand_dims", {{"x", "masked"}, {"axes", b.constInts(names("axes"), {2})}},
         {"column", "fp32", {1, length, 1}});
    b.op("tile", {{"x", "column"}, {"reps", b.constInts(names("reps"), {1, 1, bertWidth})}},
         {"encoded", "fp32", {1, length, bertWidth}});
    const std::string hidden = v3Hidden(b, names, "encoded", {1, length, bertWidth}, bertWidth,
                                        bertWidth == 768 ? options.hiddenLayers : 0);
    v3Identity(b, hidden, "bert_dur", "fp32", {1, length, bertWidth});
    return b.write(folder, stem);
}

fs::path writeV3PostAlbert(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    const int w = options.width;
    b.input("bert_dur", "fp16", {1, -1, 768});
    b.input("input_ids", "int32", {1, -1});
    b.input("attention_mask", "int32", {1, -1});
    b.input("style_s", "fp16", {1, 128});
    b.input("speed", "fp16", {1});
    const std::string table = b.constant("table", "fp32", {178}, options.durations);
    const std::string gathered = options.durationExtra ? "per_id" : "duration";
    b.op("gather", {{"x", table}, {"indices", "input_ids"}, {"axis", b.constInt(names("axis"), 0)}},
         {gathered, "fp32", {1, -1}});
    if (options.durationExtra) {
        const std::string extra = b.constant(names("extra"), "fp32", {1, 1}, {1.0});
        b.op("concat",
             {{"values", "(per_id, " + extra + ")"},
              {"axis", b.constInt(names("axis"), 1)},
              {"interleave", b.constBool(names("interleave"), false)}},
             {"duration", "fp32", {1, -1}});
    }
    b.output("duration");
    const std::string bert = v3Cast(b, names, "bert_dur", "fp32", {1, -1, 768});
    b.op("slice_by_index",
         {{"x", bert},
          {"begin", b.constInts(names("begin"), {0, 0, 0})},
          {"end", b.constInts(names("end"), {1, 0, w})},
          {"end_mask", b.constBools(names("end_mask"), {true, true, false})}},
         {"narrow", "fp32", {1, -1, w}});
    const std::string hidden = v3Hidden(b, names, "narrow", {1, -1, w}, w, options.hiddenLayers);
    v3Identity(b, hidden, "d", "fp32", {1, -1, w});
    b.op("transpose", {{"x", "d"}, {"perm", b.constInts(names("perm"), {0, 2, 1})}},
         {"t_en", "fp32", {1, w, -1}});
    b.output("t_en");
    return b.write(folder, "KokoroPostAlbert");
}

fs::path writeV3Alignment(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    const int w = options.width;
    b.input("pred_dur", "int32", {1, -1});
    b.input("d", "fp16", {1, -1, w});
    b.input("t_en", "fp16", {1, w, -1});
    b.op("reduce_sum",
         {{"x", "pred_dur"},
          {"axes", b.constInts(names("axes"), {0, 1})},
          {"keep_dims", b.constBool(names("keep"), false)}},
         ModelFolderBuilder::Var{"frames", "int32", {}});
    b.op(
        "range_1d",
        {{"start", b.constInt(names("start"), 0)}, {"end", "frames"}, {"step", b.constInt(names("step"), 1)}},
        {"positions", "int32", {-1}});
    const std::string ramp = v3Cast(b, names, "positions", "fp32", {-1});
    b.op("reshape", {{"x", ramp}, {"shape", b.constInts(names("shape"), {1, 1, -1})}},
         {"row", "fp32", {1, 1, -1}});
    b.op("tile", {{"x", "row"}, {"reps", b.constInts(names("reps"), {1, w, 1})}},
         {"asr", "fp32", {1, w, -1}});
    b.output("asr");
    b.op("mul", {{"x", "asr"}, {"y", b.constFloat(names("half"), "fp32", 0.5)}}, {"en", "fp32", {1, w, -1}});
    b.output("en");
    return b.write(folder, "KokoroAlignment");
}

fs::path writeV3Prosody(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    b.input("en", "fp16", {1, options.width, -1});
    b.input("style_s", "fp16", {1, 128});
    const std::string en = v3Cast(b, names, "en", "fp32", {1, options.width, -1});
    const std::string first = v3FirstChannel(b, names, en);
    b.op("reshape", {{"x", first}, {"shape", b.constInts(names("shape"), {1, -1})}},
         {"per_frame", "fp32", {1, -1}});
    b.op("tile", {{"x", "per_frame"}, {"reps", b.constInts(names("reps"), {1, options.f0Short ? 1 : 2})}},
         {"per_half_frame", "fp32", {1, -1}});
    b.op("mul", {{"x", "per_half_frame"}, {"y", b.constFloat(names("zero"), "fp32", 0.0)}},
         {"zeros", "fp32", {1, -1}});
    b.op("add", {{"x", "zeros"}, {"y", b.constFloat(names("f0"), "fp32", options.f0)}},
         {"F0", "fp32", {1, -1}});
    b.output("F0");
    if (options.audioFollowsStyle) {
        const std::string style = v3Cast(b, names, "style_s", "fp32", {1, 128});
        b.op("slice_by_index",
             {{"x", style},
              {"begin", b.constInts(names("begin"), {0, 0})},
              {"end", b.constInts(names("end"), {1, 1})}},
             {"style_first", "fp32", {1, 1}});
        b.op("add", {{"x", "zeros"}, {"y", "style_first"}}, {"N", "fp32", {1, -1}});
    } else {
        b.op("add", {{"x", "zeros"}, {"y", b.constFloat(names("n"), "fp32", 0.5)}}, {"N", "fp32", {1, -1}});
    }
    b.output("N");
    return b.write(folder, "KokoroProsody_v2");
}

fs::path writeV3Decoder(const fs::path &folder, int64_t t, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    V3Names names;
    const int w = options.width;
    b.input("asr", "fp16", {1, w, t});
    b.input("F0_curve", "fp16", {1, 2 * t});
    b.input("N_pred", "fp16", {1, 2 * t});
    b.input("style_timbre", "fp16", {1, 128});
    b.input("mask", "fp16", {1, 1, t});
    const std::string f0 = v3Cast(b, names, "F0_curve", "fp32", {1, 2 * t});
    b.op("reshape", {{"x", f0}, {"shape", b.constInts(names("shape"), {1, 1, 2 * t})}},
         {"row", "fp32", {1, 1, 2 * t}});
    b.op("tile", {{"x", "row"}, {"reps", b.constInts(names("reps"), {1, w, 1})}},
         {"wide", "fp32", {1, w, 2 * t}});
    const std::string hidden = v3HiddenChannels(b, names, "wide", w, options.hiddenLayers);
    if (options.decoderFp32Features) {
        v3Identity(b, hidden, "features", "fp32", {1, w, 2 * t});
    } else {
        b.op("cast", {{"x", hidden}, {"dtype", b.constString(names("dtype"), "fp16")}},
             {"features", "fp16", {1, w, 2 * t}});
        b.output("features");
    }
    return b.write(folder, "KokoroDecoderPre_" + std::to_string(t));
}

fs::path writeV3SourceGenerator(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    V3Names names;
    const int w = options.width;
    if (options.generatorInputs == GeneratorInputs::withRefS) {
        b.input("x_pre", "fp16", {1, w, -1});
        b.input("har", "fp32", {1, 22, -1});
        b.input("ref_s", "fp32", {1, 256});
        b.input("mask", "fp32", {1, 1, -1});
        b.input("mask_x10", "fp32", {1, 1, -1});
        b.input("mask_x60", "fp32", {1, 1, -1});
    } else {
        b.input("features", "fp16", {1, w, -1});
        b.input("har", "fp32", {1, 22, -1});
        b.input("style_timbre", "fp16", {1, 128});
    }
    const int64_t x10 = 20 * options.weightFrames;
    const int64_t x60 = 120 * options.weightFrames + 1;
    if (options.generatorWeights == GeneratorWeights::channelFirst) {
        b.input("weights_x10", "fp16", {1, 1, x10});
        b.input("weights_x60", "fp16", {1, 1, x60});
    } else if (options.generatorWeights == GeneratorWeights::channelLast) {
        b.input("weights_x10", "fp16", {1, x10, 1});
        b.input("weights_x60", "fp16", {1, x60, 1});
    }
    // Work of realistic width on the features, joined to the output with weight zero.
    std::string source = "har";
    if (options.hiddenLayers > 0) {
        const std::string features =
            options.generatorInputs == GeneratorInputs::withRefS ? "x_pre" : "features";
        const std::string wide = v3Cast(b, names, features, "fp32", {1, w, -1});
        const std::string mixed = v3HiddenChannels(b, names, wide, w, options.hiddenLayers);
        b.op("reduce_sum",
             {{"x", mixed},
              {"axes", b.constInts(names("axes"), {0, 1, 2})},
              {"keep_dims", b.constBool(names("keep"), true)}},
             {"mixed_total", "fp32", {1, 1, 1}});
        b.op("mul", {{"x", "mixed_total"}, {"y", b.constFloat(names("zero"), "fp32", 0.0)}},
             {"nothing", "fp32", {1, 1, 1}});
        b.op("add", {{"x", "har"}, {"y", "nothing"}}, {"har_used", "fp32", {1, 22, -1}});
        source = "har_used";
    }
    // 5 x 120 F spectrum values: exactly the audio of F frames.
    b.op("slice_by_index",
         {{"x", source},
          {"begin", b.constInts(names("begin"), {0, 0, 1})},
          {"end", b.constInts(names("end"), {1, 5, 0})},
          {"end_mask", b.constBools(names("end_mask"), {true, false, true})}},
         {options.generatorOutput == GeneratorOutput::xPre ? "x_pre_out" : "rows", "fp32", {1, 5, -1}});
    if (options.generatorOutput == GeneratorOutput::xPre) {
        // An input may not share its name with an output, so the ref_s set renames it.
        const std::string name = options.generatorInputs == GeneratorInputs::withRefS ? "x_pre_out" : "x_pre";
        if (name == "x_pre")
            v3Identity(b, "x_pre_out", "x_pre", "fp32", {1, 5, -1});
        else
            b.output(name);
    } else {
        const std::string name = options.generatorOutput == GeneratorOutput::audio ? "audio" : "waveform";
        b.op("reshape", {{"x", "rows"}, {"shape", b.constInts(names("shape"), {1, -1})}},
             {name, "fp32", {1, -1}});
        b.output(name);
    }
    return b.write(folder, "KokoroSourceGenerator");
}

fs::path writeV3Noise(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    b.input("F0_curve", "fp32", {1, -1});
    b.input("style_timbre", "fp32", {1, 128});
    b.op("reshape", {{"x", "F0_curve"}, {"shape", b.constInts(names("shape"), {1, 1, -1})}},
         {"x_source_0", "fp32", {1, 1, -1}});
    b.output("x_source_0");
    b.op("mul", {{"x", "x_source_0"}, {"y", b.constFloat(names("half"), "fp32", 0.5)}},
         {"x_source_1", "fp32", {1, 1, -1}});
    b.output("x_source_1");
    return b.write(folder, "KokoroNoise_v2");
}

fs::path writeV3Vocoder(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    b.input("asr", "fp16", {1, options.width, -1});
    b.input("F0_curve", "fp16", {1, -1});
    b.input("N_pred", "fp16", {1, -1});
    b.input("style_timbre", "fp16", {1, 128});
    b.input("x_source_0", "fp16", {1, 1, -1});
    b.input("x_source_1", "fp16", {1, 1, -1});
    const std::string asr = v3Cast(b, names, "asr", "fp32", {1, options.width, -1});
    const std::string first = v3FirstChannel(b, names, asr);
    b.op("tile", {{"x", first}, {"reps", b.constInts(names("reps"), {1, 600, 1})}},
         {"spread", "fp32", {1, 600, -1}});
    b.op("mul", {{"x", "spread"}, {"y", b.constFloat(names("scale"), "fp32", 0.001)}},
         {"scaled", "fp32", {1, 600, -1}});
    std::string passed = "scaled";
    if (options.audioFollowsStyle) {
        const std::string n = v3Cast(b, names, "N_pred", "fp32", {1, -1});
        b.op("slice_by_index",
             {{"x", n},
              {"begin", b.constInts(names("begin"), {0, 0})},
              {"end", b.constInts(names("end"), {1, 1})}},
             {"n_first", "fp32", {1, 1}});
        b.op("reshape", {{"x", "n_first"}, {"shape", b.constInts(names("shape"), {1, 1, 1})}},
             {"n_cell", "fp32", {1, 1, 1}});
        b.op("add", {{"x", "scaled"}, {"y", "n_cell"}}, {"styled", "fp32", {1, 600, -1}});
        passed = "styled";
    }
    b.op("cast", {{"x", passed}, {"dtype", b.constString(names("dtype"), "fp16")}},
         {"x_pre", "fp16", {1, 600, -1}});
    b.output("x_pre");
    return b.write(folder, "KokoroVocoder");
}

fs::path writeV3Tail(const fs::path &folder, const StageOptions &options) {
    ModelFolderBuilder b("ios17");
    v3MarkFlexible(b, options);
    V3Names names;
    b.input("x_pre", "fp32", {1, -1, -1});
    const std::string flat = options.tailFault == TailFault::none ? "audio" : "flat";
    b.op("reshape", {{"x", "x_pre"}, {"shape", b.constInts(names("shape"), {1, -1})}},
         {flat, "fp32", {1, -1}});
    if (options.tailFault == TailFault::shortByOne) {
        b.op("slice_by_index",
             {{"x", flat},
              {"begin", b.constInts(names("begin"), {0, 1})},
              {"end", b.constInts(names("end"), {1, 0})},
              {"end_mask", b.constBools(names("end_mask"), {true, true})}},
             {"audio", "fp32", {1, -1}});
    } else if (options.tailFault == TailFault::notFinite) {
        b.op("sqrt", {{"x", b.constFloat(names("minus_one"), "fp32", -1.0)}},
             ModelFolderBuilder::Var{"nan", "fp32", {}});
        b.op("add", {{"x", flat}, {"y", "nan"}}, {"audio", "fp32", {1, -1}});
    }
    b.output("audio");
    return b.write(folder, "KokoroTail_v2");
}

} // namespace

NativeSourceValues nativeSourceValues() {
    NativeSourceValues values;
    for (int h = 1; h <= 9; ++h)
        values.linearWeights.push_back((h % 2 == 0 ? -0.05 : 0.08) * h);
    for (int v = 0; v < 11; ++v)
        for (int i = 0; i < 20; ++i) {
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / 20);
            const double angle = 2 * std::numbers::pi * v * i / 20;
            values.realBasis.push_back(window * std::cos(angle));
            values.imagBasis.push_back(v == 0 || v == 10 ? 0.7 : -window * std::sin(angle));
        }
    return values;
}

std::string nativeSourceJson(const NativeSourceValues &values) {
    nlohmann::json json;
    json["linear_weights"] = values.linearWeights;
    json["linear_bias"] = values.linearBias;
    json["real_basis"] = values.realBasis;
    json["imag_basis"] = values.imagBasis;
    json["comment"] = "ignored";
    return json.dump();
}

fs::path writeNativeSource(const fs::path &folder, const NativeSourceValues &values) {
    fs::create_directories(folder);
    const fs::path file = folder / "native-source.json";
    std::ofstream(file) << nativeSourceJson(values);
    return file;
}

std::vector<double> definedPhases(const std::vector<float> &f0, int harmonic) {
    std::vector<double> phases;
    double sum = 0;
    for (float value : f0) {
        const float step = value * static_cast<float>(harmonic) / 24000.0f;
        float total = 0;
        for (int i = 0; i < 300; ++i)
            total += step;
        sum += static_cast<double>(total / 300.0f);
        phases.push_back(static_cast<float>(sum) * 6.283185f * 300.0f);
    }
    return phases;
}

std::vector<double> referenceWaveform(const NativeSourceValues &values, const std::vector<float> &f0,
                                      bool useDefinedPhases) {
    const std::size_t frames = f0.size();
    const std::size_t n = frames * 300;
    std::vector<double> acc(n, values.linearBias);
    for (int h = 1; h <= 9; ++h) {
        std::vector<double> phase(frames);
        if (useDefinedPhases) {
            phase = definedPhases(f0, h);
        } else {
            double sum = 0;
            for (std::size_t j = 0; j < frames; ++j) {
                sum += f0[j] * h / 24000.0;
                phase[j] = sum * 6.283185 * 300;
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            const double o = std::clamp((k + 0.5) / 300 - 0.5, 0.0, static_cast<double>(frames - 1));
            const auto i = static_cast<std::size_t>(o);
            const std::size_t i1 = std::min(frames - 1, i + 1);
            const double t = o - static_cast<double>(i);
            const double voiced = f0[k / 300] > 10 ? 1 : 0;
            const double a = (voiced * 0.003 + (1 - voiced) * 0.033333335) * 0.01;
            acc[k] += values.linearWeights[static_cast<std::size_t>(h - 1)] *
                      (a + voiced * 0.1 * std::sin((1 - t) * phase[i] + t * phase[i1]));
        }
    }
    for (double &v : acc)
        v = std::tanh(v);
    return acc;
}

std::vector<double> referenceSpectrum(const NativeSourceValues &values, const std::vector<double> &wave) {
    const std::size_t m = wave.size();
    const std::size_t columns = m / 5 + 1;
    std::vector<double> padded(m + 20);
    for (std::size_t i = 0; i < padded.size(); ++i)
        padded[i] = i < 10 ? wave.front() : i >= m + 10 ? wave.back() : wave[i - 10];
    std::vector<double> basis(values.realBasis);
    basis.insert(basis.end(), values.imagBasis.begin(), values.imagBasis.end());
    std::vector<double> product(22 * columns, 0.0);
    for (std::size_t r = 0; r < 22; ++r)
        for (std::size_t c = 0; c < columns; ++c)
            for (std::size_t i = 0; i < 20; ++i)
                product[r * columns + c] += basis[r * 20 + i] * padded[5 * c + i];
    std::vector<double> out(22 * columns);
    for (std::size_t v = 0; v < 11; ++v)
        for (std::size_t c = 0; c < columns; ++c) {
            const double re = product[v * columns + c];
            const double im = v == 0 || v == 10 ? 0.0 : product[(11 + v) * columns + c];
            out[v * columns + c] = std::sqrt(re * re + im * im + 1e-14);
            out[(11 + v) * columns + c] = std::atan2(im, re);
        }
    return out;
}

fs::path writeStage(const fs::path &folder, const std::string &stem, const StageOptions &options) {
    fs::create_directories(folder);
    if (stem == "KokoroAlbert")
        return writeV3Albert(folder, stem, -1, 768, options);
    if (stem.starts_with("KokoroAlbert_"))
        return writeV3Albert(folder, stem, std::stoll(stem.substr(13)), options.bertWidth, options);
    if (stem.starts_with("KokoroDecoderPre_"))
        return writeV3Decoder(folder, std::stoll(stem.substr(17)), options);
    if (stem == "KokoroPostAlbert")
        return writeV3PostAlbert(folder, options);
    if (stem == "KokoroAlignment")
        return writeV3Alignment(folder, options);
    if (stem == "KokoroProsody_v2")
        return writeV3Prosody(folder, options);
    if (stem == "KokoroNoise_v2")
        return writeV3Noise(folder, options);
    if (stem == "KokoroVocoder")
        return writeV3Vocoder(folder, options);
    if (stem == "KokoroTail_v2")
        return writeV3Tail(folder, options);
    if (stem == "KokoroSourceGenerator")
        return writeV3SourceGenerator(folder, options);
    throw std::invalid_argument("no such V3 stage: " + stem);
}

Folders writeStageFolders(const fs::path &root, const StageOptions &options) {
    const Folders folders{root / "base", root / "fast", root / "decoder"};
    for (const char *stem : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                             "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"})
        writeStage(folders.base, stem, options);
    for (int64_t bucket : options.albertBuckets)
        writeStage(folders.fast, "KokoroAlbert_" + std::to_string(bucket), options);
    writeStage(folders.fast, "KokoroSourceGenerator", options);
    for (int64_t bucket : options.decoderBuckets)
        writeStage(folders.decoder, "KokoroDecoderPre_" + std::to_string(bucket), options);
    writeNativeSource(folders.fast, nativeSourceValues());
    return folders;
}

fs::path writeTinyPackage(const fs::path &folder, const std::string &stem) {
    coremltest::PackageBuilder p("CoreML7", 8);
    p.input("x", coremltest::milformat::FLOAT32, {1, 4});
    p.constant("two", coremltest::milformat::FLOAT32, {}, {2.0});
    p.op("mul", {{"x", "x"}, {"y", "two"}}, {"y", coremltest::milformat::FLOAT32, {1, 4}});
    p.output("y");
    fs::create_directories(folder);
    return p.write(folder, stem);
}

} // namespace testsupport::kokorov3
