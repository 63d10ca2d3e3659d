#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"

#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

bool isPacked(const MLMultiArray &array) {
    return array.byteCount() ==
           static_cast<std::size_t>(array.count()) * ANEMemoryUtils::getElementSize(array.dataType());
}

int32_t saturatedInt32(double value) {
    if (value != value)
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

} // namespace

void resetData(MLMultiArray &array, double value) {
    const auto count = static_cast<std::size_t>(array.count());
    if (isPacked(array)) {
        void *memory = array.dataPointer();
        if (value == 0) {
            if (array.byteCount() > 0)
                std::memset(memory, 0, array.byteCount());
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::Int32:
            std::fill_n(static_cast<int32_t *>(memory), count, saturatedInt32(value));
            return;
        case MLMultiArrayDataType::Float64:
            std::fill_n(static_cast<double *>(memory), count, value);
            return;
        case MLMultiArrayDataType::Float32:
            std::fill_n(static_cast<float *>(memory), count, static_cast<float>(value));
            return;
        default:
            break;
        }
    }
    for (int64_t i = 0; i < array.count(); ++i)
        array.setValue(i, value);
}

void copyData(MLMultiArray &array, const MLMultiArray &source) {
    if (array.dataType() == source.dataType() && array.shape() == source.shape() &&
        array.strides() == source.strides() && isPacked(array)) {
        if (array.byteCount() > 0)
            std::memmove(array.dataPointer(), source.dataPointer(), array.byteCount());
        return;
    }
    // Read everything first: the two arrays may share memory.
    const int64_t count = std::min(array.count(), source.count());
    std::vector<double> values(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        values[static_cast<std::size_t>(i)] = source.value(i);
    for (int64_t i = 0; i < count; ++i)
        array.setValue(i, values[static_cast<std::size_t>(i)]);
}

void prefetchToNeuralEngine(const MLMultiArray &array) {
    if (array.count() == 0)
        return;
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

} // namespace DuzezorEduzu
