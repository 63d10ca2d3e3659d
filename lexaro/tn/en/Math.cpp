#include "lexaro/tn/en/Math.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <vector>

namespace lexaro::tn::en::math {

namespace {

struct MathOperator {
    char sign;
    std::string_view word;
};
constexpr MathOperator kMathOperators[] = {
    {'*', "times"}, {'+', "plus"}, {'-', "minus"}, {'/', "divided by"}, {'=', "equals"}};

std::optional<std::string_view> mathOperatorWord(std::string_view piece) {
    if (piece.size() == 1)
        for (const auto &op : kMathOperators)
            if (op.sign == piece[0])
                return op.word;
    return std::nullopt;
}

bool isAsciiLetters(std::string_view piece) {
    for (char c : piece)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return !piece.empty();
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (trimmed.find('=') == std::string_view::npos)
        return std::nullopt;
    std::string spaced;
    for (char c : trimmed) {
        if (mathOperatorWord(std::string_view(&c, 1))) {
            spaced += ' ';
            spaced += c;
            spaced += ' ';
        } else {
            spaced += c;
        }
    }
    std::vector<std::string> words;
    for (std::string_view piece : text::splitWhitespace(spaced)) {
        if (const auto word = mathOperatorWord(piece)) {
            words.emplace_back(*word);
        } else if (isAsciiDigits(piece)) {
            const auto value = parseInt64(piece, false);
            if (!value)
                return std::nullopt;
            words.push_back(number_to_words(*value));
        } else if (isAsciiLetters(piece)) {
            words.emplace_back(piece);
        } else {
            return std::nullopt;
        }
    }
    if (words.empty())
        return std::nullopt;
    std::string out = words.front();
    for (std::size_t i = 1; i < words.size(); ++i)
        out += " " + words[i];
    return out;
}

} // namespace lexaro::tn::en::math
