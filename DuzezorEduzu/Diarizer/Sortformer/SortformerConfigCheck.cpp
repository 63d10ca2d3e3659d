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
    // The cache holds every speaker's silence slots and the ranking index counts them once more, all
    // below maxIndex: a count past this fits no cache, and is refused by its own name.
    check.atMost<std::int64_t>(config.spkcacheSilFramesPerSpk,
                               SortformerConfig::maxIndex / SortformerConfig::numSpeakers /
                                   (SortformerConfig::numSpeakers + 1),
                               "spkcacheSilFramesPerSpk");
    check.atLeast<std::int64_t>(config.spkcacheLen,
                                (static_cast<std::int64_t>(config.spkcacheSilFramesPerSpk) + 1) *
                                    SortformerConfig::numSpeakers,
                                "spkcacheLen");
    geometry.check(check, config);
    return config;
}

} // namespace DuzezorEduzu
