#include "tests/support/InflectModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/VocoderLoad.h"

namespace test_support::inflect {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

std::vector<double> inflectFixtureValues(const std::vector<float> &values, std::size_t count) {
    std::vector<double> out(count, 0.0);
    for (std::size_t i = 0; i < count && i < values.size(); ++i)
        out[i] = values[i];
    return out;
}

} // namespace

fs::path writeEncoder(const fs::path &folder, const EncoderOptions &options) {
    ModelFolderBuilder b("ios17");
    const int64_t c = options.channels;
    const int64_t positions = options.priorPositions;
    b.input("tokens", "int32", {1, 512});
    b.input("x_mask", "fp32", {1, 1, 512});
    std::string mask = "x_mask";
    if (positions != 512) {
        b.op("slice_by_size",
             {{"x", "x_mask"}, {"begin", b.constInts("prior_begin", {0, 0, 0})},
              {"size", b.constInts("prior_size", {1, 1, positions})}},
             {"prior_mask", "fp32", {1, 1, positions}});
        mask = "prior_mask";
    }
    const auto channelValues = [&](const std::string &name, const std::vector<float> &values) {
        return b.constant(name, "fp32", {1, c, 1}, inflectFixtureValues(values, static_cast<std::size_t>(c)));
    };
    std::string meanInput = mask;
    if (options.hiddenWidth > 0) {
        // A layer of realistic width whose result is multiplied by zero, so the values stay scripted.
        const int64_t w = options.hiddenWidth;
        b.op("reshape", {{"x", "x_mask"}, {"shape", b.constInts("flat_shape", {512, 1})}},
             {"flat_mask", "fp32", {512, 1}});
        b.op("tile", {{"x", "flat_mask"}, {"reps", b.constInts("wide_reps", {1, w})}}, {"wide", "fp32", {512, w}});
        std::vector<double> weights(static_cast<std::size_t>(w * w));
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<double>((i * 7919) % 101) / 1000.0;
        std::string x = "wide";
        for (int layer = 0; layer < 4; ++layer) {
            const std::string name = "hidden" + std::to_string(layer);
            b.op("linear", {{"x", x}, {"weight", b.constant(name + "_w", "fp32", {w, w}, weights)}},
                 {name, "fp32", {512, w}});
            x = name;
        }
        b.op("reduce_sum", {{"x", x}, {"axes", b.constInts("hidden_axes", {0, 1})},
                            {"keep_dims", b.constBool("hidden_keep", true)}},
             {"hidden_sum", "fp32", {1, 1}});
        b.op("mul", {{"x", "hidden_sum"}, {"y", b.constFloat("zero", "fp32", 0.0)}}, {"nothing", "fp32", {1, 1}});
        b.op("add", {{"x", mask}, {"y", "nothing"}}, {"mask_plus", "fp32", {1, 1, positions}});
        meanInput = "mask_plus";
    }
    b.op("mul", {{"x", meanInput}, {"y", channelValues("mean", options.mean)}}, {"m_p", "fp32", {1, c, positions}});
    b.op("mul", {{"x", mask}, {"y", channelValues("log_std", options.logStd)}},
         {"logs_p", "fp32", {1, c, positions}});
    b.op("reshape", {{"x", "x_mask"}, {"shape", b.constInts("row_shape", {1, 512})}}, {"mask_row", "fp32", {1, 512}});
    b.op("mul", {{"x", "mask_row"}, {"y", b.constant("durations", "fp32", {1, 512}, inflectFixtureValues(options.logw, 512))}},
         {"logw", "fp32", {1, 512}});
    b.output("m_p");
    b.output("logs_p");
    b.output("logw");
    return b.write(folder, "encoder");
}

fs::path writeDecoder(const fs::path &folder, int bucket, const DecoderOptions &options) {
    ModelFolderBuilder b("ios17");
    const int64_t c = options.channels;
    const int64_t samples = static_cast<int64_t>(bucket) * 256;
    b.input("z_p", "fp32", {1, c, bucket});
    b.input("y_mask", "fp32", {1, 1, bucket});
    std::string latentTerm;
    if (options.hiddenWidth > 0) {
        // Convolutions of realistic width over the latent; their result is multiplied by zero.
        const int64_t w = options.hiddenWidth;
        std::vector<double> weights(static_cast<std::size_t>(w * c * 3));
        for (std::size_t i = 0; i < weights.size(); ++i)
            weights[i] = static_cast<double>((i * 104729) % 97) / 5000.0;
        b.op("conv", {{"x", "z_p"}, {"weight", b.constant("conv_in_w", "fp32", {w, c, 3}, weights)},
                      {"pad_type", b.constString("pad_type", "same")},
                      {"strides", b.constInts("conv_strides", {1})}, {"dilations", b.constInts("conv_dil", {1})},
                      {"groups", b.constInt("conv_groups", 1)}},
             {"conv_in", "fp32", {1, w, bucket}});
        std::vector<double> square(static_cast<std::size_t>(w * w * 3));
        for (std::size_t i = 0; i < square.size(); ++i)
            square[i] = static_cast<double>((i * 7919) % 89) / 5000.0;
        std::string x = "conv_in";
        for (int layer = 0; layer < 3; ++layer) {
            const std::string name = "conv" + std::to_string(layer);
            b.op("conv", {{"x", x}, {"weight", b.constant(name + "_w", "fp32", {w, w, 3}, square)},
                          {"pad_type", b.constString(name + "_pad", "same")},
                          {"strides", b.constInts(name + "_strides", {1})},
                          {"dilations", b.constInts(name + "_dil", {1})}, {"groups", b.constInt(name + "_groups", 1)}},
                 {name, "fp32", {1, w, bucket}});
            x = name;
        }
        b.op("reduce_sum", {{"x", x}, {"axes", b.constInts("latent_axes", {1, 2})},
                            {"keep_dims", b.constBool("latent_keep", false)}},
             {"latent_sum", "fp32", {1}});
        b.op("mul", {{"x", "latent_sum"}, {"y", b.constFloat("zero", "fp32", 0.0)}}, {"latent_term", "fp32", {1}});
        latentTerm = "latent_term";
    }
    b.op("range_1d", {{"start", b.constInt("start", 0)}, {"end", b.constInt("end", samples)}, {"step", b.constInt("step", 1)}},
         {"positions", "int32", {samples}});
    b.op("cast", {{"x", "positions"}, {"dtype", b.constString("to_float", "fp32")}}, {"steps", "fp32", {samples}});
    b.op("mul", {{"x", "steps"}, {"y", b.constFloat("ramp_step", "fp32", options.rampStep)}}, {"scaled", "fp32", {samples}});
    b.op("add", {{"x", "scaled"}, {"y", b.constFloat("ramp_offset", "fp32", options.rampOffset)}},
         {"ramp", "fp32", {samples}});
    std::string x = "ramp";
    if (!latentTerm.empty()) {
        b.op("add", {{"x", x}, {"y", latentTerm}}, {"ramp_latent", "fp32", {samples}});
        x = "ramp_latent";
    }
    if (options.sampleWidth > 0) {
        b.op("reshape", {{"x", x}, {"shape", b.constInts("samples_shape", {1, 1, samples})}},
             {"samples3", "fp32", {1, 1, samples}});
        b.op("reshape", {{"x", addVocoderLoad(b, "samples3", samples, options.sampleWidth)},
                         {"shape", b.constInts("flat_samples", {samples})}},
             {"vocoded", "fp32", {samples}});
        x = "vocoded";
    }
    if (options.squareRoot) {
        b.op("sqrt", {{"x", x}}, {"rooted", "fp32", {samples}});
        x = "rooted";
    }
    b.op("reshape", {{"x", x}, {"shape", b.constInts("audio_shape", {1, samples})}}, {"row", "fp32", {1, samples}});
    x = "row";
    if (options.outputType == "fp16" || options.halfRounded) {
        b.op("cast", {{"x", x}, {"dtype", b.constString("to_half", "fp16")}}, {"half", "fp16", {1, samples}});
        x = "half";
    }
    if (options.halfRounded) {
        b.op("cast", {{"x", x}, {"dtype", b.constString("to_single", "fp32")}}, {"audio", "fp32", {1, samples}});
    } else {
        const std::string type = options.outputType == "fp16" ? "fp16" : "fp32";
        b.op("identity", {{"x", x}}, {"audio", type, {1, samples}});
    }
    b.output("audio");
    return b.write(folder, "synthesizer_f" + std::to_string(bucket));
}

void writeAll(const fs::path &folder, const EncoderOptions &encoder, const DecoderOptions &decoder) {
    writeEncoder(folder, encoder);
    for (int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048})
        writeDecoder(folder, bucket, decoder);
}

} // namespace test_support::inflect
