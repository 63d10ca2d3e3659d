#include "DuzezorEduzu/Diarizer/Core/AudioValidation.h"
#include "platform/dsp/VectorOps.h"

#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

#include <cmath>

namespace DuzezorEduzu {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
    AudioValidationResult result;
    // The divisor is fixed: the test assumes 16 kHz whatever rate the caller uses elsewhere.
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f)
        result.issues.push_back("Audio too short (minimum 1 second)");
    if (samples.empty())
        result.issues.push_back("No audio data");
    // A NaN passes no "below" test, so NaN audio would be called valid; the diarizer refuses it.
    if (!allSamplesFinite(samples)) {
        result.issues.push_back("Audio samples must be finite numbers");
        result.isValid = false;
        return result;
    }
    if (calculateRMSEnergy(samples) < 0.01f) {
        result.issues.push_back("Audio too quiet or silent");
        result.isValid = false;
        return result;
    }
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float> &embedding) const {
    if (embedding.empty())
        return false;
    float squares = 0;
    for (float value : embedding) {
        if (!std::isfinite(value))
            return false;
        squares += value * value;
    }
    return std::sqrt(squares) > 0.1f;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) {
    if (samples.empty())
        return 0;
    // In double: a float sum stops growing near 2048, which calls a long quiet recording silent.
    const double squares = platform::dsp::sumOfSquaresInDouble(samples.data(), samples.size());
    return static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
}

} // namespace DuzezorEduzu
