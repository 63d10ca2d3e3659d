#pragma once
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What one synthesis of either Chatterbox road returns: the samples, the tokens given to the flow
// stage, the stage wall times and the number of tokens sampled (the end token included).
struct ChatterboxSynthesisResult {
    std::vector<float> samples; // 24 000 per second
    int speechTokenCount = 0;
    double prefillSeconds = 0;
    double decodeSeconds = 0;
    int generatedTokens = 0;
    double flowSeconds = 0;
    double vocoderSeconds = 0;
};

// The managers' timing line: "Synthesized 1.23s (40 tokens): prefill 12ms, decode 3.4ms/token, flow
// 56ms, vocoder 78ms". The decode time is per sampled token, a count below 1 taken as 1.
std::string chatterboxSynthesisLine(const ChatterboxSynthesisResult &result);

} // namespace DuzezorEduzu
