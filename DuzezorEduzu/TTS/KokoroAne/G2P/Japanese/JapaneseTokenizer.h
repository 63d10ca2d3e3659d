#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// MeCab-style segmentation: a lattice of dictionary words and unknown-word guesses, and the cheapest
// path through it by word and connection costs. Holds no state beyond the shared dictionary, so one
// tokenizer may run on several threads at once.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron; // empty for guessed words
        std::string kana; // empty for guessed words
        int charType = 0; // default category of the first character
        bool isUnknown = false;

        bool operator==(const Word &) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    const JapaneseMecabDictionary &dictionary() const { return *dictionary_; }

    // The words of the cheapest path in text order; empty when no path reaches the end.
    std::vector<Word> tokenize(std::string_view text) const;

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
};

} // namespace DuzezorEduzu
