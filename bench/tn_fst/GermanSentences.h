#pragma once
// The German sentence set of the grammar benchmark, the same on every run: 200 sentences mixing
// cardinals, ordinals, decimals, fractions, money, measures, dates, times, telephone numbers, e-mail
// addresses and ranges with plain words and punctuation.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &germanBenchSentences();

} // namespace lexaro::bench
