#pragma once
// The English sentence set of the grammar benchmark, the same on every run: 200 sentences mixing
// cardinals, ordinals, decimals, fractions, money and measures with plain words and punctuation, then
// 200 rich in dates, times, telephone numbers, e-mail addresses, URLs, ranges and abbreviations.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &englishBenchSentences();

} // namespace lexaro::bench
