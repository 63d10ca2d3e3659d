#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"

#include <array>
#include <cstring>
#include <utility>

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArrayDataType;

LSEENDState::Array lseendZeroedArray(std::vector<int64_t> shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::Float32, true);
}

std::array<LSEENDState::Array *, 6> lseendStateArrays(LSEENDState &state) {
    return {&state.encRetKv,  &state.encRetScale, &state.encConvCache,
            &state.cnnWindow, &state.decRetKv,    &state.decRetScale};
}

std::array<const LSEENDState::Array *, 6> lseendStateArrays(const LSEENDState &state) {
    return {&state.encRetKv,  &state.encRetScale, &state.encConvCache,
            &state.cnnWindow, &state.decRetKv,    &state.decRetScale};
}

} // namespace

LSEENDState::LSEENDState(const LSEENDMetadata &metadata)
    : encRetKv(lseendZeroedArray(
          {metadata.validated().encNLayers, 1, metadata.nHeads, metadata.headDim(), metadata.headDim()})),
      encRetScale(lseendZeroedArray({metadata.encNLayers, 1})),
      encConvCache(lseendZeroedArray({metadata.encNLayers, 1, metadata.convKernelSize, metadata.nUnits})),
      cnnWindow(lseendZeroedArray({1, metadata.nUnits, 2 * static_cast<int64_t>(metadata.convDelay)})),
      decRetKv(lseendZeroedArray(
          {metadata.decNLayers, metadata.maxNspks, metadata.nHeads, metadata.headDim(), metadata.headDim()})),
      decRetScale(lseendZeroedArray({metadata.decNLayers, 1})) {}

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow,
                         Array decRetKv, Array decRetScale)
    : encRetKv(std::move(encRetKv)), encRetScale(std::move(encRetScale)),
      encConvCache(std::move(encConvCache)), cnnWindow(std::move(cnnWindow)), decRetKv(std::move(decRetKv)),
      decRetScale(std::move(decRetScale)) {}

void LSEENDState::reset() {
    for (Array *array : lseendStateArrays(*this))
        // Padding included: it is never read, and one clear is the cheapest way to zero the elements.
        std::memset((*array)->dataPointer(), 0, (*array)->byteCount());
}

LSEENDState LSEENDState::copy() const {
    LSEENDState result = *this;
    const auto sources = lseendStateArrays(*this);
    const auto targets = lseendStateArrays(result);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Array fresh = lseendZeroedArray((*sources[i])->shape());
        ANEMemoryUtils::strideAwareCopy(**sources[i], *fresh);
        *targets[i] = std::move(fresh);
    }
    return result;
}

void LSEENDState::copy(LSEENDState &target) const {
    const auto sources = lseendStateArrays(*this);
    const auto targets = lseendStateArrays(target);
    for (std::size_t i = 0; i < sources.size(); ++i)
        ANEMemoryUtils::strideAwareCopy(**sources[i], **targets[i]);
}

} // namespace DuzezorEduzu
