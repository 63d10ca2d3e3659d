#pragma once
// The seeds of the truth properties. Every truth road reads them from one setting, so one seed replays
// the same way on any road:
//   HARKENER_TRUTH_SEEDS=7            seed 7
//   HARKENER_TRUTH_SEEDS=3,17         seeds 3 and 17
//   HARKENER_TRUTH_SEEDS=100-140      seeds 100 to 140
// scripts/truth draws a random range and runs every road over it.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::truth {

inline constexpr const char *seedVariable = "HARKENER_TRUTH_SEEDS";

// The seeds of a run: `fixed` when HARKENER_TRUTH_SEEDS is unset or empty, otherwise its seeds and ranges
// in the order written. std::invalid_argument naming the setting when it is not such a list.
std::vector<std::uint32_t> seedsToRun(const std::vector<std::uint32_t> &fixed);

// Seeds and ranges as the setting writes them; the parse of seedsToRun.
std::vector<std::uint32_t> parseSeeds(const std::string &text);

// The one line that replays `seed` on one road: the seed setting, `settings` (other variables the road
// reads, may be empty), the test binary under build/tests and the road's gtest filter.
std::string replayLine(std::uint32_t seed, const std::string &binary, const std::string &testName,
                       const std::string &settings = {});

} // namespace testsupport::truth
