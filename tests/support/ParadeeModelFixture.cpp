#include "tests/support/ParadeeModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/VocoderLoad.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace test_support::paradee {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

fs::path writeTextModel(const fs::path &folder, const TextOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("input_ids", "int32", {1, -1});
    std::vector<double> table(static_cast<std::size_t>(options.vocabularySize), options.defaultDuration);
    for (std::size_t i = 0; i < options.durations.size() && i < table.size(); ++i)
        table[i] = options.durations[i];
    b.op("gather", {{"x", b.constant("duration_table", "fp32", {options.vocabularySize}, table)},
                    {"indices", "input_ids"}, {"axis", b.constInt("axis", 0)}},
         {"duration", "fp32", {1, -1}});
    b.op("cast", {{"x", "input_ids"}, {"dtype", b.constString("to_float", "fp32")}}, {"ids", "fp32", {1, -1}});
    b.op("expand_dims", {{"x", "ids"}, {"axes", b.constInts("channel_axis", {1})}}, {"ids3", "fp32", {1, 1, -1}});
    std::vector<double> prosodyRows(224);
    for (std::size_t c = 0; c < prosodyRows.size(); ++c)
        prosodyRows[c] = 1000.0 * static_cast<double>(c);
    std::vector<double> textRows(512);
    for (std::size_t c = 0; c < textRows.size(); ++c)
        textRows[c] = -static_cast<double>(c);
    const std::string prosodyName = options.prosodyLayout == TextOptions::Layout::channelsByTime ? "d" : "d_rows";
    b.op("add", {{"x", "ids3"}, {"y", b.constant("prosody_rows", "fp32", {1, 224, 1}, prosodyRows)}},
         {prosodyName, "fp32", {1, 224, -1}});
    if (options.prosodyLayout == TextOptions::Layout::transposed)
        b.op("transpose", {{"x", prosodyName}, {"perm", b.constInts("perm", {0, 2, 1})}}, {"d", "fp32", {1, -1, 224}});
    if (options.prosodyLayout == TextOptions::Layout::rank2)
        b.op("reshape", {{"x", prosodyName}, {"shape", b.constInts("rank2", {224, -1})}}, {"d", "fp32", {224, -1}});
    b.op("add", {{"x", "ids3"}, {"y", b.constant("text_rows", "fp32", {1, 512, 1}, textRows)}},
         {"asr_tok", "fp32", {1, 512, -1}});
    b.output("duration");
    b.output("d");
    b.output("asr_tok");
    return b.write(folder, "ParadeeText");
}

fs::path writeAcousticModel(const fs::path &folder, const AcousticOptions &options) {
    ModelFolderBuilder b("ios17");
    b.input("en", "fp32", {1, 224, -1});
    b.input("asr", "fp32", {1, 512, -1});
    b.input("noise", "fp32", {1, 1, -1});
    std::string noise = "noise";
    if (options.hiddenWidth > 0) {
        const int64_t w = options.hiddenWidth;
        b.op("concat", {{"values", "(en, asr)"}, {"axis", b.constInt("concat_axis", 1)}, {"interleave", b.constBool("interleave", false)}},
             {"features", "fp32", {1, 736, -1}});
        std::vector<double> inWeights(static_cast<std::size_t>(w * 736 * 3));
        for (std::size_t i = 0; i < inWeights.size(); ++i)
            inWeights[i] = static_cast<double>((i * 104729) % 97) / 50000.0;
        std::vector<double> square(static_cast<std::size_t>(w * w * 3));
        for (std::size_t i = 0; i < square.size(); ++i)
            square[i] = static_cast<double>((i * 7919) % 89) / 5000.0;
        std::string x = "features";
        for (int layer = 0; layer < 4; ++layer) {
            const std::string name = "conv" + std::to_string(layer);
            const auto &weights = layer == 0 ? inWeights : square;
            const int64_t in = layer == 0 ? 736 : w;
            b.op("conv", {{"x", x}, {"weight", b.constant(name + "_w", "fp32", {w, in, 3}, weights)},
                          {"pad_type", b.constString(name + "_pad", "same")},
                          {"strides", b.constInts(name + "_strides", {1})},
                          {"dilations", b.constInts(name + "_dil", {1})}, {"groups", b.constInt(name + "_groups", 1)}},
                 {name, "fp32", {1, w, -1}});
            x = name;
        }
        b.op("reduce_sum", {{"x", x}, {"axes", b.constInts("hidden_axes", {1, 2})},
                            {"keep_dims", b.constBool("hidden_keep", true)}},
             {"hidden_sum", "fp32", {1, 1, 1}});
        b.op("mul", {{"x", "hidden_sum"}, {"y", b.constFloat("zero", "fp32", 0.0)}}, {"nothing", "fp32", {1, 1, 1}});
        b.op("add", {{"x", "noise"}, {"y", "nothing"}}, {"noise_plus", "fp32", {1, 1, -1}});
        noise = "noise_plus";
    }
    if (options.sampleWidth > 0)
        noise = addVocoderLoad(b, noise, -1, options.sampleWidth);
    if (options.wrongLength)
        b.op("reshape", {{"x", noise}, {"shape", b.constInts("audio_shape", {-1, 1})}}, {"audio", "fp32", {-1, 1}});
    else
        b.op("reshape", {{"x", noise}, {"shape", b.constInts("audio_shape", {1, -1})}}, {"audio", "fp32", {1, -1}});
    b.output("audio");
    return b.write(folder, "ParadeeAcoustic");
}

fs::path writeVocabulary(const fs::path &folder, const std::map<std::string, int> &symbols) {
    fs::create_directories(folder);
    const fs::path file = folder / "vocab.json";
    std::ofstream(file) << nlohmann::json(symbols).dump();
    return file;
}

} // namespace test_support::paradee
