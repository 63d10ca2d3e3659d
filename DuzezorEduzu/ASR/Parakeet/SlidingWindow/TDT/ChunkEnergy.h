#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

// Sample energies of the chunk planner and the order it ranks them in.
namespace DuzezorEduzu::ChunkEnergy {

// Sum of the squared samples, in double precision (in no fixed order): the square of a finite float can
// pass the float range, and a level taken from a float sum would be infinite.
double sumOfSquares(const float *samples, std::size_t count);

// A strict weak order on floats with every NaN after every number, so sorting any input is defined.
inline bool lessNaNLast(float a, float b) {
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// The element at `index` of `values` sorted ascending, NaNs last; std::out_of_range naming `index` when
// it is not below the count.
float valueAtSortedIndex(std::vector<float> values, std::size_t index);

} // namespace DuzezorEduzu::ChunkEnergy
