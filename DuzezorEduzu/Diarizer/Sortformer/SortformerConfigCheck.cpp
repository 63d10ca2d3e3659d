#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheGeometry.h"

namespace DuzezorEduzu {

const SortformerConfig &checkedSortformerConfig(const SortformerConfig &config) {
    const platform::sys::NumberCheck check("SortformerConfig", [](const std::string &message) {
        throw SortformerError(SortformerError::Case::configurationError, message);
    });
    const SpeakerCacheGeometry geometry{SortformerConfig::numSpeakers,
                                        SortformerConfig::preEncoderDims,
                                        config.chunkLen,
                                        config.chunkLeftContext,
                                        config.chunkRightContext,
                                        config.fifoLen,
                                        config.spkcacheLen,
                                        config.spkcacheUpdatePeriod,
                                        config.spkcacheSilFramesPerSpk,
                                        SortformerConfig::maxIndex};
    // The clamping constructor's floor: every speaker's silence slots and a frame besides.
    check.atLeast(config.spkcacheSilFramesPerSpk, 0, "spkcacheSilFramesPerSpk");
    check.atLeast<std::int64_t>(config.spkcacheLen,
                                (static_cast<std::int64_t>(config.spkcacheSilFramesPerSpk) + 1) *
                                    SortformerConfig::numSpeakers,
                                "spkcacheLen");
    geometry.check(check, config);
    return config;
}

} // namespace DuzezorEduzu
