#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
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

// The shapes the model's load was checked against.
LSEENDState::Array lseendZeroedInput(const LSEENDMetadata &metadata, const std::string &name) {
    for (const auto &[input, shape] : metadata.validated().inputShapes())
        if (input == name)
            return lseendZeroedArray(shape);
    throw std::logic_error("LS-EEND has no input " + name);
}

} // namespace

LSEENDState::LSEENDState(const LSEENDMetadata &metadata)
    : encRetKv(lseendZeroedInput(metadata, "enc_kv")), encRetScale(lseendZeroedInput(metadata, "enc_scale")),
      encConvCache(lseendZeroedInput(metadata, "enc_conv_cache")),
      cnnWindow(lseendZeroedInput(metadata, "cnn_window")), decRetKv(lseendZeroedInput(metadata, "dec_kv")),
      decRetScale(lseendZeroedInput(metadata, "dec_scale")) {}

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
