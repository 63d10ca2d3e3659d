#pragma once
// A token-coded Paraformer folder: a token is two frames of weight 0.5 whose code channel is set; the
// decoder turns code c into id c + 2 of the vocabulary below.

#include "tests/support/FrameCodedModels.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace paraformertest {

namespace fc = testsupport::framecoded;

inline const std::vector<std::string> &vocabulary() {
    static const std::vector<std::string> tokens = {"<blank>",           "<s>",   "</s>", "你", "好",
                                                    "\xE2\x96\x81hello", "wor@@", "ld"};
    return tokens;
}

inline std::map<int, int> codes(int shift = 0) {
    std::map<int, int> mapping;
    for (int code = 1; code <= 5; ++code)
        mapping[code] = (code + shift - 1) % 5 + 3;
    return mapping;
}

inline std::vector<float> frame(float alpha, int code = 0) {
    std::vector<float> values(fc::kFeatureWidth, 0.0f);
    values[0] = alpha;
    if (code > 0)
        values[static_cast<std::size_t>(code)] = 1.0f;
    return values;
}

// Two frames of weight 0.5 per code.
inline std::vector<float> audioFor(const std::vector<int> &tokenCodes) {
    std::vector<std::vector<float>> frames;
    for (const int code : tokenCodes) {
        frames.push_back(frame(0.5f, code));
        frames.push_back(frame(0.5f, code));
    }
    return fc::audioFromFrames(frames);
}

struct SetOptions {
    bool half = false;
    bool int8 = false;
    int shift = 0; // decoder maps code c to the id of code c + shift
    fc::PreprocessorOptions preprocessor{"ParaformerPreprocessor"};
    fc::ParaformerEncoderOptions encoder{};
    fc::ParaformerAlphasOptions alphas{};
    fc::ParaformerDecoderOptions decoder{};
    bool withVocabulary = true;
};

inline void writeSet(const std::filesystem::path &folder, SetOptions options = {}) {
    options.preprocessor.halfOutput = options.preprocessor.halfOutput || options.half;
    options.encoder.halfOutput = options.encoder.halfOutput || options.half;
    options.alphas.halfOutput = options.alphas.halfOutput || options.half;
    options.decoder.halfOutput = options.decoder.halfOutput || options.half;
    if (options.int8) {
        options.encoder.name = "ParaformerEncoder_int8";
        options.decoder.name = "ParaformerDecoder_int8";
    }
    if (options.decoder.channelToId.empty())
        options.decoder.channelToId = codes(options.shift);
    fc::writePreprocessor(folder, options.preprocessor);
    fc::writeParaformerEncoder(folder, options.encoder);
    fc::writeParaformerAlphas(folder, options.alphas);
    fc::writeParaformerDecoder(folder, options.decoder);
    if (options.withVocabulary)
        fc::writeVocabulary(folder, vocabulary());
}

} // namespace paraformertest
