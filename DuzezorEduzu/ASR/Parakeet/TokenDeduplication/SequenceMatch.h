#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// `length` elements from `leftStartIndex` of the first sequence pair up, one by one, with `length`
// elements from `rightStartIndex` of the second.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;

    bool operator==(const SequenceMatch &) const = default;
};

} // namespace DuzezorEduzu
