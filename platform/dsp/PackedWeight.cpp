#include "platform/dsp/PackedWeight.h"

#include "platform/dsp/ComputeThreads.h"
#include "platform/dsp/ProductPrimitives.h"
#include "platform/sys/LargeBuffer.h"

#include <algorithm>
#include <cstdlib>

namespace platform::dsp {

namespace {

// Moving a value costs about what this many multiply-adds of a product do, in the compute budget's
// unit (a memory-bound pass pays a helper from about 32 K values on).
constexpr int64_t kWorkPerMovedValue = ComputeThreads::kWorkPerThread / (int64_t{1} << 15);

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
    packed->data_.reset(static_cast<float *>(platform::sys::allocateLargeBuffer(packed->bytes_)));
    // Packing moves every value once, at memory speed: a large weight is shared out over the
    // compute pool in runs of whole panels, each of which packs on its own into its place.
    const int64_t panels = paddedN / kPanel;
    const ComputeThreads::Claim claim(groups * k * n * kWorkPerMovedValue);
    const int64_t runsPerGroup =
        std::min<int64_t>(panels, (int64_t{claim.threads()} * 4 + groups - 1) / groups);
    const int64_t stride = storedTransposed ? k : n;
    float *target = packed->data_.get();
    ComputeThreads::run(claim.threads(), groups * runsPerGroup, [&](int64_t part) {
        const int64_t g = part / runsPerGroup, run = part % runsPerGroup;
        const int64_t firstPanel = panels * run / runsPerGroup, endPanel = panels * (run + 1) / runsPerGroup;
        const int64_t column = firstPanel * kPanel, columns = std::min(n, endPanel * kPanel) - column;
        const float *source = w + g * k * n + (storedTransposed ? column * k : column);
        packWeightBlocked(source, k, columns, storedTransposed, stride,
                          target + g * packed->groupSize_ + firstPanel * packed->panelSize_);
    });
    return packed;
}

} // namespace platform::dsp
