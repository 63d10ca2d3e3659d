#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/Shared/EnglishInitialisms.h"

#include <algorithm>
#include <exception>

namespace DuzezorEduzu {

namespace KokoroAneEnglishDetail {

namespace U = UnicodeUtf8;

// Function-local statics: built once, safe against a concurrent first use.
const CanonicalStringSet &voicelessNonSibilants() {
    static const CanonicalStringSet set{"p", "t", "k", "f", "\u03b8"};
    return set;
}

const CanonicalStringSet &sibilants() {
    static const CanonicalStringSet set{"s", "z", "\u0283", "\u0292", "\u02a7", "\u02a4"};
    return set;
}

const CanonicalStringSet &smartApostrophes() {
    static const CanonicalStringSet set{"\u2019", "\u2018", "\u02bc"};
    return set;
}

const CanonicalStringSet &knownLeadingApostropheWords() {
    static const CanonicalStringSet set{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return set;
}

const AppLogger &englishPhonemizerLogger() {
    static const AppLogger logger("KokoroAneEnglishPhonemizer");
    return logger;
}

std::optional<std::string> joinedSymbols(const std::vector<std::string> &symbols) {
    if (symbols.empty())
        return std::nullopt;
    std::size_t size = 0;
    for (const auto &symbol : symbols)
        size += symbol.size();
    std::string out;
    out.reserve(size);
    for (const auto &symbol : symbols)
        out += symbol;
    return out;
}

// Whether the (lower-cased) word ends with the two characters "'" and "s". Neither can be extended
// or joined, and neither has another canonical spelling, so the bytes decide.
bool endsWithApostropheS(std::string_view lowered) {
    return lowered.size() >= 2 && lowered.substr(lowered.size() - 2) == "'s";
}

bool isAsciiCapitalInitialism(std::string_view word) {
    // Every character an ASCII capital means every byte is one, so bytes count characters.
    if (word.size() < 2 || word.size() > 5)
        return false;
    for (char c : word)
        if (c < 'A' || c > 'Z')
            return false;
    return true;
}

std::string describeFailure(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool containsSmartApostrophe(std::string_view text) {
    // Each smart apostrophe is a single scalar of two or three bytes; without one, nothing to do.
    return text.find("\u2019") != std::string_view::npos || text.find("\u2018") != std::string_view::npos ||
           text.find("\u02bc") != std::string_view::npos;
}

// The lookup key of an already lower-cased word: letters, marks, decimal digits and "'" only.
std::string keyOfLowered(std::string_view lowered) {
    std::string key;
    key.reserve(lowered.size());
    std::size_t offset = 0;
    while (offset < lowered.size()) {
        const std::size_t start = offset;
        const char32_t c = UnicodeUtf8::nextScalar(lowered, offset);
        if (c == U'\'' || UnicodeUtf8::isLetterOrMark(c) || UnicodeUtf8::isDecimalDigit(c))
            key.append(lowered, start, offset - start);
    }
    return key;
}

bool isLetterNameOverride(std::string_view word) {
    const auto &overrides = EnglishInitialisms::letterNameOverrides();
    return std::any_of(overrides.begin(), overrides.end(), [&](const std::string &o) { return o == word; });
}

} // namespace KokoroAneEnglishDetail

std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view text) {
    if (!KokoroAneEnglishDetail::containsSmartApostrophe(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::string_view character : UnicodeUtf8::characters(text))
        if (KokoroAneEnglishDetail::smartApostrophes().contains(character))
            out += '\'';
        else
            out += character;
    return out;
}

bool KokoroAneEnglishPhonemizer::startsKnownLeadingApostropheWord(std::string_view text,
                                                                  std::size_t apostrophe) {
    UnicodeUtf8::CharacterCursor cursor(text.substr(apostrophe));
    if (!UnicodeUtf8::isLetter(cursor.peek(1)))
        return false;
    cursor.advance();
    std::string run = "'";
    for (; !cursor.atEnd() && UnicodeUtf8::isLetter(cursor.peek()); cursor.advance())
        run += cursor.peek();
    return KokoroAneEnglishDetail::knownLeadingApostropheWords().contains(UnicodeUtf8::lowercased(run));
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        if (!current.empty()) {
            out.push_back(std::move(current));
            current.clear();
        }
    };
    for (UnicodeUtf8::CharacterCursor cursor(text); !cursor.atEnd(); cursor.advance()) {
        const std::string_view ch = cursor.peek();
        if (UnicodeUtf8::isWhiteSpace(ch)) {
            flush();
        } else if (ch == "'") {
            const std::string_view next = cursor.peek(1);
            const bool boundary =
                next.empty() || !(UnicodeUtf8::isLetter(next) || UnicodeUtf8::isNumber(next));
            if (!current.empty() && !boundary) {
                current += ch; // an inner apostrophe, as in a contraction
            } else if (!current.empty()) {
                flush();
                out.emplace_back("'");
            } else if (startsKnownLeadingApostropheWord(text, cursor.offset())) {
                current += ch;
            } else {
                out.emplace_back("'");
            }
        } else if (UnicodeUtf8::isLetter(ch) || UnicodeUtf8::isNumber(ch) || ch == "-") {
            current += ch;
        } else {
            flush();
            out.emplace_back(ch);
        }
    }
    flush();
    return out;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    return KokoroAneEnglishDetail::keyOfLowered(UnicodeUtf8::lowercased(word));
}

std::string KokoroAneEnglishPhonemizer::possessiveSuffix(std::string_view stemPhonemes) {
    const std::string_view last = UnicodeUtf8::lastCharacter(stemPhonemes);
    if (KokoroAneEnglishDetail::voicelessNonSibilants().contains(last))
        return "s";
    if (KokoroAneEnglishDetail::sibilants().contains(last))
        return "\u1d7bz";
    return "z";
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupWithKey(std::string_view word,
                                                                     std::string_view key,
                                                                     std::string_view lowered) const {
    // The first key present decides, even when its list was emptied by vocabulary filtering.
    if (!caseSensitiveWordToPhonemes.empty()) {
        if (const auto *entry = caseSensitiveWordToPhonemes.find(word))
            return KokoroAneEnglishDetail::joinedSymbols(*entry);
        // The same string again cannot hit where it just missed.
        if (key != word)
            if (const auto *entry = caseSensitiveWordToPhonemes.find(key))
                return KokoroAneEnglishDetail::joinedSymbols(*entry);
    }
    if (!wordToPhonemes.empty()) {
        if (const auto *entry = wordToPhonemes.find(lowered))
            return KokoroAneEnglishDetail::joinedSymbols(*entry);
        if (key != lowered)
            if (const auto *entry = wordToPhonemes.find(key))
                return KokoroAneEnglishDetail::joinedSymbols(*entry);
    }
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(std::string_view word) const {
    const std::string lowered = UnicodeUtf8::lowercased(word);
    return lookupWithKey(word, KokoroAneEnglishDetail::keyOfLowered(lowered), lowered);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::customEntry(std::string_view word,
                                                                   std::string_view key) const {
    if (customLexicon.empty())
        return std::nullopt;
    if (const auto *value = customLexicon.find(word))
        return *value;
    if (const auto *value = customLexicon.find(key))
        return *value;
    return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
    if (caseSensitiveWordToPhonemes.empty())
        return std::nullopt;
    std::string out;
    bool first = true;
    for (std::string_view character : UnicodeUtf8::characters(word)) {
        const auto *entry = caseSensitiveWordToPhonemes.find(character);
        if (!entry || entry->empty())
            return std::nullopt;
        if (!first)
            out += ' ';
        out += *KokoroAneEnglishDetail::joinedSymbols(*entry);
        first = false;
    }
    if (first)
        return std::nullopt;
    return out;
}

std::optional<std::string>
KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(std::string_view word,
                                                           std::string_view lowered) const {
    if (word.find('-') == std::string_view::npos || !KokoroAneEnglishDetail::endsWithApostropheS(lowered))
        return std::nullopt;
    const std::string_view stem = UnicodeUtf8::droppingLastCharacters(word, 2);
    if (stem.empty() || UnicodeUtf8::lastCharacter(stem) == "'")
        return std::nullopt;
    std::optional<std::string> pronunciation = customEntry(stem, normalizeKey(stem));
    if (!pronunciation)
        pronunciation = lookupMisakiWord(stem);
    if (!pronunciation || pronunciation->empty())
        return std::nullopt;
    return *pronunciation + possessiveSuffix(*pronunciation);
}

std::optional<std::string>
KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(std::string_view word, bool allowFallback,
                                                      const Fallback &fallback) const {
    std::vector<std::string> parts;
    std::string part;
    for (std::string_view character : UnicodeUtf8::characters(word)) {
        if (character == "-") {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += character;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    if (parts.size() < 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<std::string> resolved = resolveWord(parts[i], allowFallback, fallback);
        if (!resolved || resolved->empty())
            return std::nullopt;
        if (i > 0)
            out += ' ';
        out += *resolved;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(std::string_view word,
                                                                         std::string_view lowered,
                                                                         const Fallback &fallback) const {
    if (!KokoroAneEnglishDetail::endsWithApostropheS(lowered) || UnicodeUtf8::characterCount(lowered) < 3)
        return std::nullopt;
    // The stem keeps its capitals so that it still reaches the case-sensitive lexicon.
    const std::string_view stem = UnicodeUtf8::droppingLastCharacters(word, 2);
    if (stem.empty() || UnicodeUtf8::lastCharacter(stem) == "'")
        return std::nullopt;
    const std::optional<std::string> resolved = resolveWord(stem, false, fallback);
    if (!resolved || resolved->empty())
        return std::nullopt;
    return *resolved + possessiveSuffix(*resolved);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(std::string_view word, bool allowFallback,
                                                                   const Fallback &fallback) const {
    const std::string lowered = UnicodeUtf8::lowercased(word);
    const std::string key = KokoroAneEnglishDetail::keyOfLowered(lowered);

    if (auto custom = customEntry(word, key))
        return custom;

    if (KokoroAneEnglishDetail::isLetterNameOverride(word)) {
        if (auto spelled = spellAsLetterNames(word))
            return spelled;
        KokoroAneEnglishDetail::englishPhonemizerLogger().warning(
            "Letter-name override '" + std::string(word) +
            "' unspellable (missing per-letter lexicon entries); " +
            "falling back to the bundled pronunciation");
    }

    if (auto found = lookupWithKey(word, key, lowered))
        return found;

    if (KokoroAneEnglishDetail::isAsciiCapitalInitialism(word))
        if (auto spelled = spellAsLetterNames(word))
            return spelled;

    if (auto possessive = resolveWholeCompoundPossessive(word, lowered))
        return possessive;

    if (word.find('-') != std::string_view::npos)
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback))
            return compound;

    if (auto possessive = resolvePossessive(word, lowered, fallback))
        return possessive;

    if (!allowFallback || key.empty())
        return std::nullopt;
    std::optional<std::vector<std::string>> symbols;
    try {
        symbols = fallback(key);
    } catch (...) {
        KokoroAneEnglishDetail::englishPhonemizerLogger().warning(
            "G2P failed on word '" + key +
            "': " + KokoroAneEnglishDetail::describeFailure(std::current_exception()));
        throw;
    }
    if (!symbols || symbols->empty()) {
        KokoroAneEnglishDetail::englishPhonemizerLogger().warning("G2P returned nil for word '" + key +
                                                                  "' \u2014 skipping");
        return std::nullopt;
    }
    return KokoroAneEnglishDetail::joinedSymbols(*symbols);
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const Fallback &fallback) const {
    const std::string trimmed = UnicodeUtf8::trimmedWhiteSpace(text);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");

    // The pieces joined by single spaces, written as they come; punctuation joins the piece before it,
    // or is the first piece itself.
    std::string out;
    out.reserve(trimmed.size() * 2);
    bool anyPiece = false;
    auto startPiece = [&] {
        if (anyPiece)
            out += ' ';
        anyPiece = true;
    };
    for (const std::string &word : splitWords(normalizeApostrophes(trimmed))) {
        if (word.empty())
            continue;
        const std::size_t length = UnicodeUtf8::characterCount(word);
        if (length > 1 || UnicodeUtf8::isLetter(word) || UnicodeUtf8::isNumber(word)) {
            if (auto resolved = resolveWord(word, true, fallback)) {
                startPiece();
                out += *resolved;
            }
        } else if (allowedPunctuation.contains(word)) {
            if (!anyPiece)
                startPiece();
            out += word;
        }
    }
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return out;
}

} // namespace DuzezorEduzu
