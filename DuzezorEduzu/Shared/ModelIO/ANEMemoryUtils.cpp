#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"

#include "platform/coreml/Float16.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace DuzezorEduzu::ANEMemoryUtils {

namespace {

constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();

// a * b for non-negative operands; false on overflow.
bool multiply(int64_t a, int64_t b, int64_t &out) {
    if (a != 0 && b > int64Max / a)
        return false;
    out = a * b;
    return true;
}

// Calls visit(sourceOffset, destinationOffset) with the element offsets of the first element of
// every innermost row, outer indices in row-major order. Shapes of rank 0 or with a zero dimension
// have no rows.
template <typename Visit>
void forEachRow(const std::vector<int64_t> &shape, const std::vector<int64_t> &sourceStrides,
                const std::vector<int64_t> &destinationStrides, Visit visit) {
    const std::size_t rank = shape.size();
    if (rank == 0)
        return;
    for (int64_t dim : shape) {
        if (dim == 0)
            return;
    }
    std::vector<int64_t> index(rank - 1, 0);
    int64_t sourceOffset = 0;
    int64_t destinationOffset = 0;
    while (true) {
        visit(sourceOffset, destinationOffset);
        // Odometer over the outer dimensions, last one first.
        std::size_t k = rank - 1;
        while (k > 0) {
            --k;
            ++index[k];
            sourceOffset += sourceStrides[k];
            destinationOffset += destinationStrides[k];
            if (index[k] < shape[k])
                break;
            sourceOffset -= index[k] * sourceStrides[k];
            destinationOffset -= index[k] * destinationStrides[k];
            index[k] = 0;
            if (k == 0)
                return;
        }
        if (rank == 1)
            return;
    }
}

} // namespace

std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t> &shape) {
    const std::size_t rank = shape.size();
    if (rank == 0)
        return {};
    for (int64_t dim : shape) {
        if (dim < 0)
            throw ANEMemoryError::invalidShape();
    }
    std::vector<int64_t> strides(rank, 1);
    if (rank == 1)
        return strides;
    int64_t last = shape.back();
    if (last % aneTileSize != 0) {
        if (last > int64Max - aneTileSize)
            throw ANEMemoryError::invalidShape();
        last = (last / aneTileSize + 1) * aneTileSize;
    }
    strides[rank - 2] = last;
    for (std::size_t k = rank - 2; k-- > 0;) {
        if (!multiply(strides[k + 1], shape[k + 1], strides[k]))
            throw ANEMemoryError::invalidShape();
    }
    return strides;
}

std::size_t getElementSize(MLMultiArrayDataType dataType) { return platform::coreml::elementSize(dataType); }

std::size_t alignedByteCount(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    const std::vector<int64_t> strides = calculateOptimalStrides(shape);
    int64_t elements = 0;
    if (!shape.empty() && !multiply(strides[0], shape[0], elements))
        throw ANEMemoryError::allocationFailed();
    int64_t bytes = 0;
    if (!multiply(elements, static_cast<int64_t>(getElementSize(dataType)), bytes)) {
        throw ANEMemoryError::allocationFailed();
    }
    if (bytes > int64Max - aneAlignment)
        throw ANEMemoryError::allocationFailed();
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    return static_cast<std::size_t>(std::max(bytes, aneAlignment));
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t> &shape,
                                                 MLMultiArrayDataType dataType, bool zeroClear) {
    std::vector<int64_t> strides = calculateOptimalStrides(shape);
    const std::size_t bytes = alignedByteCount(shape, dataType);
    void *memory = std::aligned_alloc(static_cast<std::size_t>(aneAlignment), bytes);
    if (memory == nullptr)
        throw ANEMemoryError::allocationFailed();
    if (zeroClear)
        std::memset(memory, 0, bytes);
    try {
        return std::make_shared<MLMultiArray>(memory, shape, dataType, std::move(strides),
                                              [](void *owned) { std::free(owned); });
    } catch (...) {
        // The array never existed, so its deallocator will not run.
        std::free(memory);
        throw;
    }
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray> &source, int64_t offset,
                                                 const std::vector<int64_t> &shape,
                                                 const std::optional<std::vector<int64_t>> &strides) {
    if (!source)
        throw std::invalid_argument("createZeroCopyView: no source array");
    const std::vector<int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    for (int64_t dim : shape) {
        if (dim < 0)
            throw ANEMemoryError::invalidShape();
    }
    const bool stridesUsable =
        viewStrides.size() == shape.size() &&
        std::all_of(viewStrides.begin(), viewStrides.end(), [](int64_t s) { return s >= 0; });
    if (stridesUsable) {
        // Elements the view claims (first stride times first dimension) and, for unusual strides,
        // the elements it can actually reach; both must fit.
        int64_t required = 0;
        if (!shape.empty() && !multiply(viewStrides[0], shape[0], required))
            throw ANEMemoryError::invalidShape();
        bool empty = std::any_of(shape.begin(), shape.end(), [](int64_t d) { return d == 0; });
        if (!empty) {
            int64_t reach = 1;
            for (std::size_t i = 0; i < shape.size(); ++i) {
                int64_t step = 0;
                if (!multiply(shape[i] - 1, viewStrides[i], step) || reach > int64Max - step) {
                    throw ANEMemoryError::invalidShape();
                }
                reach += step;
            }
            required = std::max(required, reach);
        }
        int64_t available = 0;
        const auto &sourceShape = source->shape();
        const auto &sourceStrides = source->strides();
        if (!sourceShape.empty() && !multiply(sourceStrides[0], sourceShape[0], available))
            available = int64Max;
        if (offset < 0 || offset > available || required > available - offset)
            throw ANEMemoryError::invalidShape();
    }
    // Unusable strides are left for the platform to refuse.
    char *start = static_cast<char *>(source->dataPointer()) +
                  static_cast<std::ptrdiff_t>(std::max<int64_t>(offset, 0)) *
                      static_cast<std::ptrdiff_t>(platform::coreml::elementSize(source->dataType()));
    // The deallocator frees nothing: it only holds the source so its memory outlives the view.
    std::shared_ptr<MLMultiArray> keepAlive = source;
    return std::make_shared<MLMultiArray>(start, shape, source->dataType(), viewStrides,
                                          [keepAlive](void *) mutable { keepAlive.reset(); });
}

void strideAwareCopy(const MLMultiArray &source, MLMultiArray &destination) {
    if (source.shape() != destination.shape() || source.dataType() != destination.dataType()) {
        throw std::invalid_argument("strideAwareCopy: arrays differ in shape or data type");
    }
    const auto &shape = source.shape();
    if (shape.empty() || source.count() == 0)
        return;
    const std::size_t size = platform::coreml::elementSize(source.dataType());
    const char *from = static_cast<const char *>(source.dataPointer());
    char *to = static_cast<char *>(destination.dataPointer());
    if (source.strides() == destination.strides()) {
        // Same layout: the whole spanned block, padding included. memmove: the two may share memory.
        std::memmove(to, from, source.byteCount());
        return;
    }
    const int64_t rowLength = shape.back();
    const int64_t sourceStep = source.strides().back();
    const int64_t destinationStep = destination.strides().back();
    forEachRow(shape, source.strides(), destination.strides(),
               [&](int64_t sourceOffset, int64_t destinationOffset) {
                   if (sourceStep == 1 && destinationStep == 1) {
                       std::memmove(to + destinationOffset * size, from + sourceOffset * size,
                                    static_cast<std::size_t>(rowLength) * size);
                       return;
                   }
                   for (int64_t j = 0; j < rowLength; ++j) {
                       std::memmove(to + (destinationOffset + j * destinationStep) * size,
                                    from + (sourceOffset + j * sourceStep) * size, size);
                   }
               });
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray &source) {
    if (source.dataType() != MLMultiArrayDataType::Float32)
        throw ANEMemoryError::unsupportedDataType();
    auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::Float16, false);
    if (source.count() == 0)
        return result;
    const float *from = static_cast<const float *>(source.dataPointer());
    uint16_t *to = static_cast<uint16_t *>(result->dataPointer());
    if (source.isContiguous() && result->isContiguous()) {
        platform::coreml::floatToHalf(from, to, static_cast<std::size_t>(source.count()));
        return result;
    }
    // Padded or strided layouts: convert row by row so each value lands at its own element.
    const int64_t rowLength = source.shape().back();
    const int64_t sourceStep = source.strides().back();
    const int64_t destinationStep = result->strides().back();
    forEachRow(source.shape(), source.strides(), result->strides(),
               [&](int64_t sourceOffset, int64_t destinationOffset) {
                   if (sourceStep == 1 && destinationStep == 1) {
                       platform::coreml::floatToHalf(from + sourceOffset, to + destinationOffset,
                                                     static_cast<std::size_t>(rowLength));
                       return;
                   }
                   for (int64_t j = 0; j < rowLength; ++j) {
                       to[destinationOffset + j * destinationStep] =
                           platform::coreml::floatToHalf(from[sourceOffset + j * sourceStep]);
                   }
               });
    return result;
}

} // namespace DuzezorEduzu::ANEMemoryUtils
