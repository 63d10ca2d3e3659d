#pragma once
// Benchmark sentence sets built from templates: each "#" of a template takes a value from the next
// list of values in turn, chosen by a seeded generator, so a set is the same on every run.
#include <string>
#include <vector>

namespace lexaro::bench {

struct SentenceShapes {
    std::vector<std::string> templates; // "#" marks a value slot
    std::vector<std::vector<std::string>> values;
};

std::vector<std::string> templatedSentences(const SentenceShapes &shapes, unsigned seed, int count);

} // namespace lexaro::bench
