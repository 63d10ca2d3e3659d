#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

namespace {

using MandarinLexiconToken = MandarinCustomLexicon::Token;

[[noreturn]] void mandarinLexiconFail(const std::string &message) {
    throw KokoroAneError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

// Every character a "@" token may hold: the initial and final symbols, the tone digits and the
// allowed punctuation.
} // namespace

const CanonicalStringSet &MandarinCustomLexicon::allowedBopomofoCharSet() {
    static const CanonicalStringSet set = [] {
        CanonicalStringSet characters;
        const auto addCharactersOf = [&characters](std::string_view text) {
            for (std::string_view character : UnicodeUtf8::characters(text))
                characters.insert(character);
        };
        for (const auto &[initial, symbol] : MandarinBopomofoMap::initialMap())
            addCharactersOf(symbol);
        for (const auto &[final, symbol] : MandarinBopomofoMap::finalMap())
            addCharactersOf(symbol);
        for (std::string_view digit : {"1", "2", "3", "4", "5"})
            characters.insert(digit);
        for (const std::string &punctuation : MandarinBopomofoMap::allowedPunctuation())
            addCharactersOf(punctuation);
        return characters;
    }();
    return set;
}

std::string MandarinCustomLexicon::validateBopomofo(std::string_view text, const std::string &word) {
    for (std::string_view character : UnicodeUtf8::characters(text))
        if (!allowedBopomofoCharSet().contains(character))
            mandarinLexiconFail("'" + word + "' bopomofo token contains char '" + std::string(character) +
                                "' that is not in the v1.1-zh vocab");
    return std::string(text);
}

MandarinCustomLexicon::Token MandarinCustomLexicon::parseToken(const std::string &token,
                                                               const std::string &word) {
    if (token.empty())
        mandarinLexiconFail("'" + word + "' has an empty token");
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(token);
    if (characters.front() == "@") {
        const std::string_view rest = std::string_view(token).substr(1);
        if (rest.empty())
            mandarinLexiconFail("'" + word + "' has a bare '@' token");
        return MandarinLexiconToken::bopomofo(validateBopomofo(rest, word));
    }
    const std::optional<MandarinPinyinNormalizer::Syllable> syllable =
        MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable)
        mandarinLexiconFail("'" + word + "' has invalid pinyin token '" + token +
                            "' (expected base+tone-digit, e.g. 'zi4')");
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false))
        mandarinLexiconFail("'" + word + "' token '" + token +
                            "' parsed but MandarinBopomofoMap can't encode it");
    return MandarinLexiconToken::syllable(*syllable);
}

CanonicalStringMap<std::vector<MandarinCustomLexicon::Token>>
MandarinCustomLexicon::parsedEntries(const std::vector<WordTokenTexts> &words) {
    CanonicalStringMap<std::vector<MandarinLexiconToken>> entries;
    entries.reserve(words.size());
    for (const auto &[word, texts] : words) {
        if (word.empty())
            mandarinLexiconFail("empty word");
        if (texts->empty())
            mandarinLexiconFail("'" + word + "' has no tokens");
        std::vector<MandarinLexiconToken> tokens;
        tokens.reserve(texts->size());
        for (const std::string &text : *texts)
            tokens.push_back(parseToken(text, word));
        entries.insertOrAssign(word, std::move(tokens));
    }
    return entries;
}

namespace {

std::size_t mandarinLexiconLongestKey(const CanonicalStringMap<std::vector<MandarinLexiconToken>> &entries) {
    std::size_t longest = 0;
    for (const auto &[word, tokens] : entries)
        longest = std::max(longest, UnicodeUtf8::characterCount(word));
    return longest;
}

// Lines end at LF, CR LF or a lone CR, so a file saved on any system reads the same; the break
// itself is no part of the line.
std::vector<std::string_view> mandarinLexiconLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> mandarinLexiconFields(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    UnicodeUtf8::forEachCharacter(line, [&](std::string_view character) {
        if (UnicodeUtf8::isWhiteSpace(character)) {
            if (!field.empty())
                fields.push_back(std::move(field));
            field.clear();
        } else {
            field += character;
        }
    });
    if (!field.empty())
        fields.push_back(std::move(field));
    return fields;
}

} // namespace

MandarinCustomLexicon::Token
MandarinCustomLexicon::Token::syllable(MandarinPinyinNormalizer::Syllable value) {
    Token token;
    token.tokenCase = Case::syllable;
    token.syllableValue = std::move(value);
    return token;
}

MandarinCustomLexicon::Token MandarinCustomLexicon::Token::bopomofo(std::string text) {
    Token token;
    token.tokenCase = Case::bopomofo;
    token.bopomofoText = std::move(text);
    return token;
}

bool MandarinCustomLexicon::Token::operator==(const Token &other) const {
    if (tokenCase != other.tokenCase)
        return false;
    if (tokenCase == Case::syllable)
        return syllableValue == other.syllableValue;
    return UnicodeUtf8::canonicallyEqual(bopomofoText, other.bopomofoText);
}

MandarinCustomLexicon::MandarinCustomLexicon(CanonicalStringMap<std::vector<Token>> tokens)
    : entries(std::move(tokens)), maxKeyCharCount(mandarinLexiconLongestKey(entries)) {}

MandarinCustomLexicon::MandarinCustomLexicon(const CanonicalStringMap<std::vector<std::string>> &tokenTexts) {
    std::vector<WordTokenTexts> words;
    words.reserve(tokenTexts.size());
    for (const auto &[word, texts] : tokenTexts)
        words.emplace_back(word, &texts);
    entries = parsedEntries(words);
    maxKeyCharCount = mandarinLexiconLongestKey(entries);
}

const MandarinCustomLexicon &MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon;
    return lexicon;
}

std::optional<MandarinCustomLexicon::Match>
MandarinCustomLexicon::longestMatch(std::span<const std::string_view> characters, std::size_t start) const {
    if (entries.empty() || start >= characters.size())
        return std::nullopt;
    const std::size_t longest = std::min(characters.size() - start, maxKeyCharCount);
    for (std::size_t length = longest; length >= 1; --length) {
        std::string candidate;
        for (std::size_t i = start; i < start + length; ++i)
            candidate += characters[i];
        if (const std::vector<Token> *tokens = entries.find(candidate))
            return Match{length, *tokens};
    }
    return std::nullopt;
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon &other) const {
    CanonicalStringMap<std::vector<Token>> combined = entries;
    for (const auto &[word, tokens] : other.entries)
        combined.insertOrAssign(word, tokens);
    return MandarinCustomLexicon(std::move(combined));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    // A byte-order mark some editors write first would otherwise be part of the first word.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::pair<std::string, std::vector<std::string>>> lines;
    CanonicalStringSet seen;
    std::size_t lineNumber = 0;
    for (std::string_view line : mandarinLexiconLines(text)) {
        ++lineNumber;
        const std::string trimmed = UnicodeUtf8::trimmedBlanks(line);
        if (trimmed.empty() || UnicodeUtf8::characters(trimmed).front() == "#")
            continue;
        std::vector<std::string> fields = mandarinLexiconFields(trimmed);
        if (fields.size() < 2)
            mandarinLexiconFail("line " + std::to_string(lineNumber) + " has no tokens: '" + trimmed + "'");
        std::string word = std::move(fields.front());
        if (seen.contains(word))
            mandarinLexiconFail("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        seen.insert(word);
        fields.erase(fields.begin());
        lines.emplace_back(std::move(word), std::move(fields));
    }
    // Token errors only now, after every line: in file order.
    std::vector<WordTokenTexts> words;
    words.reserve(lines.size());
    for (const auto &[word, texts] : lines)
        words.emplace_back(word, &texts);
    return MandarinCustomLexicon(parsedEntries(words));
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path &file) {
    const std::string bytes = readFileContents(file);
    if (!platform::text::UnicodeText::isValidUtf8(bytes))
        mandarinLexiconFail("file is not valid UTF-8 at " + file.string());
    return parse(bytes);
}

bool MandarinCustomLexicon::operator==(const MandarinCustomLexicon &other) const {
    if (maxKeyCharCount != other.maxKeyCharCount || entries.size() != other.entries.size())
        return false;
    for (const auto &[word, tokens] : entries) {
        const std::vector<Token> *others = other.entries.find(word);
        if (!others || *others != tokens)
            return false;
    }
    return true;
}

} // namespace DuzezorEduzu
