#pragma once
#include "DuzezorEduzu/Diarizer/Core/AudioValidationResult.h"

#include <span>
#include <vector>

namespace DuzezorEduzu {

// The online diarizer's plausibility tests, for audio before diarizing it and for a speaker
// embedding before it reaches the speaker database. Pure: nothing is logged or thrown.
struct AudioValidation {
    // The samples are taken as 16 kHz mono. Non-finite or too quiet audio returns at once with the
    // texts so far.
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Not empty, every value finite, and a norm above 0.1.
    bool validateEmbedding(const std::vector<float> &embedding) const;

private:
    static float calculateRMSEnergy(std::span<const float> samples);
};

} // namespace DuzezorEduzu
