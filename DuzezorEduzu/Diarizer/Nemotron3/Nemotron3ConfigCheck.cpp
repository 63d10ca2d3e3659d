#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"

#include <limits>

#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheGeometry.h"

namespace DuzezorEduzu {

namespace {

// No input, output or state array may exceed 1 GiB of floats; lengths reach the model as 32-bit values.
constexpr std::size_t nemotron3LargestArray = std::size_t{1} << 28;

} // namespace

const Nemotron3Config &checkedNemotron3Config(const Nemotron3Config &config, Nemotron3Error::Case errorCase) {
    const platform::sys::NumberCheck check("Nemotron3Config", [errorCase](const std::string &message) {
        throw Nemotron3Error(errorCase, message);
    });
    // The cache selection keeps its indices and shares in int.
    check.atMost<std::int64_t>(config.maxIndex, std::numeric_limits<std::int32_t>::max(), "maxIndex");
    const SpeakerCacheGeometry geometry{
        config.numSpeakers,      config.preEncoderDims,       config.chunkLen,
        config.chunkLeftContext, config.chunkRightContext,    config.fifoLen,
        config.spkcacheLen,      config.spkcacheUpdatePeriod, config.spkcacheSilFramesPerSpk,
        config.maxIndex};
    geometry.check(check, config);
    // The mel front end is built for 16 kHz: samples at another rate would be heard at the wrong speed.
    if (config.sampleRate != 16000)
        check.refuse("sampleRate", platform::sys::numberText(config.sampleRate),
                     "16000, the rate the models take");
    check.atLeast<std::int64_t>(config.subsamplingFactor, 1, "subsamplingFactor");
    check.atLeast<std::int64_t>(config.melFeatures, 1, "melFeatures");
    check.atLeast<std::int64_t>(config.upsampleFactor, 1, "upsampleFactor");
    check.product({config.chunkEncFrames(), config.subsamplingFactor, config.melFeatures},
                  "chunkEncFrames x subsamplingFactor x melFeatures", nemotron3LargestArray);
    check.product({config.packedFrames(), config.upsampleFactor, config.numSpeakers},
                  "packedFrames x upsampleFactor x numSpeakers", nemotron3LargestArray);
    return config;
}

} // namespace DuzezorEduzu
