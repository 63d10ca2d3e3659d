#include "DuzezorEduzu/TTS/Paradee/ParadeeError.h"

namespace DuzezorEduzu {

ParadeeError ParadeeError::unsupportedComputeUnits(const std::string &units) {
    return withMessage(Case::unsupportedComputeUnits,
                       "Paradee does not support compute units " + units +
                           ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.",
                       units);
}

ParadeeError ParadeeError::durationOverflow(int64_t frames, int64_t maxFrames) {
    return withFrames(Case::durationOverflow,
                      "Predicted duration " + std::to_string(frames) + " frames exceeds the model limit (" +
                          std::to_string(maxFrames) + "); shorten the input.",
                      frames, maxFrames);
}

} // namespace DuzezorEduzu
