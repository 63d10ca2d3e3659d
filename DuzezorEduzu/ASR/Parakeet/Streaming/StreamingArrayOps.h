#pragma once
#include "platform/coreml/MLFeatureProvider.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The array copies of the cache-aware streaming recognisers: the mel cache carried from chunk to chunk,
// one encoder frame cut out for a decoder step, the first step of a decoder output. Sources are read
// through their own strides (model outputs written into backings need not be contiguous) and any
// numeric element type is read as float; results are new Float32 arrays or the given buffer.
//
// Callers check the shapes once per chunk with requireFrames; the copies check only that each frame,
// offset or run they are asked for lies inside its array (ASRError::processingFailed naming it).
class StreamingArrayOps {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    StreamingArrayOps() = delete;

    // The checked reader of a prediction's outputs: a refusal is ASRError::processingFailed, "<model>:
    // `<output>` ...", naming the model and the output.
    static FiniteOutputReader outputs(const platform::coreml::MLFeatureProvider &output, std::string model);
    // A new Int32 array of `shape` whose first element is `value` (the rest zero).
    static ArrayPtr int32Array(std::vector<std::int64_t> shape, std::int32_t value);

    // The element at a memory offset (in elements) as float, whatever the numeric type.
    static float element(const platform::coreml::MLMultiArray &array, std::int64_t offset);
    static std::string shapeText(const std::vector<std::int64_t> &shape);

    // Elements (0, a, b) exist for every a < shape[1] and b < shape[2]: rank at least 3 and no empty
    // batch or trailing axis, and no NaN. Otherwise ASRError::processingFailed naming the array.
    static void requireFrames(const platform::coreml::MLMultiArray &array, const std::string &name);

    // An unfilled Float32 array of `shape`: `kept` itself when nothing but `kept` holds it any more and
    // its shape fits, else a new one, which `kept` then keeps. With a thread_local `kept`, a per-chunk
    // array stops taking fresh pages from the system on every chunk; no holder of an earlier result can
    // see the reuse.
    static ArrayPtr reuseOrMake(ArrayPtr &kept, const std::vector<std::int64_t> &shape);

    // [1, melFeatures, totalMelFrames], zeros, then the cache's frames from column 0 and
    // min(totalMelFrames - preEncodeCache, F) chunk frames from column preEncodeCache. A mel or cache
    // with fewer than melFeatures bins, or totalMelFrames below preEncodeCache, is
    // ASRError::processingFailed.
    static ArrayPtr prependMelCache(const platform::coreml::MLMultiArray &chunkMel,
                                    const platform::coreml::MLMultiArray *melCache, std::int64_t melFeatures,
                                    std::int64_t totalMelFrames, std::int64_t preEncodeCache);
    // The last min(F, preEncodeCache) frames of the chunk's mel, [1, melFeatures, C].
    static ArrayPtr extractMelCache(const platform::coreml::MLMultiArray &chunkMel, std::int64_t melFeatures,
                                    std::int64_t preEncodeCache);

    // Channels on axis 1, frames on axis 2 ("encoded"): the shape[1] values of frame t, written as a flat
    // run from the destination's first element.
    static void fillChannelStep(float *destination, const platform::coreml::MLMultiArray &source,
                                std::int64_t t);
    static ArrayPtr extractChannelStep(const platform::coreml::MLMultiArray &source, std::int64_t t);
    // Frames on axis 1, channels on axis 2 ("encoder_proj"): the shape[2] values of frame t.
    static void fillRowStep(float *destination, const platform::coreml::MLMultiArray &source, std::int64_t t);
    static ArrayPtr extractRowStep(const platform::coreml::MLMultiArray &source, std::int64_t t);

    // [1, H, 1] holding decoderOut[0, h, 0]; a decoder output without a hidden axis or with an empty
    // one is ASRError::processingFailed.
    static ArrayPtr sliceFirstStep(const platform::coreml::MLMultiArray &decoderOut);

    // Copies frames [from, from + count) of the first bins of `source` into frames [to, to + count) of
    // `target`, through both arrays' strides; bins = target.shape()[1].
    static void copyFrames(const platform::coreml::MLMultiArray &source, std::int64_t from,
                           platform::coreml::MLMultiArray &target, std::int64_t to, std::int64_t count);
};

} // namespace DuzezorEduzu
