#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The user's own readings of Mandarin words, consulted before the pinyin dictionary, longest word
// first. Validated completely when built; an immutable value afterwards. Every failure is
// KokoroAneError::inputProcessingFailed, except a file that cannot be read at all.
struct MandarinCustomLexicon {
    struct Token {
        enum class Case { syllable, bopomofo };

        static Token syllable(MandarinPinyinNormalizer::Syllable value);
        // Text in the model's token alphabet, without the "@" it was written with.
        static Token bopomofo(std::string text);

        Case tokenCase = Case::syllable;
        MandarinPinyinNormalizer::Syllable syllableValue; // the syllable case's payload
        std::string bopomofoText;                         // the bopomofo case's payload

        // Same case and equal payloads.
        bool operator==(const Token &other) const;
    };

    struct Match {
        std::size_t length = 0; // in characters
        std::vector<Token> tokens;
    };

    CanonicalStringMap<std::vector<Token>> entries;
    std::size_t maxKeyCharCount = 0; // length in characters of the longest word

    MandarinCustomLexicon() = default;
    // Exactly these entries; nothing is checked.
    explicit MandarinCustomLexicon(CanonicalStringMap<std::vector<Token>> tokens);
    // Every token text parsed and validated; throws on the first bad word or token.
    explicit MandarinCustomLexicon(const CanonicalStringMap<std::vector<std::string>> &tokenTexts);

    static const MandarinCustomLexicon &empty();
    std::size_t count() const { return entries.size(); }
    bool isEmpty() const { return entries.empty(); }

    // The longest word that starts at `start` in the characters, if any.
    std::optional<Match> longestMatch(std::span<const std::string_view> characters, std::size_t start) const;
    // This lexicon's words with the other's added; the other's tokens win for a word in both.
    MandarinCustomLexicon merged(const MandarinCustomLexicon &other) const;

    // One word per line, then its tokens: pinyin with a tone digit ("zi4") or "@" and token symbols.
    static MandarinCustomLexicon parse(std::string_view text);
    // Strict UTF-8; the reading error of an unreadable file is passed on unchanged.
    static MandarinCustomLexicon load(const std::filesystem::path &file);

    bool operator==(const MandarinCustomLexicon &other) const;

private:
    using WordTokenTexts = std::pair<std::string, const std::vector<std::string> *>;

    static const CanonicalStringSet &allowedBopomofoCharSet();
    static std::string validateBopomofo(std::string_view text, const std::string &word);
    static Token parseToken(const std::string &token, const std::string &word);
    // Validated in the order given; the first failure ends the construction.
    static CanonicalStringMap<std::vector<Token>> parsedEntries(const std::vector<WordTokenTexts> &words);
};

} // namespace DuzezorEduzu
