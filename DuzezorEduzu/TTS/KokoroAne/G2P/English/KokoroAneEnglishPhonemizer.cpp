#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePossessiveChain.h"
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

// The joined symbols of a lexicon entry; none for a list emptied by vocabulary filtering.
std::optional<std::string> spokenEntry(const KokoroAnePhonemeLexicon::Entry &entry) {
    return entry.hasSymbols ? std::optional<std::string>(entry.joined) : std::nullopt;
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

// Whether one of the known words that begin with an apostrophe starts at the cursor's apostrophe. The
// longest has five letters after the apostrophe, and no lower-casing or canonical equivalent of a longer
// run of letters is shorter, so no more than six characters ahead are looked at: a text full of
// apostrophes is read in time that grows with its length, not with its square.
bool knownLeadingApostropheWordAt(const UnicodeUtf8::CharacterCursor &cursor) {
    constexpr std::size_t longestKnownWord = 5; // "'twere"
    if (!UnicodeUtf8::isLetter(cursor.peek(1)))
        return false;
    std::string run = "'";
    for (std::size_t ahead = 1;; ++ahead) {
        const std::string_view character = cursor.peek(ahead);
        if (character.empty() || !UnicodeUtf8::isLetter(character))
            break;
        if (ahead > longestKnownWord)
            return false;
        run += character;
    }
    return knownLeadingApostropheWords().contains(UnicodeUtf8::lowercased(run));
}

// The words and single marks of a text in order, as views into it: a word is a run of letters,
// numbers, "-" and inner apostrophes (or one of the known words that start with one), so its
// characters stand next to each other in the text.
template <typename Visit> void forEachPiece(std::string_view text, Visit &&visit) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t wordStart = none, wordEnd = 0;
    auto extend = [&](std::size_t at, std::string_view ch) {
        if (wordStart == none)
            wordStart = at;
        wordEnd = at + ch.size();
    };
    auto flush = [&] {
        if (wordStart != none) {
            visit(text.substr(wordStart, wordEnd - wordStart));
            wordStart = none;
        }
    };
    for (UnicodeUtf8::CharacterCursor cursor(text); !cursor.atEnd(); cursor.advance()) {
        const std::string_view ch = cursor.peek();
        const std::size_t at = cursor.offset();
        if (UnicodeUtf8::isWhiteSpace(ch)) {
            flush();
        } else if (ch == "'") {
            const std::string_view next = cursor.peek(1);
            const bool boundary =
                next.empty() || !(UnicodeUtf8::isLetter(next) || UnicodeUtf8::isNumber(next));
            if (wordStart != none && !boundary) {
                extend(at, ch); // an inner apostrophe, as in a contraction
            } else if (wordStart != none) {
                flush();
                visit(ch);
            } else if (knownLeadingApostropheWordAt(cursor)) {
                extend(at, ch);
            } else {
                visit(ch);
            }
        } else if (UnicodeUtf8::isLetter(ch) || UnicodeUtf8::isNumber(ch) || ch == "-") {
            extend(at, ch);
        } else {
            flush();
            visit(ch);
        }
    }
    flush();
}

bool sameView(std::string_view a, std::string_view b) {
    return a.data() == b.data() && a.size() == b.size();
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
    // Past the text there is no word to start.
    if (apostrophe >= text.size())
        return false;
    return KokoroAneEnglishDetail::knownLeadingApostropheWordAt(
        UnicodeUtf8::CharacterCursor(text.substr(apostrophe)));
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view text) {
    std::vector<std::string> out;
    KokoroAneEnglishDetail::forEachPiece(text, [&](std::string_view piece) { out.emplace_back(piece); });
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
            return KokoroAneEnglishDetail::spokenEntry(*entry);
        // The same string again cannot hit where it just missed. Only the same bytes are compared: a
        // comparison of the text would cost the word's length on every level of a possessive chain.
        if (!KokoroAneEnglishDetail::sameView(key, word))
            if (const auto *entry = caseSensitiveWordToPhonemes.find(key))
                return KokoroAneEnglishDetail::spokenEntry(*entry);
    }
    if (!wordToPhonemes.empty()) {
        if (const auto *entry = wordToPhonemes.find(lowered))
            return KokoroAneEnglishDetail::spokenEntry(*entry);
        if (!KokoroAneEnglishDetail::sameView(key, lowered))
            if (const auto *entry = wordToPhonemes.find(key))
                return KokoroAneEnglishDetail::spokenEntry(*entry);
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
        if (!entry || !entry->hasSymbols)
            return std::nullopt;
        if (!first)
            out += ' ';
        out += entry->joined;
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

std::optional<std::string>
KokoroAneEnglishPhonemizer::resolveBeforePossessive(std::string_view word, std::string_view key,
                                                    std::string_view lowered) const {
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
    return std::nullopt;
}

// The hyphenated compounds of the levels of a chain, resolved without the fallback: the parts before the
// last hyphen are the same on every level, so they are resolved once, and the last part of each level is
// a level of the last part's own chain, each resolved once.
class KokoroAneEnglishPhonemizer::CompoundLevels {
public:
    CompoundLevels(const KokoroAneEnglishPhonemizer &phonemizer, std::string_view word)
        : phonemizer_(phonemizer), word_(word), lastHyphen_(word.rfind('-')) {}

    // The compound of the level that ends at `end`, a level of the chain of the whole word.
    std::optional<std::string> at(std::size_t level, std::size_t end) {
        prepareLeading();
        const std::size_t parts = leading_.size() + (end > lastHyphen_ + 1 ? 1 : 0);
        if (parts < 2 || !leadingResolved_)
            return std::nullopt;
        std::string out = *leadingResolved_;
        if (end > lastHyphen_ + 1) {
            std::optional<std::string> last = lastPart(level);
            if (!last || last->empty())
                return std::nullopt;
            if (!out.empty())
                out += ' ';
            out += *last;
        }
        return out;
    }

private:
    void prepareLeading() {
        if (prepared_)
            return;
        prepared_ = true;
        std::string joined;
        for (std::size_t start = 0; start < lastHyphen_;) {
            const std::size_t hyphen = std::min(word_.find('-', start), lastHyphen_);
            if (hyphen > start)
                leading_.push_back(word_.substr(start, hyphen - start));
            start = hyphen + 1;
        }
        for (std::size_t i = 0; i < leading_.size(); ++i) {
            const std::optional<std::string> resolved = phonemizer_.resolveWord(leading_[i], false, {});
            if (!resolved || resolved->empty())
                return;
            if (i > 0)
                joined += ' ';
            joined += *resolved;
        }
        leadingResolved_ = std::move(joined);
    }

    // The last part at a level of the whole word's chain is the same level of the last part's chain:
    // the same "'s" pairs are cut from both.
    std::optional<std::string> lastPart(std::size_t level) {
        if (!tail_)
            tail_.emplace(word_.substr(lastHyphen_ + 1));
        // The first level at or past this one with an answer of its own, if the possessives reach it.
        if (answeredAt_ && *answeredAt_ < level)
            answeredAt_.reset();
        while (scanFrom_ < level && !tailEnded_) {
            if (tail_->at(scanFrom_).possessive)
                ++scanFrom_;
            else
                tailEnded_ = true;
        }
        while (!answeredAt_ && !tailEnded_) {
            const KokoroAnePossessiveChain::Level &at = tail_->at(scanFrom_);
            if (auto found = phonemizer_.resolveBeforePossessive(at.word, at.key, at.lowered)) {
                answeredAt_ = scanFrom_;
                answer_ = std::move(*found);
            } else if (at.possessive) {
                ++scanFrom_;
            } else {
                tailEnded_ = true;
            }
        }
        if (!answeredAt_)
            return std::nullopt;
        return withPossessiveSuffixes(answer_, *answeredAt_ - level);
    }

    const KokoroAneEnglishPhonemizer &phonemizer_;
    std::string_view word_;
    std::size_t lastHyphen_;
    bool prepared_ = false;
    std::vector<std::string_view> leading_;
    std::optional<std::string> leadingResolved_;
    std::optional<KokoroAnePossessiveChain> tail_;
    std::size_t scanFrom_ = 0;
    std::optional<std::size_t> answeredAt_;
    std::string answer_;
    bool tailEnded_ = false;
};

std::optional<std::string> KokoroAneEnglishPhonemizer::withPossessiveSuffixes(const std::string &stem,
                                                                              std::size_t count) {
    // A stem read as nothing, or as an empty string, makes every possessive above it unreadable.
    if (count == 0)
        return stem;
    if (stem.empty())
        return std::nullopt;
    // Each suffix follows the last character of what it is added to, which after the first is the last
    // suffix's own.
    std::string out = stem;
    std::string suffix = possessiveSuffix(stem);
    out += suffix;
    for (std::size_t i = 1; i < count; ++i) {
        suffix = possessiveSuffix(suffix);
        out += suffix;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(std::string_view word, bool allowFallback,
                                                                   const Fallback &fallback) const {
    // Each possessive resolves its stem without the fallback before the word itself may use it, so the
    // chain of stems is walked in a loop, down to the first level with an answer of its own.
    KokoroAnePossessiveChain chain(word);
    const bool hasHyphen = word.find('-') != std::string_view::npos;
    std::optional<CompoundLevels> compounds;
    std::optional<std::string> answer;
    std::size_t level = 0;
    for (;; ++level) {
        const KokoroAnePossessiveChain::Level &at = chain.at(level);
        if ((answer = resolveBeforePossessive(at.word, at.key, at.lowered)))
            break;
        if (hasHyphen) {
            if (at.hasStem && KokoroAneEnglishDetail::endsWithApostropheS(at.lowered)) {
                // The whole compound's possessive: the stem as one entry, before the hyphen split.
                const KokoroAnePossessiveChain::Level &stem = chain.at(level + 1);
                std::optional<std::string> pronunciation = customEntry(stem.word, stem.key);
                if (!pronunciation)
                    pronunciation = lookupWithKey(stem.word, stem.key, stem.lowered);
                if (pronunciation && !pronunciation->empty()) {
                    answer = *pronunciation + possessiveSuffix(*pronunciation);
                    break;
                }
            }
            // The word as given may reach the fallback through its parts; a stem may not.
            if (level == 0 && allowFallback) {
                if ((answer = resolveHyphenatedCompound(word, true, fallback)))
                    break;
            } else {
                if (!compounds)
                    compounds.emplace(*this, word);
                if ((answer = compounds->at(level, at.word.size())))
                    break;
            }
        }
        if (!chain.at(level).possessive)
            break;
    }
    // Back up the chain: each possessive adds its suffix to a stem read as something.
    if (answer && level > 0)
        answer = withPossessiveSuffixes(*answer, level);
    if (answer || !allowFallback)
        return answer;

    const std::string_view key = chain.at(0).key;
    if (key.empty())
        return std::nullopt;
    const std::string keyText(key);
    std::optional<std::vector<std::string>> symbols;
    try {
        symbols = fallback(keyText);
    } catch (...) {
        KokoroAneEnglishDetail::englishPhonemizerLogger().warning(
            "G2P failed on word '" + keyText +
            "': " + KokoroAneEnglishDetail::describeFailure(std::current_exception()));
        throw;
    }
    if (!symbols || symbols->empty()) {
        KokoroAneEnglishDetail::englishPhonemizerLogger().warning("G2P returned nil for word '" + keyText +
                                                                  "' \u2014 skipping");
        return std::nullopt;
    }
    return joinedPhonemeSymbols(*symbols);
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
    const std::string normalized = normalizeApostrophes(trimmed);
    KokoroAneEnglishDetail::forEachPiece(normalized, [&](std::string_view word) {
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
    });
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return out;
}

} // namespace DuzezorEduzu
