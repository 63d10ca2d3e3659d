#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <vector>

// Tone changes of 不, 一 and runs of third tones over a plain stretch of syllables, without words.
namespace DuzezorEduzu::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables);

} // namespace DuzezorEduzu::MandarinToneSandhi
