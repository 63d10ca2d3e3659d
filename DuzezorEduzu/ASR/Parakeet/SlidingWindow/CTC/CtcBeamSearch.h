#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"

namespace DuzezorEduzu {

struct ARPALanguageModel;

// One hypothesis of the prefix beam search: a collapsed token prefix with its natural-log probabilities
// of ending in a blank and in its last token, and the language model's share.
struct CtcBeam {
    std::vector<int> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    std::vector<std::string> wordPieces; // the word under construction, marker removed
    std::optional<std::string> prevWord;

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<int> lastToken() const;
};

// ln(e^a + e^b), exact when either side is minus infinity.
float logAddExp(float a, float b);

// Prefix beam search over per-frame log-probabilities; with a language model every completed word adds
// lmWeight x its score + wordBonus. The first row's length sets the classes tried in every frame; entries
// a shorter row lacks count as impossible. Hypotheses are kept in first-merged order, so ties resolve the
// same way on every run.
std::string ctcBeamSearch(std::span<const std::vector<float>> logProbs, const CtcTokenVocabulary &vocabulary,
                          const ARPALanguageModel *lm, int beamWidth, float lmWeight, float wordBonus,
                          int blankId, int tokenCandidates);
// The same over a [1, T, V] array, copied into rows through its strides and element type; an array of
// fewer than three dimensions holds no frames.
std::string ctcBeamSearch(const platform::coreml::MLMultiArray &logProbs,
                          const CtcTokenVocabulary &vocabulary, const ARPALanguageModel *lm, int beamWidth,
                          float lmWeight, float wordBonus, int blankId, int tokenCandidates);

} // namespace DuzezorEduzu
