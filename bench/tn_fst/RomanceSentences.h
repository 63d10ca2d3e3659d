#pragma once
// The Spanish and French sentence sets of the grammar benchmark, the same on every run: 200 sentences
// each, mixing cardinals, ordinals, decimals, fractions, money, measures, dates, times, telephone
// numbers, e-mail addresses and ranges with plain words and punctuation.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &spanishBenchSentences();
const std::vector<std::string> &frenchBenchSentences();

} // namespace lexaro::bench
