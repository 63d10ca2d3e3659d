#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <string>
#include <vector>

// Tone sandhi with word boundaries and part-of-speech tags ("m" marks a numeral), for callers that
// have a tagged segmentation.
namespace DuzezorEduzu::MandarinToneSandhiPOS {

// Syllable indices of one word, lower bound included, upper bound excluded.
struct WordRange {
    std::size_t lowerBound = 0;
    std::size_t upperBound = 0;
};

// One tag per word. Throws std::invalid_argument, changing nothing, when the lists differ in length,
// a range is reversed or reaches past the syllables, or two or more syllables come with no word.
void apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables, const std::vector<WordRange> &words,
           const std::vector<std::string> &tags);

} // namespace DuzezorEduzu::MandarinToneSandhiPOS
