#include "tests/support/LuxTtsModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <fstream>

namespace test_support {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

fs::path writeLuxTtsTextEncoder(const fs::path &parent, int width) {
    ModelFolderBuilder b("ios17");
    b.input("tokens", "int32", {1, 256});
    b.input("padding_mask", "fp32", {1, 256});
    b.op("cast", {{"x", "tokens"}, {"dtype", b.constString("ids_fp32", "fp32")}}, {"ids", "fp32", {1, 256}});
    b.op("add", {{"x", "ids"}, {"y", "padding_mask"}}, {"marked", "fp32", {1, 256}});
    b.op("expand_dims", {{"x", "marked"}, {"axes", b.constInts("value_axis", {-1})}},
         {"column", "fp32", {1, 256, 1}});
    b.op("tile", {{"x", "column"}, {"reps", b.constInts("value_reps", {1, 1, width})}},
         {"token_embeds", "fp32", {1, 256, width}});
    b.output("token_embeds");
    return b.write(parent, "TextEncoder");
}

fs::path writeLuxTtsFmDecoder(const fs::path &parent, float velocity) {
    ModelFolderBuilder b("ios17");
    b.input("x", "fp32", {1, 1024, 100});
    b.input("t", "fp32", {1});
    b.input("text_condition", "fp32", {1, 1024, 100});
    b.input("speech_condition", "fp32", {1, 1024, 100});
    b.input("guidance_scale", "fp32", {1});
    b.input("padding_mask", "fp32", {1, 1024});
    b.op("mul", {{"x", "x"}, {"y", b.constFloat("nothing", "fp32", 0.0)}}, {"zeros", "fp32", {1, 1024, 100}});
    b.op("add", {{"x", "zeros"}, {"y", b.constFloat("velocity", "fp32", velocity)}}, {"v", "fp32", {1, 1024, 100}});
    b.output("v");
    return b.write(parent, "FmDecoder");
}

fs::path writeLuxTtsVocoder(const fs::path &parent, int bucket, float scale) {
    ModelFolderBuilder b("ios17");
    b.input("mel", "fp32", {1, 100, bucket});
    b.op("reduce_mean",
         {{"x", "mel"}, {"axes", b.constInts("channel_axes", {1})}, {"keep_dims", b.constBool("channel_keep", true)}},
         {"frame_mean", "fp32", {1, 1, bucket}});
    b.op("mul", {{"x", "frame_mean"}, {"y", b.constFloat("scale", "fp32", scale)}}, {"scaled", "fp32", {1, 1, bucket}});
    b.op("tile", {{"x", "scaled"}, {"reps", b.constInts("frame_reps", {1, 512, 1})}},
         {"spread", "fp32", {1, 512, bucket}});
    b.op("transpose", {{"x", "spread"}, {"perm", b.constInts("frame_major", {0, 2, 1})}},
         {"frames", "fp32", {1, bucket, 512}});
    b.op("reshape", {{"x", "frames"}, {"shape", b.constInts("audio_shape", {1, bucket * 512})}},
         {"audio", "fp32", {1, bucket * 512}});
    b.output("audio");
    return b.write(parent, "Vocoder" + std::to_string(bucket));
}

void writeLuxTtsTokens(const fs::path &file, const std::vector<std::string> &tokens) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        out << tokens[i] << '\t' << i << '\n';
}

void writeLuxTtsRepo(const fs::path &modelFolder, const std::string &variant, const LuxTtsFixtureOptions &options) {
    fs::create_directories(modelFolder / variant);
    fs::create_directories(modelFolder / "vocoder");
    writeLuxTtsTextEncoder(modelFolder / variant);
    writeLuxTtsFmDecoder(modelFolder / variant, options.velocity);
    writeLuxTtsVocoder(modelFolder / "vocoder", 282, options.vocoderScale);
    writeLuxTtsVocoder(modelFolder / "vocoder", 555, options.vocoderScale);
    writeLuxTtsTokens(modelFolder / "tokens.txt", options.tokens);
    std::ofstream(modelFolder / "config.json") << "{}";
}

} // namespace test_support
