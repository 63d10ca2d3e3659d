#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace HarkenerCore::CorrectionLearning {

using Pair = std::pair<std::string, std::string>; // (wrong, right)

// A word of a text with its outer punctuation, quotes and brackets trimmed, and its lower-case key.
struct Token {
    std::string text;
    std::string key;
    bool operator==(const Token &) const = default;
};

// One step of an alignment: an equal pair of words, or a run of changed words on either side.
struct Op {
    bool equal = false;
    std::vector<std::size_t> a;
    std::vector<std::size_t> b;
    bool operator==(const Op &) const = default;
};

std::vector<Token> tokens(std::string_view text);
// The fewest word edits that turn a into b.
std::vector<Op> align(const std::vector<std::string> &a, const std::vector<std::string> &b);
// The alignment align gives, when it needs at most maxEdits word edits; nothing otherwise. Its memory and
// time grow with the length of the lists times the edits, not with the product of the lengths.
std::optional<std::vector<Op>> alignWithin(const std::vector<std::string> &a,
                                           const std::vector<std::string> &b, std::size_t maxEdits);
// The (wrong, right) word swaps the user made from original to edited; none when the edit
// rewrote too much of the text to be a correction.
std::vector<Pair> swaps(std::string_view original, std::string_view edited);

} // namespace HarkenerCore::CorrectionLearning
