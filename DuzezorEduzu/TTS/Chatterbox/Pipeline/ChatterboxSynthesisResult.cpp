#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.h"

#include <cstdint>
#include <cstdio>

namespace DuzezorEduzu {

namespace {

std::string chatterboxFormatted(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string chatterboxWholeMilliseconds(double seconds) {
    return std::to_string(static_cast<int64_t>(seconds * 1000.0));
}

} // namespace

std::string chatterboxSynthesisLine(const ChatterboxSynthesisResult &result) {
    const int steps = result.generatedTokens < 1 ? 1 : result.generatedTokens;
    return "Synthesized " +
           chatterboxFormatted("%.2f", static_cast<double>(result.samples.size()) / 24000.0) + "s (" +
           std::to_string(result.speechTokenCount) + " tokens): prefill " +
           chatterboxWholeMilliseconds(result.prefillSeconds) + "ms, " + "decode " +
           chatterboxFormatted("%.1f", result.decodeSeconds * 1000.0 / steps) + "ms/token, " + "flow " +
           chatterboxWholeMilliseconds(result.flowSeconds) + "ms, " + "vocoder " +
           chatterboxWholeMilliseconds(result.vocoderSeconds) + "ms";
}

} // namespace DuzezorEduzu
