#pragma once
#include "platform/dsp/ProductPrimitives.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::dsp {

// The constant right operand W [k, n] of a product, reordered once at load into the blocked layout
// oneDNN's matmul kernels read fastest: panels of kPanel columns, one after another, each holding
// all k rows. Any run of whole panels is itself a packed operand, so a product can be split over
// threads by columns without touching the plain weight, which is no longer kept.
class PackedWeight {
public:
    static constexpr int64_t kPanel = kPackedPanel;

    // Packs `w`, stored row-major as [n, k] when `storedTransposed` (a linear layer's weight) or as
    // [k, n]. Null when this CPU has no blocked kernel for it, or when it is too small to gain or
    // its padding would cost more than a sixteenth of its size.
    static std::shared_ptr<const PackedWeight> pack(const float *w, int64_t k, int64_t n,
                                                    bool storedTransposed);
    // The same for `groups` independent operands stored one after another, each [n, k] (or [k, n]):
    // a grouped convolution's weight, one product per group.
    static std::shared_ptr<const PackedWeight> packGroups(const float *w, int64_t groups, int64_t k, int64_t n,
                                                          bool storedTransposed);

    int64_t k() const { return k_; }
    int64_t n() const { return n_; }
    int64_t groups() const { return groups_; }
    // The packed operand of `group` from column `column` on (a multiple of kPanel) to the last one.
    const float *fromColumn(int64_t column, int64_t group = 0) const {
        return data_.get() + group * groupSize_ + column / kPanel * panelSize_;
    }
    std::size_t bytes() const { return bytes_; }

private:
    struct Free {
        void operator()(float *p) const;
    };
    int64_t k_ = 0, n_ = 0, groups_ = 1, panelSize_ = 0, groupSize_ = 0;
    std::size_t bytes_ = 0;
    std::unique_ptr<float[], Free> data_;
};

} // namespace platform::dsp
