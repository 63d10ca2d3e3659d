#include "DuzezorEduzu/TTS/Inflect/InflectError.h"

namespace DuzezorEduzu {

InflectError InflectError::phonemizationFailed(const std::string &message) {
    return withMessage(Case::phonemizationFailed, "Inflect phonemization failed: " + message, message);
}

InflectError InflectError::durationOverflow(int64_t frames, int64_t maxFrames) {
    return withFrames(Case::durationOverflow,
                      "Predicted duration " + std::to_string(frames) +
                          " frames exceeds the largest bucket (" + std::to_string(maxFrames) +
                          "); shorten the input chunk.",
                      frames, maxFrames);
}

} // namespace DuzezorEduzu
