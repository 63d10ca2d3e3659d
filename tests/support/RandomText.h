#pragma once
#include <random>
#include <span>
#include <string>

namespace testsupport {

// A text of `pieces` parts, each drawn uniformly from `parts` with `rng`: reproducible for a seed.
std::string randomText(std::mt19937 &rng, std::span<const char *const> parts, int pieces);

} // namespace testsupport
