#include "DuzezorEduzu/TTS/NeuTts/NeuTtsArrays.h"

#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "platform/coreml/Float16.h"

#include <algorithm>
#include <cstring>

namespace DuzezorEduzu::NeuTtsArrays {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

NeuTtsSynthesisError neuTtsUnexpectedType(MLMultiArrayDataType type) {
    return NeuTtsSynthesisError::missingOutput("unexpected dataType " +
                                               std::to_string(platform::coreml::rawValue(type)));
}

bool neuTtsIsFloat(MLMultiArrayDataType type) {
    return type == MLMultiArrayDataType::Float16 || type == MLMultiArrayDataType::Float32;
}

// Writes `count` values of `source` from value `start` into a half-precision buffer.
void neuTtsCopyAsHalves(const MLMultiArray &source, int64_t start, uint16_t *destination, std::size_t count) {
    if (source.dataType() == MLMultiArrayDataType::Float32)
        platform::coreml::floatToHalf(static_cast<const float *>(source.dataPointer()) + start, destination,
                                      count);
    else
        std::memcpy(destination, static_cast<const uint16_t *>(source.dataPointer()) + start,
                    count * sizeof(uint16_t));
}

} // namespace

int64_t contiguousValues(const MLMultiArray &array) {
    const auto size = platform::coreml::elementSize(array.dataType());
    return std::min<int64_t>(array.count(), static_cast<int64_t>(array.byteCount() / size));
}

void requireValues(const MLMultiArray &array, int64_t needed, const std::string &name) {
    if (array.dataPointer() == nullptr || contiguousValues(array) < needed)
        throw NeuTtsSynthesisError::missingOutput(name);
}

std::vector<float> floatBuffer(const MLMultiArray &array) {
    const auto type = array.dataType();
    if (!neuTtsIsFloat(type))
        throw neuTtsUnexpectedType(type);
    const int64_t count = array.count();
    // Broadcast strides leave less memory than values: read those element by element instead of
    // running past the buffer.
    if (contiguousValues(array) < count)
        return array.toFloatVector();
    std::vector<float> values(static_cast<std::size_t>(count));
    if (count == 0)
        return values;
    if (type == MLMultiArrayDataType::Float16)
        platform::coreml::halfToFloat(static_cast<const uint16_t *>(array.dataPointer()), values.data(),
                                      values.size());
    else
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
    return values;
}

void seedState(platform::coreml::MLState &state, const MLMultiArray &kvK, const MLMultiArray &kvV,
               int64_t context) {
    const int64_t block = NeuTtsConstants::layerElements(context);
    constexpr int layers = NeuTtsConstants::layerCount;
    for (const auto *cache : {&kvK, &kvV})
        if (!neuTtsIsFloat(cache->dataType()))
            throw neuTtsUnexpectedType(cache->dataType());
    requireValues(kvK, layers * block, "kv_k");
    requireValues(kvV, layers * block, "kv_v");

    std::vector<std::string> names;
    for (int i = 0; i < layers; ++i) {
        names.push_back("kv_k_" + std::to_string(i));
        names.push_back("kv_v_" + std::to_string(i));
    }
    // The state is written layer by layer: refuse what does not fit before the first layer changes.
    std::vector<bool> stored(names.size(), false);
    for (std::size_t n = 0; n < names.size(); ++n)
        state.withMultiArray(names[n], [&](MLMultiArray &buffer) {
            if (buffer.dataPointer() == nullptr)
                return;
            if (buffer.dataType() != MLMultiArrayDataType::Float16)
                throw neuTtsUnexpectedType(buffer.dataType());
            requireValues(buffer, block, names[n]);
            stored[n] = true;
        });

    for (std::size_t n = 0; n < names.size(); ++n) {
        if (!stored[n])
            continue;
        const MLMultiArray &source = n % 2 == 0 ? kvK : kvV;
        const int64_t start = static_cast<int64_t>(n / 2) * block;
        state.withMultiArray(names[n], [&](MLMultiArray &buffer) {
            neuTtsCopyAsHalves(source, start, static_cast<uint16_t *>(buffer.dataPointer()),
                               static_cast<std::size_t>(block));
        });
    }
}

} // namespace DuzezorEduzu::NeuTtsArrays
