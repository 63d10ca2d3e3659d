#pragma once
// The Mandarin and Japanese sentence sets of the grammar benchmark, the same on every run: 200
// sentences each, mixing cardinals, ordinals, decimals, fractions, money, measures, dates, times,
// telephone numbers, e-mail addresses and ranges (some in full-width digits) with plain text.
#include <string>
#include <vector>

namespace lexaro::bench {

const std::vector<std::string> &mandarinBenchSentences();
const std::vector<std::string> &japaneseBenchSentences();

} // namespace lexaro::bench
