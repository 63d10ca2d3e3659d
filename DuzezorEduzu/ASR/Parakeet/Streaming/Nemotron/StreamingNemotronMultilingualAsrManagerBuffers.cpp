// The mel cache and the step inputs of the multilingual recogniser, over the shared streaming copies.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::prependMelCache(const MLMultiArray &chunkMel) const {
    const NemotronMultilingualStreamingConfig geometry = config();
    return prependMelCachePure(melCache, chunkMel, geometry.totalMelFrames, geometry.melFeatures,
                               geometry.preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::extractMelCache(const MLMultiArray &chunkMel) const {
    const NemotronMultilingualStreamingConfig geometry = config();
    return extractMelCachePure(chunkMel, geometry.melFeatures, geometry.preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr StreamingNemotronMultilingualAsrManager::prependMelCachePure(
    const ArrayPtr &melCache, const MLMultiArray &chunkMel, std::int64_t totalMelFrames, std::int64_t melFeatures,
    std::int64_t preEncodeCache) {
    return StreamingArrayOps::prependMelCache(chunkMel, melCache.get(), melFeatures, totalMelFrames, preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::extractMelCachePure(const MLMultiArray &chunkMel, std::int64_t melFeatures,
                                                             std::int64_t preEncodeCache) {
    return StreamingArrayOps::extractMelCache(chunkMel, melFeatures, preEncodeCache);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(const MLMultiArray &decoderOut) {
    return StreamingArrayOps::sliceFirstStep(decoderOut);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray &into, const MLMultiArray &from,
                                                              std::int64_t timeIndex) {
    StreamingArrayOps::fillChannelStep(into.dataPointer<float>(), from, timeIndex);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::extractEncoderStep(const MLMultiArray &from, std::int64_t timeIndex) {
    return StreamingArrayOps::extractChannelStep(from, timeIndex);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray &into, const MLMultiArray &from,
                                                                  std::int64_t timeIndex) {
    StreamingArrayOps::fillRowStep(into.dataPointer<float>(), from, timeIndex);
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(const MLMultiArray &from, std::int64_t timeIndex) {
    return StreamingArrayOps::extractRowStep(from, timeIndex);
}

namespace {

// A reusable step buffer takes a frame of `width` values only when it is exactly [1, width, 1] or
// [1, 1, width] of contiguous Float32: a smaller one would be overrun, a larger one would feed the
// model a shape it did not declare.
bool multilingualStepBufferFits(const MLMultiArray *buffer, std::int64_t width) {
    return buffer && buffer->dataType() == MLMultiArrayDataType::Float32 && buffer->isContiguous() &&
           buffer->count() == width;
}

} // namespace

StreamingNemotronMultilingualAsrManager::ChunkFrames
StreamingNemotronMultilingualAsrManager::checkChunkFrames(ArrayPtr encoded, ArrayPtr encoderProj) const {
    ChunkFrames chunk;
    StreamingArrayOps::requireFrames(*encoded, "encoded");
    chunk.frames = encoded->shape()[2];
    chunk.encoderStepBufFits = multilingualStepBufferFits(encoderStepBuf.get(), encoded->shape()[1]);
    if (encoderProj) {
        StreamingArrayOps::requireFrames(*encoderProj, "encoder_proj");
        if (encoderProj->shape()[1] < chunk.frames)
            throw ASRError::processingFailed("\"encoder_proj\" has " + std::to_string(encoderProj->shape()[1]) +
                                             " frames, \"encoded\" has " + std::to_string(chunk.frames));
        chunk.encoderProjStepBufFits =
            multilingualStepBufferFits(encoderProjStepBuf.get(), encoderProj->shape()[2]);
    }
    chunk.encoded = std::move(encoded);
    chunk.encoderProj = std::move(encoderProj);
    return chunk;
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::decoderOutShape() const {
    return {1, config_.decoderHidden, -1};
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::encoderStepFor(const ChunkFrames &chunk, std::int64_t t) {
    if (!chunk.encoderStepBufFits)
        return extractEncoderStep(*chunk.encoded, t);
    fillEncoderStep(*encoderStepBuf, *chunk.encoded, t);
    return encoderStepBuf;
}

StreamingNemotronMultilingualAsrManager::ArrayPtr
StreamingNemotronMultilingualAsrManager::encoderProjStepFor(const ChunkFrames &chunk, std::int64_t t) {
    if (!chunk.encoderProjStepBufFits)
        return extractEncoderProjStep(*chunk.encoderProj, t);
    fillEncoderProjStep(*encoderProjStepBuf, *chunk.encoderProj, t);
    return encoderProjStepBuf;
}

} // namespace DuzezorEduzu
