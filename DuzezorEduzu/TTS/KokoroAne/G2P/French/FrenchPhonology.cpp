// The text level of the French rules: tokens, fixed phrases, spelled acronyms, elided prefixes,
// word stress, hyphenated compounds, liaison between words and the joining of the result.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

namespace DuzezorEduzu::FrenchPhonology {

namespace FrenchTextDetail {

// Inside a token "'" and "-" are always characters of their own (the tokenizer only takes them in as
// whole characters), so byte searches for them find exactly those characters.
constexpr char apostrophe = '\'';

// Canonical equality. Two texts in NFC are equal exactly when their bytes are, which spares ICU in
// the usual case.
bool sameText(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    if (UnicodeUtf8::isNFC(a) && UnicodeUtf8::isNFC(b))
        return false;
    return UnicodeUtf8::canonicallyEqual(a, b);
}

// The phrase starting at token `at`, whose text lower-cased is `firstLower`.
std::optional<PhraseMatch> matchPhraseFrom(const std::vector<Token> &tokens, std::size_t at,
                                           std::string_view firstLower) {
    // Every token is tried against every phrase: settle the common case with byte comparisons.
    const bool firstIsNFC = UnicodeUtf8::isNFC(firstLower);
    for (const Phrase &phrase : phrases()) {
        const std::size_t n = phrase.words.size();
        if (at + n > tokens.size())
            continue;
        if (firstLower != phrase.words[0] && (firstIsNFC || !sameText(firstLower, phrase.words[0])))
            continue;
        bool matched = true;
        for (std::size_t k = 0; k < n && matched; ++k) {
            const Token &token = tokens[at + k];
            matched =
                token.isWord && (k == 0 || sameText(UnicodeUtf8::lowercased(token.text), phrase.words[k]));
        }
        if (matched)
            return PhraseMatch{n, phrase.phonemes};
    }
    return std::nullopt;
}

// "’" becomes "'", guillemets become curly quotes, character by character after NFC.
std::string normalizedFrenchText(std::string_view text) {
    const std::string composed = UnicodeUtf8::nfc(text);
    std::string out;
    out.reserve(composed.size());
    UnicodeUtf8::forEachCharacter(composed, [&](std::string_view character) {
        if (character == "\u2019")
            out += '\'';
        else if (character == "\u00ab")
            out += "\u201c";
        else if (character == "\u00bb")
            out += "\u201d";
        else
            out += character;
    });
    return out;
}

std::pair<std::string_view, std::string_view> cutAtFirst(std::string_view text, char mark) {
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos)
        return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, std::string_view marks) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(marks, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

Stress stressOf(std::string_view key) {
    if (unstressedWords().contains(key))
        return Stress::none;
    if (secondaryWords().contains(key))
        return Stress::secondary;
    return Stress::primary;
}

// Parts of a hyphenated compound said with primary stress: the clitics after the first part are
// reduced or unstressed, and liaison links the parts.
WordPronunciation compoundPhonemes(std::string_view rest, const Lookup &lookup) {
    const std::vector<std::string_view> parts = splitDroppingEmpty(rest, "-");
    std::vector<WordPronunciation> said;
    said.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (i == 0) {
            said.push_back(wordPhonemes(
                part, unstressedWords().contains(part) ? Stress::none : Stress::primary, lookup));
        } else if (part == "t") {
            said.push_back({"t", false});
        } else if (const std::string *reduced = reducedClitics().find(part)) {
            said.push_back({*reduced, false});
        } else if (unstressedClitics().contains(part)) {
            said.push_back(wordPhonemes(part, Stress::none, lookup));
        } else if (part == "moi" || part == "toi") {
            said.push_back(wordPhonemes(part, Stress::secondary, lookup));
        } else {
            said.push_back(wordPhonemes(part, Stress::primary, lookup));
        }
    }
    WordPronunciation out;
    for (std::size_t i = 0; i < said.size(); ++i) {
        const bool linked =
            i + 1 < said.size() && !said[i + 1].hAspire && startsWithVowel(said[i + 1].phonemes);
        out.phonemes += linked ? applyLiaison(parts[i], said[i].phonemes) : said[i].phonemes;
    }
    out.hAspire = !said.empty() && said.front().hAspire;
    return out;
}

// join, one piece at a time.
struct Joiner {
    std::string out;
    bool pendingSpace = false;
    bool lastWasWord = false;

    void add(bool isWord, std::string_view text, bool spaceBefore) {
        if (spaceBefore)
            pendingSpace = true;
        if (text.empty())
            return;
        if (!out.empty() && (pendingSpace || (isWord && lastWasWord)))
            out += ' ';
        out += text;
        pendingSpace = false;
        lastWasWord = isWord;
    }
};

Item wordItem(const std::vector<Token> &tokens, std::size_t i, std::string lower,
              const IsLexiconEntry &isLexiconEntry, const Lookup &lookup) {
    const Token &token = tokens[i];
    const bool endedWithApostrophe = !lower.empty() && lower.back() == apostrophe;
    while (!lower.empty() && lower.back() == apostrophe)
        lower.pop_back();

    if (isSpelledAcronym(token.text))
        return {true, spell(lower), lower, false, token.spaceBefore};

    // Elision: l', d', qu' ... cut off in front, unless the lexicon knows the whole word.
    std::string prefix;
    std::string_view rest = lower;
    if (endedWithApostrophe && elisionPrefixes().contains(lower)) {
        prefix = *elisionPrefixes().find(lower);
        rest = {};
    } else if (lower.find(apostrophe) != std::string::npos && !isLexiconEntry(lower)) {
        const auto [before, after] = cutAtFirst(lower, apostrophe);
        if (const std::string *elided = elisionPrefixes().find(before)) {
            prefix = *elided;
            rest = after;
        }
    }

    std::string_view key = rest;
    if (rest.find(apostrophe) != std::string_view::npos) {
        const auto [before, after] = cutAtFirst(rest, apostrophe);
        if (elisionPrefixes().contains(before))
            key = after;
    }

    Stress stress = stressOf(key);
    const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
    if (stress != Stress::primary && pauseMarks().contains(next))
        stress = Stress::primary;

    WordPronunciation said;
    if (rest.find('-') != std::string_view::npos && stress == Stress::primary)
        said = compoundPhonemes(rest, lookup);
    else if (!rest.empty())
        said = wordPhonemes(rest, stress, lookup);

    std::string phonemes =
        prefix.empty() ? std::move(said.phonemes) : mapToEspeak(prefix, "") + said.phonemes;
    return {true, std::move(phonemes), std::string(key), said.hAspire, token.spaceBefore};
}

} // namespace FrenchTextDetail

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    tokens.reserve(text.size() / 5 + 1);
    bool sawSpace = false;
    UnicodeUtf8::CharacterCursor cursor(text);
    while (!cursor.atEnd()) {
        const std::string_view character = cursor.peek();
        if (UnicodeUtf8::isWhiteSpace(character)) {
            sawSpace = true;
            cursor.advance();
        } else if (UnicodeUtf8::isLetter(character)) {
            const std::size_t start = cursor.offset();
            cursor.advance();
            while (!cursor.atEnd()) {
                const std::string_view c = cursor.peek();
                if (UnicodeUtf8::isLetter(c)) {
                    cursor.advance();
                } else if ((c == "'" || c == "-") && UnicodeUtf8::isLetter(cursor.peek(1))) {
                    cursor.advance();
                    cursor.advance();
                } else {
                    break;
                }
            }
            if (!cursor.atEnd() && cursor.peek() == "'")
                cursor.advance();
            const std::size_t end = cursor.atEnd() ? text.size() : cursor.offset();
            tokens.push_back({std::string(text.substr(start, end - start)), true, sawSpace});
            sawSpace = false;
        } else if (UnicodeUtf8::isNumber(character) || character == "_") {
            cursor.advance();
        } else {
            tokens.push_back({std::string(character), false, sawSpace});
            sawSpace = false;
            cursor.advance();
        }
    }
    return tokens;
}

std::optional<PhraseMatch> matchPhrase(const std::vector<Token> &tokens, std::size_t at) {
    if (at >= tokens.size())
        return std::nullopt;
    return FrenchTextDetail::matchPhraseFrom(tokens, at, UnicodeUtf8::lowercased(tokens[at].text));
}

bool isSpelledAcronym(std::string_view text) {
    using FrenchTextDetail::sameText;
    if (!sameText(text, UnicodeUtf8::uppercased(text)) || sameText(text, UnicodeUtf8::lowercased(text)))
        return false;
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    if (characters.size() == 1)
        return letterNames().contains(UnicodeUtf8::lowercased(text)) && text != "A" && text != "Y";
    if (characters.size() < 2 || characters.size() > 5)
        return false;
    static const CanonicalStringSet capitalVowels{"A", "E", "I", "O", "U", "Y", "À", "Â", "É",
                                                  "È", "Ê", "Ë", "Î", "Ï", "Ô", "Û", "Ù", "Ü"};
    for (std::string_view character : characters)
        if (capitalVowels.contains(character))
            return false;
    return true;
}

std::string spell(std::string_view word) {
    std::vector<const std::string *> names;
    UnicodeUtf8::forEachCharacter(word, [&](std::string_view character) {
        if (const std::string *name = letterNames().find(character))
            names.push_back(name);
    });
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += addStress(*names[i], i + 1 == names.size() ? Stress::primary : Stress::secondary);
    return out;
}

WordPronunciation wordPhonemes(std::string_view word, Stress stress, const Lookup &lookup) {
    const std::optional<Pronunciation> found = lookup(word);
    if (found && found->kind == Pronunciation::Kind::raw) {
        const bool aspirated = found->phonemes.starts_with("\u02bc");
        return {addStress(mapToEspeak(found->phonemes, word), stress), aspirated};
    }
    if (found) {
        if (stress == Stress::primary && found->phonemes.find("\u02c8") != std::string::npos)
            return {found->phonemes, found->hAspire};
        return {addStress(stripStress(found->phonemes), stress), found->hAspire};
    }
    if (word.find_first_of("-'") == std::string_view::npos)
        return {};
    std::string joined;
    for (std::string_view part : FrenchTextDetail::splitDroppingEmpty(word, "-'"))
        joined += wordPhonemes(part, Stress::none, lookup).phonemes;
    return {addStress(joined, stress), false};
}

std::optional<Pronunciation> lookup(std::string_view word, const KokoroAneLexicon &lexicon) {
    if (const std::string *raw = citationOverrides().find(word))
        return Pronunciation::raw(*raw);
    // Empty maps are common (no case-sensitive entries, no aspirated h) and cost a key check each.
    const std::string *stored = lexicon.caseSensitive.empty() ? nullptr : lexicon.caseSensitive.find(word);
    const std::string lower = UnicodeUtf8::lowercased(word);
    if (!stored)
        stored = lexicon.lower.find(lower);
    if (!stored)
        return std::nullopt;
    return Pronunciation::stored(*stored,
                                 !lexicon.hAspireWords.empty() && lexicon.hAspireWords.contains(lower));
}

std::string join(const std::vector<Piece> &pieces) {
    FrenchTextDetail::Joiner joiner;
    for (const Piece &piece : pieces)
        joiner.add(piece.isWord, piece.text, piece.spaceBefore);
    return std::move(joiner.out);
}

std::vector<Token> normalizedTokens(std::string_view text) {
    return tokenize(FrenchTextDetail::normalizedFrenchText(text));
}

std::string phonemize(std::string_view text, const IsLexiconEntry &isLexiconEntry, const Lookup &lookup) {
    return phonemizeTokens(normalizedTokens(text), isLexiconEntry, lookup);
}

std::string phonemizeTokens(const std::vector<Token> &tokens, const IsLexiconEntry &isLexiconEntry,
                            const Lookup &lookup) {
    // Items go out as soon as the next one is known (liaison looks one ahead), so a long text never
    // holds all its items at once.
    FrenchTextDetail::Joiner joiner;
    std::optional<Item> held;
    const auto emit = [&](Item &item, const Item *next) {
        if (item.isWord && next && next->isWord && !next->hAspire && startsWithVowel(next->phonemes))
            item.phonemes = applyLiaison(item.word, item.phonemes);
        joiner.add(item.isWord, item.phonemes, item.spaceBefore);
    };
    std::size_t skip = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const Token &token = tokens[i];
        Item item;
        if (!token.isWord) {
            item = {false, token.text, {}, false, token.spaceBefore};
        } else {
            std::string lower = UnicodeUtf8::lowercased(token.text);
            if (std::optional<PhraseMatch> phrase = FrenchTextDetail::matchPhraseFrom(tokens, i, lower)) {
                item = {true, std::move(phrase->phonemes),
                        UnicodeUtf8::lowercased(tokens[i + phrase->tokenCount - 1].text), false,
                        token.spaceBefore};
                skip = phrase->tokenCount - 1;
            } else {
                item = FrenchTextDetail::wordItem(tokens, i, std::move(lower), isLexiconEntry, lookup);
            }
        }
        if (held)
            emit(*held, &item);
        held = std::move(item);
    }
    if (held)
        emit(*held, nullptr);
    return std::move(joiner.out);
}

} // namespace DuzezorEduzu::FrenchPhonology
