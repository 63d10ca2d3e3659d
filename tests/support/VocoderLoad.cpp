#include "tests/support/VocoderLoad.h"

#include <vector>

namespace test_support {

std::string addVocoderLoad(testsupport::ModelFolderBuilder &b, const std::string &samples, int64_t length,
                           int width) {
    const int64_t w = width;
    const auto weights = [](int64_t count, int salt) {
        std::vector<double> values(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<double>((i * 7919 + static_cast<std::size_t>(salt)) % 89) / 2000.0 - 0.02;
        return values;
    };
    const struct {
        const char *name;
        int64_t in;
        int64_t out;
    } layers[] = {{"vocoder_in", 1, w}, {"vocoder_mid", w, w}, {"vocoder_out", w, 1}};
    std::string x = samples;
    int salt = 0;
    for (const auto &layer : layers) {
        const std::string name = layer.name;
        b.op("conv", {{"x", x}, {"weight", b.constant(name + "_w", "fp32", {layer.out, layer.in, 7},
                                                        weights(layer.out * layer.in * 7, ++salt))},
                      {"pad_type", b.constString(name + "_pad", "same")},
                      {"strides", b.constInts(name + "_strides", {1})},
                      {"dilations", b.constInts(name + "_dil", {1})}, {"groups", b.constInt(name + "_groups", 1)}},
             {name, "fp32", {1, layer.out, length}});
        x = name;
    }
    b.op("reduce_sum", {{"x", x}, {"axes", b.constInts("vocoder_axes", {1, 2})},
                        {"keep_dims", b.constBool("vocoder_keep", true)}},
         {"vocoder_sum", "fp32", {1, 1, 1}});
    b.op("mul", {{"x", "vocoder_sum"}, {"y", b.constFloat("vocoder_zero", "fp32", 0.0)}},
         {"vocoder_nothing", "fp32", {1, 1, 1}});
    b.op("add", {{"x", samples}, {"y", "vocoder_nothing"}}, {"vocoder_result", "fp32", {1, 1, length}});
    return "vocoder_result";
}

} // namespace test_support
