#pragma once
// The English sentence set of the grammar benchmark: 200 sentences mixing cardinals, ordinals,
// decimals, fractions, money and measures with plain words and punctuation, the same on every run.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &englishBenchSentences();

} // namespace lexaro::bench
