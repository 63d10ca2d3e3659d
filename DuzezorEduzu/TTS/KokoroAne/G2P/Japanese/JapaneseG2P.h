#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The Japanese front end of the Kokoro engine: a MeCab dictionary, its tokenizer and the ja_words
// list, loaded once from an asset folder. phonemize runs one call at a time.
class JapaneseG2P {
public:
    // The dictionary is loaded before "ja_words.txt", so its errors win over a missing word list.
    explicit JapaneseG2P(const std::filesystem::path &directory);

    // Throws KokoroAneError::inputProcessingFailed for blank input and for input without phonemes.
    std::string phonemize(std::string_view text);

    const CanonicalStringSet &dictionaryWords() const { return dictionaryWords_; }

private:
    JapaneseTokenizer tokenizer_;
    CanonicalStringSet dictionaryWords_;
    std::mutex mutex_;
};

} // namespace DuzezorEduzu
