#pragma once
#include <cstdint>

namespace HarkenerCore {

// A half-open range of sample indices: `lower` included, `upper` excluded.
struct SampleRange {
    int64_t lower = 0;
    int64_t upper = 0;

    int64_t count() const { return upper - lower; }
    bool operator==(const SampleRange &) const = default;
};

} // namespace HarkenerCore
