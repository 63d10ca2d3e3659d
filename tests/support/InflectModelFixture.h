#pragma once
// Scripted Inflect models under their real file and feature names:
//   encoder            "tokens" int32 [1, 512], "x_mask" [1, 1, 512] ->
//                      "m_p"    [1, C, 512] = x_mask × mean[c]
//                      "logs_p" [1, C, 512] = x_mask × logStd[c]
//                      "logw"   [1, 512]    = x_mask × logw[j] (zero past the listed values)
//   synthesizer_f<B>   "z_p" [1, C, B], "y_mask" [1, 1, B] -> "audio" [1, B × 256] = k × rampStep + rampOffset
//                      at sample k, passed through sqrt when asked (so negative values become NaN)
#include <filesystem>
#include <string>
#include <vector>

namespace test_support::inflect {

struct EncoderOptions {
    int channels = 128;
    std::vector<float> mean;   // per channel; empty = all 0
    std::vector<float> logStd; // per channel; empty = all 0
    std::vector<float> logw;   // per token position
    int priorPositions = 512;  // fewer makes "m_p" too short
    // Realistic width for timing: one width x width linear layer over the prior (0 = none).
    int hiddenWidth = 0;
};

struct DecoderOptions {
    int channels = 128;
    float rampStep = 1.0f / 65536.0f;
    float rampOffset = 0.0f;
    bool squareRoot = false;
    std::string outputType = "fp32"; // "fp16": the samples are delivered in half precision
    // fp32 output holding the half-rounded values (to compare with an fp16 decoder)
    bool halfRounded = false;
    // Realistic width for timing: convolutions of this many channels over z_p (0 = none).
    int hiddenWidth = 0;
    // Convolutions of this many channels over the samples (0 = none).
    int sampleWidth = 0;
};

std::filesystem::path writeEncoder(const std::filesystem::path &folder, const EncoderOptions &options);
std::filesystem::path writeDecoder(const std::filesystem::path &folder, int bucket, const DecoderOptions &options);
// The encoder and the eight bucket decoders.
void writeAll(const std::filesystem::path &folder, const EncoderOptions &encoder, const DecoderOptions &decoder);

} // namespace test_support::inflect
