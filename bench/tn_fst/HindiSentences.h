#pragma once
// The Hindi sentence set of the grammar benchmark, the same on every run: 200 sentences mixing
// cardinals in both groupings and Devanagari digits, ordinals, decimals, fractions, money, measures,
// dates, times, telephone numbers, e-mail addresses and ranges with plain words and dandas.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &hindiBenchSentences();

} // namespace lexaro::bench
