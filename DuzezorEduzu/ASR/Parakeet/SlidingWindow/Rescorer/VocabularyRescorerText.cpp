// The rescorer's text tools: similarity normalisation and measure, a term's normalised forms, and the
// placement of transcript words in the transcript's bytes.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/RescorerPunctuation.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/text/CharacterBytes.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace Text = platform::text::UnicodeText;

UChar32 rescorerFirstScalar(std::string_view character) {
    if (character.empty())
        return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(character.data(), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool rescorerIsLetterOrNumber(std::string_view character) {
    const UChar32 c = rescorerFirstScalar(character);
    return c >= 0 && Text::isLetterOrNumber(c);
}

// The user-perceived characters of the text as cut from its own bytes (a stray byte is one of its own),
// so that every offset measured on them fits the text.
std::vector<std::string_view> rescorerCharacters(std::string_view text,
                                                 const std::vector<std::size_t> &boundaries) {
    std::vector<std::string_view> characters;
    characters.reserve(boundaries.size() - 1);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i)
        characters.push_back(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    return characters;
}

// ASCII without carriage returns: every byte is a user-perceived character of its own, so the comparisons
// can skip the Unicode machinery (they run for every word against every term).
bool rescorerIsPlainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r')
            return false;
    return true;
}

char rescorerAsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string VocabularyRescorer::normalizeForSimilarity(std::string_view text) {
    if (rescorerIsPlainAscii(text)) {
        std::string result;
        result.reserve(text.size());
        for (char c : text) {
            const char lower = rescorerAsciiLower(c);
            if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '\'' ||
                lower == '-')
                result += lower;
            else if ((c == ' ' || c == '\t' || c == '\n') && !result.empty() && result.back() != ' ')
                result += ' ';
        }
        while (!result.empty() && result.back() == ' ')
            result.pop_back();
        return result;
    }
    const std::string lowered = Text::lowercased(text);
    std::string result;
    bool lastWasSpace = false;
    const int32_t length = static_cast<int32_t>(lowered.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(lowered.data(), i, length, c);
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!result.empty() && !lastWasSpace) {
                result += ' ';
                lastWasSpace = true;
            }
            continue;
        }
        const bool alphanumeric =
            c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
        if (alphanumeric || c == '\'' || c == '-') {
            result.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            lastWasSpace = false;
        }
    }
    return Text::trimmedWhiteSpace(result);
}

float VocabularyRescorer::stringSimilarity(std::string_view a, std::string_view b) {
    auto lowered = [](std::string_view text) {
        if (!rescorerIsPlainAscii(text))
            return Text::lowercased(text);
        std::string result(text);
        std::transform(result.begin(), result.end(), result.begin(), rescorerAsciiLower);
        return result;
    };
    const std::string left = lowered(a);
    const std::string right = lowered(b);
    const std::size_t longer = std::max(Text::characterCount(left), Text::characterCount(right));
    if (longer == 0)
        return 1.0f;
    return 1.0f -
           static_cast<float>(StringUtils::levenshteinDistance(left, right)) / static_cast<float>(longer);
}

std::vector<VocabularyRescorer::NormalizedForm>
VocabularyRescorer::normalizedForms(std::string_view canonicalTerm, const std::vector<std::string> &aliases) {
    std::vector<NormalizedForm> forms;
    std::set<std::string> seen;
    auto add = [&](std::string_view source, std::optional<std::string> matchedAlias) {
        std::string normalized = normalizeForSimilarity(source);
        if (normalized.empty() || !seen.insert(normalized).second)
            return;
        const int words = spaceSeparatedWordCount(normalized);
        forms.push_back({std::move(normalized), words, std::move(matchedAlias)});
    };
    add(canonicalTerm, std::nullopt);
    for (const std::string &alias : aliases)
        add(alias, alias);
    return forms;
}

int VocabularyRescorer::spaceSeparatedWordCount(std::string_view text) {
    int words = 0;
    bool inWord = false;
    for (char c : text) {
        if (c != ' ' && !inWord)
            ++words;
        inWord = c != ' ';
    }
    return words;
}

std::optional<std::string> VocabularyRescorer::substring(std::string_view text, UTF8Range utf8Range) {
    const auto [lower, upper] = utf8Range;
    if (upper > text.size() || lower > upper)
        return std::nullopt;
    const std::vector<std::size_t> offsets = platform::text::characterByteBoundaries(text);
    auto onBoundary = [&](std::size_t offset) {
        return std::binary_search(offsets.begin(), offsets.end(), offset);
    };
    if (!onBoundary(lower) || !onBoundary(upper))
        return std::nullopt;
    return std::string(text.substr(lower, upper - lower));
}

bool VocabularyRescorer::isSafeLexicalBoundary(std::string_view character) {
    if (rescorerIsLetterOrNumber(character) ||
        RescorerPunctuation::holds(RescorerPunctuation::technicalPunctuation, character))
        return true;
    bool sawSymbol = false;
    const int32_t length = static_cast<int32_t>(character.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(character.data(), i, length, c);
        if (c < 0)
            return false;
        const int32_t category = u_charType(c);
        if (category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK ||
            category == U_ENCLOSING_MARK)
            continue;
        if (category != U_MATH_SYMBOL && category != U_CURRENCY_SYMBOL)
            return false;
        sawSymbol = true;
    }
    return sawSymbol;
}

std::optional<VocabularyRescorer::UTF8Range> VocabularyRescorer::lexicalUTF8Range(UTF8Range range,
                                                                                  std::string_view text) {
    if (range.first >= range.second || range.second > text.size())
        return std::nullopt;
    const std::string_view word = text.substr(range.first, range.second - range.first);
    const std::vector<std::string_view> characters =
        rescorerCharacters(word, platform::text::characterByteBoundaries(word));
    std::size_t first = 0;
    std::size_t last = characters.size();
    std::size_t lower = range.first;
    std::size_t upper = range.second;
    while (first < last &&
           RescorerPunctuation::holds(RescorerPunctuation::leadingQuotationWrappers, characters[first]))
        lower += characters[first++].size();
    if (first == last)
        return std::nullopt;
    while (
        RescorerPunctuation::holds(RescorerPunctuation::trailingQuotationWrappers, characters[last - 1]) ||
        RescorerPunctuation::holds(RescorerPunctuation::trailingSentencePunctuation, characters[last - 1])) {
        if (last - 1 == first)
            return std::nullopt;
        upper -= characters[--last].size();
    }
    if (!isSafeLexicalBoundary(characters[first]) || !isSafeLexicalBoundary(characters[last - 1]))
        return std::nullopt;
    return UTF8Range{lower, upper};
}

std::vector<std::optional<VocabularyRescorer::UTF8Range>>
VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                               const std::vector<std::string> &baseWords) {
    const std::size_t wordCount = baseWords.size();
    std::vector<std::optional<UTF8Range>> none(wordCount);
    if (wordCount == 0)
        return {};
    for (const std::string &word : baseWords)
        if (word.empty())
            return none;

    // Byte offset of each character boundary, and for each boundary the next letter or number at or after it.
    const std::vector<std::size_t> offsets = platform::text::characterByteBoundaries(baseText);
    const std::vector<std::string_view> characters = rescorerCharacters(baseText, offsets);
    const std::size_t end = characters.size();
    std::vector<std::size_t> nextLexical(end + 1, end);
    for (std::size_t i = end; i-- > 0;)
        nextLexical[i] = rescorerIsLetterOrNumber(characters[i]) ? i : nextLexical[i + 1];
    std::vector<std::size_t> boundaryAt(baseText.size() + 1, SIZE_MAX); // byte offset -> character index
    for (std::size_t i = 0; i <= end; ++i)
        boundaryAt[offsets[i]] = i;

    // Positions are character indices; a state is (words placed, position after the last one). Only whether
    // the words can be placed in exactly one way matters, and that way, so the states are counted layer by
    // layer (two standing for two or more) instead of searched path by path: a run of punctuation-only words
    // over punctuation-only text would otherwise try every position from every state.
    struct Reached {
        std::size_t position; // after the word
        std::size_t start;    // of the word
        std::size_t from;     // the state of the previous layer it comes from, when reached in one way
        std::size_t ways;
    };
    // From a state, a word may start anywhere up to the next letter or number (which it must then cover).
    // That bound never decreases with the position, so the states whose windows hold a position form a
    // sliding run of the previous layer.
    auto lastStart = [&](std::size_t position) { return std::min(nextLexical[position], end - 1); };
    std::vector<std::vector<Reached>> layers(wordCount + 1);
    layers[0].push_back({0, 0, 0, 1});
    for (std::size_t placed = 0; placed < wordCount && !layers[placed].empty() && end > 0; ++placed) {
        const std::vector<Reached> &states = layers[placed];
        const std::string &word = baseWords[placed];
        std::size_t entered = 0, left = 0, ways = 0;
        for (std::size_t position = states.front().position;;) {
            while (entered < states.size() && states[entered].position <= position)
                ways += states[entered++].ways;
            while (left < entered && lastStart(states[left].position) < position)
                ways -= states[left++].ways;
            if (left == entered) {
                if (entered == states.size())
                    break;
                position = states[entered].position;
                continue;
            }
            const std::size_t byteStart = offsets[position];
            if (byteStart + word.size() <= baseText.size() &&
                baseText.compare(byteStart, word.size(), word) == 0) {
                const std::size_t matchEnd = boundaryAt[byteStart + word.size()];
                if (matchEnd != SIZE_MAX) // else the occurrence ends inside a character
                    layers[placed + 1].push_back({matchEnd, position, left, std::min<std::size_t>(ways, 2)});
            }
            ++position;
        }
    }
    std::size_t placements = 0, last = 0;
    for (std::size_t i = 0; i < layers[wordCount].size(); ++i)
        if (nextLexical[layers[wordCount][i].position] == end) {
            placements += layers[wordCount][i].ways;
            last = i;
        }
    if (placements != 1)
        return none;
    // One way in all: every state on it was reached in one way, from the state it names.
    std::vector<std::pair<std::size_t, std::size_t>> placement(wordCount);
    for (std::size_t placed = wordCount; placed > 0; --placed) {
        const Reached &state = layers[placed][last];
        placement[placed - 1] = {state.start, state.position};
        last = state.from;
    }
    std::vector<std::optional<UTF8Range>> ranges(wordCount);
    for (std::size_t i = 0; i < wordCount; ++i)
        ranges[i] = lexicalUTF8Range({offsets[placement[i].first], offsets[placement[i].second]}, baseText);
    return ranges;
}

} // namespace DuzezorEduzu
