#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <optional>
#include <stdexcept>

namespace DuzezorEduzu::MandarinToneSandhiPOS {

namespace {

using MandarinPinyinNormalizer::Syllable;

void checkArguments(std::size_t syllableCount, const std::vector<WordRange> &words,
                    const std::vector<std::string> &tags) {
    if (words.size() != tags.size())
        throw std::invalid_argument("MandarinToneSandhiPOS: " + std::to_string(words.size()) + " words but " +
                                    std::to_string(tags.size()) + " tags");
    for (const WordRange &word : words)
        if (word.lowerBound > word.upperBound || word.upperBound > syllableCount)
            throw std::invalid_argument("MandarinToneSandhiPOS: word range " +
                                        std::to_string(word.lowerBound) + "..<" +
                                        std::to_string(word.upperBound) + " is not within " +
                                        std::to_string(syllableCount) + " syllables");
    if (syllableCount >= 2 && words.empty())
        throw std::invalid_argument("MandarinToneSandhiPOS: no words for " + std::to_string(syllableCount) +
                                    " syllables");
}

void applyBuYiSandhi(std::vector<Syllable> &syllables, const std::vector<WordRange> &words,
                     const std::vector<std::string> &tags) {
    // The word covering each syllable; the last listed wins where ranges overlap.
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = words[w].lowerBound; i < words[w].upperBound; ++i)
            wordOf[i] = w;
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        Syllable &cur = syllables[j];
        const Syllable &next = syllables[j + 1];
        if (cur.base == "bu" && cur.tone == 4 && next.tone == 4) {
            // A不A (是不是) keeps the fourth tone.
            const bool aBuA = j > 0 && UnicodeUtf8::canonicallyEqual(syllables[j - 1].base, next.base);
            if (!aBuA)
                cur.tone = 2;
        } else if (cur.base == "yi" && cur.tone == 1) {
            if (wordOf[j]) {
                const WordRange &word = words[*wordOf[j]];
                if (word.upperBound - word.lowerBound == 1 && tags[*wordOf[j]] == "m")
                    continue;
            }
            if (next.tone >= 1 && next.tone <= 3)
                cur.tone = 4;
            else if (next.tone == 4)
                cur.tone = 2;
        }
    }
}

void applyThirdToneSandhi(std::vector<Syllable> &syllables, const std::vector<WordRange> &words) {
    for (const WordRange &word : words)
        for (std::size_t i = word.lowerBound; i + 1 < word.upperBound; ++i)
            if (syllables[i].tone == 3 && syllables[i + 1].tone == 3)
                syllables[i].tone = 2;
    for (std::size_t w = 0; w + 1 < words.size(); ++w) {
        const WordRange &first = words[w];
        const WordRange &second = words[w + 1];
        if (first.lowerBound == first.upperBound || second.lowerBound == second.upperBound)
            continue;
        Syllable &last = syllables[first.upperBound - 1];
        if (last.tone == 3 && syllables[second.lowerBound].tone == 3)
            last.tone = 2;
    }
}

} // namespace

void apply(std::vector<Syllable> &syllables, const std::vector<WordRange> &words,
           const std::vector<std::string> &tags) {
    checkArguments(syllables.size(), words, tags);
    if (syllables.size() <= 1)
        return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

} // namespace DuzezorEduzu::MandarinToneSandhiPOS
