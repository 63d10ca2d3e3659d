#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/G2P/G2PModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePhonemeLexicon.h"
#include "DuzezorEduzu/TTS/Shared/EnglishInitialisms.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"

#include <array>
#include <exception>

namespace DuzezorEduzu {

namespace StyleTTS2PhonemizerDetail {

const AppLogger &logger() {
    static const AppLogger instance("StyleTTS2Phonemizer");
    return instance;
}

std::shared_ptr<const CanonicalStringMap<std::vector<std::string>>>
canonicalLexicon(const StyleTTS2Phonemizer::Lexicon &lexicon) {
    auto out = std::make_shared<CanonicalStringMap<std::vector<std::string>>>();
    out->reserve(lexicon.size());
    for (const auto &[word, pieces] : lexicon)
        out->insertOrAssign(word, pieces);
    return out;
}

const CanonicalStringSet &punctuationSet() {
    static const CanonicalStringSet set = [] {
        CanonicalStringSet out;
        for (std::string_view character : UnicodeUtf8::characters(StyleTTS2TextCleaner::punctuation))
            out.insert(character);
        return out;
    }();
    return set;
}

bool isPunctuation(std::string_view word) {
    for (UnicodeUtf8::CharacterCursor cursor(word); !cursor.atEnd(); cursor.advance())
        if (!punctuationSet().contains(cursor.peek()))
            return false;
    return true;
}

// Two to five characters, all ASCII capitals (so bytes count characters).
bool isCapitalInitialism(std::string_view word) {
    if (word.size() < 2 || word.size() > 5)
        return false;
    for (char c : word)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    UnicodeUtf8::CharacterCursor cursor(text);
    for (std::size_t i = 0; i < count && !cursor.atEnd(); ++i)
        cursor.advance();
    return std::string(text.substr(0, cursor.atEnd() ? text.size() : cursor.offset()));
}

} // namespace StyleTTS2PhonemizerDetail

StyleTTS2Phonemizer::StyleTTS2Phonemizer(const Lexicon &wordToPhonemes, const Lexicon &caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(wordToPhonemes, caseSensitiveWordToPhonemes,
                          [](const std::string &word) { return G2PModel::shared().phonemize(word); }) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(const Lexicon &wordToPhonemes, const Lexicon &caseSensitiveWordToPhonemes,
                                         NeuralFallback neuralFallback)
    : neuralFallback(std::move(neuralFallback)),
      wordToPhonemes(StyleTTS2PhonemizerDetail::canonicalLexicon(wordToPhonemes)),
      caseSensitiveWordToPhonemes(StyleTTS2PhonemizerDetail::canonicalLexicon(caseSensitiveWordToPhonemes)) {}

const std::map<std::string, std::string> &StyleTTS2Phonemizer::misakiShorthand() {
    static const std::map<std::string, std::string> table{{"A", "e\u026a"},
                                                          {"O", "o\u028a"},
                                                          {"I", "a\u026a"},
                                                          {"Y", "\u0254\u026a"},
                                                          {"W", "a\u028a"}};
    return table;
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view text) {
    // The keys are single ASCII capitals, which have no other canonical spelling; a text without
    // any of their bytes passes unchanged.
    if (text.find_first_of("AOIYW") == std::string_view::npos)
        return std::string(text);
    static const std::array<const std::string *, 128> byByte = [] {
        std::array<const std::string *, 128> table{};
        for (const auto &[key, expansion] : misakiShorthand())
            table[static_cast<unsigned char>(key[0])] = &expansion;
        return table;
    }();
    std::string out;
    out.reserve(text.size() + 8);
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        const auto byte = static_cast<unsigned char>(character[0]);
        if (character.size() == 1 && byte < 128 && byByte[byte])
            out += *byByte[byte];
        else
            out += character;
    });
    return out;
}

std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    };
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        bool space = false;
        bool wordCharacter = false;
        if (character.size() == 1) {
            // ASCII: the same classes, without the property look-ups.
            const char c = character[0];
            space = c == ' ' || (c >= '\t' && c <= '\r');
            wordCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '\'' || c == '-';
        } else {
            space = UnicodeUtf8::isWhiteSpace(character);
            wordCharacter = UnicodeUtf8::isLetter(character) || UnicodeUtf8::isNumber(character);
        }
        if (space) {
            flush();
        } else if (wordCharacter) {
            current += character;
        } else {
            flush();
            words.emplace_back(character);
        }
    });
    flush();
    return words;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    return KokoroAneEnglishPhonemizer::normalizeKey(word);
}

std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lookupLexicon(std::string_view word) const {
    if (const auto *entry = findLexiconEntry(word))
        return *entry;
    return std::nullopt;
}

const std::vector<std::string> *StyleTTS2Phonemizer::findLexiconEntry(std::string_view word) const {
    if (const auto *entry = caseSensitiveWordToPhonemes->find(word))
        return entry;
    const std::string key = normalizeKey(word);
    if (key.empty())
        return nullptr;
    if (const auto *entry = caseSensitiveWordToPhonemes->find(key))
        return entry;
    return wordToPhonemes->find(key);
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes->empty() || word.empty())
        return std::nullopt;
    std::string out;
    bool complete = true;
    UnicodeUtf8::forEachCharacter(word, [&](std::string_view character) {
        if (!complete)
            return;
        const auto *entry = caseSensitiveWordToPhonemes->find(character);
        if (!entry || entry->empty()) {
            complete = false;
            return;
        }
        if (!out.empty())
            out += ' ';
        out += expandMisakiShorthand(joinedPhonemeSymbols(*entry));
    });
    if (!complete)
        return std::nullopt;
    return out;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string trimmed = UnicodeUtf8::trimmedWhiteSpace(text);
    if (trimmed.empty())
        return "";
    return phonemizeNormalized(EnglishTextNormalizer::normalizeForFrontend(trimmed), text);
}

std::string StyleTTS2Phonemizer::phonemizeNormalized(std::string_view normalized, std::string_view input) const {
    namespace detail = StyleTTS2PhonemizerDetail;
    const std::vector<std::string> words = splitWords(normalized);

    std::vector<std::string> pieces;
    pieces.reserve(words.size());
    std::size_t lexiconHits = 0;
    std::size_t neuralFallbacks = 0;
    std::size_t resolved = 0;
    const auto &overrides = EnglishInitialisms::letterNameOverrides();

    for (const std::string &word : words) {
        if (word.empty())
            continue;
        if (detail::isPunctuation(word)) {
            pieces.push_back(word);
            ++resolved;
            continue;
        }
        if (overrides.contains(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                ++resolved;
                continue;
            }
            detail::logger().notice("Letter-name override '" + word +
                                    "' unspellable (missing per-letter lexicon entries); falling back to the "
                                    "bundled pronunciation");
        }
        if (const auto *entry = findLexiconEntry(word); entry && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(joinedPhonemeSymbols(*entry)));
            ++lexiconHits;
            ++resolved;
            continue;
        }
        if (detail::isCapitalInitialism(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                ++resolved;
                continue;
            }
        }
        // A failing model must not lose the text: the word passes on as its own letters.
        std::optional<std::string> failure;
        std::optional<std::vector<std::string>> predicted;
        try {
            predicted = neuralFallback ? neuralFallback(word) : std::nullopt;
        } catch (const std::exception &e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (failure) {
            detail::logger().warning("G2P failed for '" + word + "': " + *failure + "; passing graphemes");
            pieces.push_back(word);
            continue;
        }
        if (!predicted || predicted->empty()) {
            detail::logger().notice("G2P returned nil for '" + word + "'; passing graphemes");
            pieces.push_back(word);
            continue;
        }
        pieces.push_back(expandMisakiShorthand(joinedPhonemeSymbols(*predicted)));
        ++neuralFallbacks;
        ++resolved;
    }

    if (!wordToPhonemes->empty())
        detail::logger().debug("Phonemized " + std::to_string(words.size()) + " tokens \u2014 lexicon hits: " +
                               std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(neuralFallbacks));
    if (resolved == 0)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  detail::firstCharacters(input, 40) + "')");

    std::size_t size = pieces.size();
    for (const auto &piece : pieces)
        size += piece.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += pieces[i];
    }
    return out;
}

std::vector<int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

} // namespace DuzezorEduzu
