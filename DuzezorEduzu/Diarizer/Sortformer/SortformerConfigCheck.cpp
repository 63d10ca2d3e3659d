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
    // Each length against its own bound first: a huge silence-slot count is refused by its name, not
    // blamed on the cache that cannot hold it.
    geometry.check(check, config);
    // The clamping constructor's floor: every speaker's silence slots and a frame besides.
    check.atLeast<std::int64_t>(config.spkcacheLen,
                                (static_cast<std::int64_t>(config.spkcacheSilFramesPerSpk) + 1) *
                                    SortformerConfig::numSpeakers,
                                "spkcacheLen");
    return config;
}

} // namespace DuzezorEduzu
