#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// Token id -> text piece; a piece that begins a word starts with "▁".
using CtcTokenVocabulary = std::map<int64_t, std::string>;

// Best class per frame (lowest id on ties), repeats collapsed, blanks dropped, then the ids as text.
// An empty row is skipped and leaves the previous class as it was.
std::string ctcGreedyDecode(std::span<const std::vector<float>> logProbs,
                            const CtcTokenVocabulary &vocabulary, int blankId);
// The same over a [1, T, V] score array, read through its strides and element type; an array of fewer
// than three dimensions, or without classes, holds no frames.
std::string ctcGreedyDecode(const platform::coreml::MLMultiArray &logProbs,
                            const CtcTokenVocabulary &vocabulary, int blankId);

// The pieces of the ids the vocabulary holds, joined, "▁" as a space, spaces (Zs) and tabs trimmed at
// both ends; runs of spaces inside stay.
std::string decodeCtcTokenIds(std::span<const int> tokenIds, const CtcTokenVocabulary &vocabulary);

} // namespace DuzezorEduzu
