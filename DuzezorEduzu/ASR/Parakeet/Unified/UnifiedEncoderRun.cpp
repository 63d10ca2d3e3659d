#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedFeatureProviders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace DuzezorEduzu {

UnifiedEncoded runUnifiedEncoder(const platform::coreml::MLModel &encoder, UnifiedMelExtractor &melExtractor,
                                 std::span<const float> window, std::int64_t validCount) {
    auto [mel, length] = melExtractor.features(window, validCount);
    const auto output = encoder.prediction(UnifiedEncoderFeatureProvider(std::move(mel), std::move(length)));
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("Unified encoder failed to produce output: " + refusal.text);
        throw ASRError::processingFailed("Unified encoder output " + refusal.text);
    });
    // Every value of the length is judged below, NaN and infinities included; an empty one is named.
    const auto lengthArray = outputs.array("encoder_length", 0, OutputValues::any);
    // [1, D, T] (D is checked against the joint decision by the decoder); a window always holds
    // frames, so an empty one is no answer (it would decode nothing and call that a success).
    const std::array<std::int64_t, 3> encoderShape{1, -1, -1};
    UnifiedEncoded result{outputs.shaped("encoder", encoderShape), 0};
    if (result.encoder->shape()[2] < 1)
        throw ASRError::processingFailed("Unified encoder output `encoder` holds no frames");
    const auto &lengths = *lengthArray;
    if (lengths.count() < 1)
        throw ASRError::processingFailed("Unified encoder_length is empty");
    const double reported = lengths.value(0);
    const std::int64_t frames = result.encoder->shape()[0] < 1 ? 0 : result.encoder->shape()[2];
    // A length that is no whole count of the frames the output holds is no answer: +inf would decode
    // nothing and call it a success, 1e30 every frame, 3.5 three of them.
    if (!(reported >= 0) || reported > static_cast<double>(frames) || reported != std::floor(reported)) {
        char value[32];
        std::snprintf(value, sizeof value, "%g", reported);
        const std::string detail = reported < 0 ? std::to_string(reported) + ": no frame count"
                                                : std::string(value) + ": no whole frame count within the " +
                                                      std::to_string(frames) + " frames of `encoder`";
        throw ASRError::processingFailed("Unified encoder output `encoder_length` holds " + detail);
    }
    result.validFrames = static_cast<std::int64_t>(reported);
    return result;
}

} // namespace DuzezorEduzu
