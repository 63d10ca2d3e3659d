#include "lexaro/itn/en/NumberJoins.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"
#include "lexaro/itn/en/Ordinal.h"

#include <optional>
#include <string>
#include <vector>

namespace lexaro::itn::en::number_joins {

namespace {

using Words = std::vector<std::string_view>;

bool isCardinalWord(std::string_view word) {
    return cardinal::ONES().contains(word) || cardinal::TENS().contains(word) ||
           cardinal::SCALES().contains(word) || word == "o" || word == "oh";
}

// A word below a hundred, cardinal or ordinal: the smaller part after "and" ('and five', 'and first').
bool isBelowHundred(std::string_view word) {
    return cardinal::ONES().contains(word) || cardinal::TENS().contains(word) ||
           ordinal::ORDINAL_ONES().contains(word) || ordinal::ORDINAL_TENS().contains(word);
}

std::optional<i128> scaleValue(std::string_view word) {
    if (const auto found = cardinal::SCALES().find(word); found != cardinal::SCALES().end())
        return found->second;
    if (const auto found = ordinal::ORDINAL_SCALES().find(word); found != ordinal::ORDINAL_SCALES().end())
        return found->second;
    return std::nullopt;
}

// The nearest scale of a thousand or more before position `end`, within the number words there.
std::optional<i128> largeScaleBefore(const Words &words, std::size_t end) {
    for (std::size_t j = end; j-- > 0;) {
        if (words[j] == "and" || words[j] == "a")
            continue;
        if (!isCardinalWord(words[j]))
            return std::nullopt;
        if (const auto scale = scaleValue(words[j]); scale && *scale >= 1000)
            return scale;
    }
    return std::nullopt;
}

// Whether the words after the "and" at `at`, which follows a scale word worth `scale`, are a smaller
// part of the same number. That part runs up to a scale of a thousand or more, which then counts the
// whole group before it ('one hundred and twenty three thousand').
bool smallerPartFollows(const Words &words, std::size_t at, i128 scale) {
    bool counted = false, hundreds = false;
    for (std::size_t j = at + 1; j < words.size(); ++j) {
        const std::string_view word = words[j];
        if (word == "a" && j + 1 < words.size() && cardinal::SCALES().contains(words[j + 1])) {
            counted = true;
            continue;
        }
        if (isBelowHundred(word)) {
            counted = true;
            continue;
        }
        const auto value = scaleValue(word);
        if (!value)
            break;
        if (!counted)
            return false;
        if (*value < 1000) {
            hundreds = true;
            continue;
        }
        // After "hundred" the group is the count of this scale, which must stay below any scale the
        // number passed before; after a larger scale, this one must be smaller than it.
        if (scale < 1000) {
            const auto passed = largeScaleBefore(words, at - 1);
            return !hundreds && (!passed || *value < *passed);
        }
        return *value < scale;
    }
    return counted && (scale >= 1000 || !hundreds);
}

} // namespace

bool swallows_joining_word(std::string_view span, std::string_view following) {
    const std::string lower = text::toLower(span);
    const std::string followingLower = text::toLower(following);
    Words words = text::splitWhitespace(lower);
    if (words.empty())
        return false;
    if (words.front() == "and" || words.back() == "and" || words.back() == "a")
        return true;
    const std::size_t spanWords = words.size();
    for (std::string_view word : text::splitWhitespace(followingLower))
        words.push_back(word);
    for (std::size_t i = 0; i < spanWords; ++i) {
        if (words[i] == "a") {
            const std::string_view next = words[i + 1];
            if ((i == 0 || isCardinalWord(next)) && !cardinal::SCALES().contains(next))
                return true;
        } else if (words[i] == "and" && isCardinalWord(words[i - 1])) {
            const auto scale = scaleValue(words[i - 1]);
            if (!scale || !smallerPartFollows(words, i, *scale))
                return true;
        }
    }
    return false;
}

std::size_t number_word_count(std::string_view span) {
    const std::string lower = text::toLower(span);
    std::size_t count = 0;
    for (std::string_view word : text::splitWhitespace(lower))
        count += word != "and" && word != "a";
    return count;
}

} // namespace lexaro::itn::en::number_joins
