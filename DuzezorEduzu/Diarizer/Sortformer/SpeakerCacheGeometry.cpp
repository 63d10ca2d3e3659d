#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheGeometry.h"

namespace DuzezorEduzu {

void SpeakerCacheGeometry::check(const platform::sys::NumberCheck &check,
                                 const SpeakerCacheScoring &scoring) const {
    check.atLeast<std::int64_t>(numSpeakers, 1, "numSpeakers");
    check.atLeast<std::int64_t>(embeddingDims, 1, "preEncoderDims");
    check.atLeast<std::int64_t>(maxIndex, 1, "maxIndex");
    check.atLeast<std::int64_t>(chunkLen, 1, "chunkLen");
    check.atLeast<std::int64_t>(chunkLeftContext, 0, "chunkLeftContext");
    check.atLeast<std::int64_t>(chunkRightContext, 0, "chunkRightContext");
    check.atLeast<std::int64_t>(fifoLen, 0, "fifoLen");
    check.atLeast<std::int64_t>(spkcacheLen, 0, "spkcacheLen");
    check.atLeast<std::int64_t>(spkcacheUpdatePeriod, 0, "spkcacheUpdatePeriod");
    check.atLeast<std::int64_t>(spkcacheSilFramesPerSpk, 0, "spkcacheSilFramesPerSpk");
    // Each length is kept below the sentinel first, so the sums and products below cannot overflow.
    for (const auto &[value, name] : {std::pair{chunkLen, "chunkLen"},
                                      {chunkLeftContext, "chunkLeftContext"},
                                      {chunkRightContext, "chunkRightContext"},
                                      {fifoLen, "fifoLen"},
                                      {spkcacheLen, "spkcacheLen"},
                                      {spkcacheUpdatePeriod, "spkcacheUpdatePeriod"},
                                      {spkcacheSilFramesPerSpk, "spkcacheSilFramesPerSpk"},
                                      {numSpeakers, "numSpeakers"}})
        check.atMost<std::int64_t>(value, maxIndex, name);
    // A compression ranks every (frame, speaker) pair of the cache, the frames moved in from the
    // FIFO and the silence slots by one flat index; that index must stay below the sentinel.
    const std::int64_t candidates = spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk;
    if (candidates * numSpeakers >= maxIndex)
        check.refuse("spkcacheLen + fifoLen + chunkLen + spkcacheSilFramesPerSpk",
                     platform::sys::numberText(candidates),
                     "below maxIndex / numSpeakers (" + platform::sys::numberText(maxIndex) + " / " +
                         platform::sys::numberText(numSpeakers) + ")");
    // The state and the model inputs hold a row of embeddingDims values per frame.
    check.product({candidates + spkcacheUpdatePeriod + chunkLeftContext + chunkRightContext, embeddingDims},
                  "frames x preEncoderDims", std::int64_t{1} << 28);
    check.finite(scoring.silenceThreshold, "silenceThreshold");
    check.finite(scoring.predScoreThreshold, "predScoreThreshold");
    check.finite(scoring.scoresBoostLatest, "scoresBoostLatest");
    check.finite(scoring.strongBoostRate, "strongBoostRate");
    check.finite(scoring.weakBoostRate, "weakBoostRate");
    check.finite(scoring.minPosScoresRate, "minPosScoresRate");
}

} // namespace DuzezorEduzu
