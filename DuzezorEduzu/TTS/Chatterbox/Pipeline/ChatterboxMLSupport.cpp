#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "platform/coreml/Float16.h"
#include "platform/sys/LargeBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace DuzezorEduzu::ChatterboxMLSupport {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::string chatterboxIntegerList(const std::vector<int64_t> &values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Elements that follow the first one without a gap, in row-major order.
int64_t chatterboxLeadingRun(const MLMultiArray &array) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    int64_t run = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        if (shape[d] != 1 && strides[d] != run)
            break;
        run *= shape[d];
    }
    return shape.empty() ? 1 : run;
}

void chatterboxRequireCount(const std::string &what, int64_t holds, int64_t expected) {
    if (holds < expected)
        throw ChatterboxError::processingFailed(what + " holds " + std::to_string(holds) +
                                                " values, expected " + std::to_string(expected));
}

// The checks floatBuffer makes, with its messages, for arrays read another way.
void chatterboxRequireReadable(const MLMultiArray &array) {
    const auto &strides = array.strides();
    if (strides.empty() || strides.back() != 1)
        throw ChatterboxError::processingFailed("innermost stride " + chatterboxIntegerList(strides) +
                                                " unsupported");
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::Float16 && type != MLMultiArrayDataType::Float32)
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(platform::coreml::rawValue(type)));
}

// Elements [start, start + count) in row-major order as halves: whole runs of the innermost
// dimension at a time, copied as they are from a half array and converted from a float array.
void chatterboxCopyAsHalves(const MLMultiArray &source, int64_t start, int64_t count, uint16_t *destination) {
    const bool half = source.dataType() == MLMultiArrayDataType::Float16;
    const auto copyRun = [&](int64_t offset, int64_t n, uint16_t *to) {
        if (half)
            std::memcpy(to, source.dataPointer<uint16_t>() + offset,
                        static_cast<std::size_t>(n) * sizeof(uint16_t));
        else
            platform::coreml::floatToHalf(source.dataPointer<float>() + offset, to,
                                          static_cast<std::size_t>(n));
    };
    if (source.isContiguous()) {
        copyRun(start, count, destination);
        return;
    }
    const auto &shape = source.shape();
    const int64_t width = shape.empty() ? 1 : std::max<int64_t>(shape.back(), 1);
    int64_t flat = start;
    const int64_t end = start + count;
    while (flat < end) {
        const int64_t column = flat % width;
        const int64_t n = std::min(width - column, end - flat);
        copyRun(source.offsetOf(flat), n, destination);
        destination += n;
        flat += n;
    }
}

} // namespace

std::vector<float> floatBuffer(const MLMultiArray &array) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    int64_t count = 1;
    for (const int64_t dimension : shape)
        if (__builtin_mul_overflow(count, dimension, &count))
            throw ChatterboxError::processingFailed("MLMultiArray shape " + chatterboxIntegerList(shape) +
                                                    " overflows");
    chatterboxRequireReadable(array);
    const auto type = array.dataType();

    const int64_t width = shape.empty() ? 1 : std::max<int64_t>(shape.back(), 1);
    const int64_t rows = count / width;
    auto result = platform::sys::largeReservedVector<float>(static_cast<std::size_t>(count));
    const std::size_t rowWidth = static_cast<std::size_t>(shape.empty() ? 1 : shape.back());
    for (int64_t r = 0; r < rows; ++r) {
        int64_t offset = 0;
        int64_t t = r;
        for (std::size_t d = shape.size() - 1; d-- > 0;) {
            offset += (t % shape[d]) * strides[d];
            t /= shape[d];
        }
        // Grown a row at a time: each row is zeroed just before it is written, while in cache, so the
        // result's memory is written once rather than zeroed whole and then written again.
        const std::size_t at = result.size();
        result.resize(at + rowWidth);
        float *destination = result.data() + at;
        if (type == MLMultiArrayDataType::Float16)
            platform::coreml::halfToFloat(array.dataPointer<uint16_t>() + offset, destination, rowWidth);
        else
            std::memcpy(destination, array.dataPointer<float>() + offset, rowWidth * sizeof(float));
    }
    return result;
}

void seedState(platform::coreml::MLState &state, const MLMultiArray &kvK, const MLMultiArray &kvV,
               int64_t layerCount, int64_t layerElements) {
    if (layerCount < 0 || layerElements < 0)
        throw ChatterboxError::processingFailed("layer count " + std::to_string(layerCount) + " or size " +
                                                std::to_string(layerElements) + " is negative");
    int64_t needed = 0;
    if (__builtin_mul_overflow(layerCount, layerElements, &needed))
        throw ChatterboxError::processingFailed("cache of " + std::to_string(layerCount) + " layers of " +
                                                std::to_string(layerElements) + " values overflows");
    // The decode state is written layer by layer: refuse short inputs before the first layer changes.
    chatterboxRequireCount("kv_k", kvK.count(), needed);
    chatterboxRequireCount("kv_v", kvV.count(), needed);
    for (int64_t i = 0; i < layerCount; ++i)
        for (const char *kind : {"kv_k_", "kv_v_"}) {
            const std::string name = kind + std::to_string(i);
            state.withMultiArray(name, [&](MLMultiArray &buffer) {
                if (buffer.dataType() != MLMultiArrayDataType::Float16)
                    throw ChatterboxError::processingFailed(
                        "state " + name + " has dataType " +
                        std::to_string(platform::coreml::rawValue(buffer.dataType())) + ", expected " +
                        std::to_string(platform::coreml::rawValue(MLMultiArrayDataType::Float16)));
                chatterboxRequireCount("state " + name, chatterboxLeadingRun(buffer), layerElements);
            });
        }

    chatterboxRequireReadable(kvK);
    chatterboxRequireReadable(kvV);
    // Straight from the prefill's arrays into the state, layer by layer: no float copy of the caches.
    for (int64_t i = 0; i < layerCount; ++i) {
        state.withMultiArray("kv_k_" + std::to_string(i), [&](MLMultiArray &buffer) {
            chatterboxCopyAsHalves(kvK, i * layerElements, layerElements, buffer.dataPointer<uint16_t>());
        });
        state.withMultiArray("kv_v_" + std::to_string(i), [&](MLMultiArray &buffer) {
            chatterboxCopyAsHalves(kvV, i * layerElements, layerElements, buffer.dataPointer<uint16_t>());
        });
    }
}

} // namespace DuzezorEduzu::ChatterboxMLSupport
