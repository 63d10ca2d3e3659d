#include "platform/dsp/PackedWeight.h"

#include "platform/dsp/ProductPrimitives.h"

#include <cstdlib>
#include <new>

namespace platform::dsp {

namespace {

// Below this many values a weight's products are short enough that sgemm serves them as well.
constexpr int64_t kMinPackedValues = int64_t{1} << 16;

int64_t roundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

} // namespace

void PackedWeight::Free::operator()(float *p) const {
    std::free(p);
}

std::shared_ptr<const PackedWeight> PackedWeight::pack(const float *w, int64_t k, int64_t n,
                                                       bool storedTransposed) {
    return packGroups(w, 1, k, n, storedTransposed);
}

std::shared_ptr<const PackedWeight> PackedWeight::packGroups(const float *w, int64_t groups, int64_t k,
                                                             int64_t n, bool storedTransposed) {
    if (groups <= 0 || k <= 0 || n <= 0 || k * n < kMinPackedValues)
        return nullptr;
    const int64_t paddedK = roundUp(k, kPackedRowBlock), paddedN = roundUp(n, kPanel);
    if (paddedK * paddedN * 16 > k * n * 17 || !packedProductsAvailable(k, n))
        return nullptr;
    auto packed = std::shared_ptr<PackedWeight>(new PackedWeight());
    packed->k_ = k;
    packed->n_ = n;
    packed->groups_ = groups;
    packed->panelSize_ = paddedK * kPanel;
    packed->groupSize_ = paddedK * paddedN;
    packed->bytes_ = static_cast<std::size_t>(groups * paddedK * paddedN) * sizeof(float);
    void *memory = std::aligned_alloc(64, packed->bytes_);
    if (!memory)
        throw std::bad_alloc();
    packed->data_.reset(static_cast<float *>(memory));
    for (int64_t g = 0; g < groups; ++g)
        packWeightBlocked(w + g * k * n, k, n, storedTransposed, packed->data_.get() + g * packed->groupSize_);
    return packed;
}

} // namespace platform::dsp
