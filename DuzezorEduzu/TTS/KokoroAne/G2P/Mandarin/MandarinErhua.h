#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <span>
#include <string_view>
#include <vector>

// Whether a final "儿" colours the syllable before it, and the merge of such suffixes into it.
namespace DuzezorEduzu::MandarinErhua {

// `word` and `preceding` are characters; `preceding` is what came before the word in the same stretch.
bool isSuffix(std::span<const std::string_view> word, std::span<const std::string_view> preceding);

// Each "er" marked as a suffix is folded into the syllable before it (which becomes r-coloured),
// walking from the end; its own tone is dropped.
void merge(std::vector<MandarinPinyinNormalizer::Syllable> &syllables);

} // namespace DuzezorEduzu::MandarinErhua
