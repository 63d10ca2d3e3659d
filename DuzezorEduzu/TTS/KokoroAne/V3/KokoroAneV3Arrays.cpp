#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Arrays.h"

#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneArrays.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"
#include "platform/sys/NumberCheck.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::KokoroAneV3Arrays {

namespace {

// The legacy chain's helpers already implement these conversions; this layer only puts the V3
// error in front of them, so a wrong count never reaches a copy.
void requireV3Count(const std::vector<int64_t> &shape, int64_t count) {
    int64_t product = 1;
    for (int64_t dimension : shape)
        if (dimension < 0 || __builtin_mul_overflow(product, dimension, &product))
            throw KokoroAneV3Error::invalidInput("Tensor values do not match shape");
    if (product != count)
        throw KokoroAneV3Error::invalidInput("Tensor values do not match shape");
}

// Refused here with the V3 error before the shared conversion would refuse it with its own.
void requireV3HalfRange(std::span<const float> values) {
    const platform::sys::NumberCheck check("KokoroAneV3Arrays", [](const std::string &message) {
        throw KokoroAneV3Error::invalidInput(message);
    });
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!(std::fabs(values[i]) <= 65504.0f))
            check.inRange(values[i], -65504.0f, 65504.0f, "value " + std::to_string(i + 1));
}

} // namespace

std::shared_ptr<MLMultiArray> int32Array(const std::vector<int64_t> &shape, std::span<const int32_t> values) {
    requireV3Count(shape, static_cast<int64_t>(values.size()));
    return KokoroAneArrays::int32Array(shape, values);
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, std::span<const float> values) {
    requireV3Count(shape, static_cast<int64_t>(values.size()));
    return KokoroAneArrays::float32Array(shape, values);
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, std::span<const float> values) {
    requireV3Count(shape, static_cast<int64_t>(values.size()));
    requireV3HalfRange(values);
    return KokoroAneArrays::float16Array(shape, values);
}

std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, const MLMultiArray &source) {
    requireV3Count(shape, source.count());
    return KokoroAneArrays::float32Array(shape, source);
}

std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, const MLMultiArray &source) {
    requireV3Count(shape, source.count());
    return KokoroAneArrays::float16Array(shape, source);
}

std::vector<float> readFloats(const MLMultiArray &array) {
    return KokoroAneArrays::readFloats(array);
}

bool isContiguous(const MLMultiArray &array) {
    return KokoroAneArrays::isContiguous(array);
}

std::shared_ptr<MLMultiArray> halfCopy(const MLMultiArray &array, const std::string &subject) {
    try {
        return float16Array(array.shape(), array);
    } catch (const KokoroAneV3Error &) {
        throw;
    } catch (const std::invalid_argument &refusal) {
        // The shared copy refuses an element the half array cannot hold; the stage that made it is named.
        throw KokoroAneV3Error::invalidInput(subject + " does not fit the half precision the next stage takes: " +
                                             refusal.what());
    }
}

std::shared_ptr<MLMultiArray> singleCopy(const MLMultiArray &array) {
    return float32Array(array.shape(), array);
}

} // namespace DuzezorEduzu::KokoroAneV3Arrays
