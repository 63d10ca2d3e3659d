#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The steps both Chatterbox punctuation clean-ups share; each tokenizer's puncNorm orders them with
// its own replacement table and closing rules.
namespace DuzezorEduzu::ChatterboxPunctuation {

inline constexpr std::string_view emptyTextPrompt = "You need to add some text for me to talk.";

// A lower-case first character in its upper-case form (which may be longer).
std::string capitalizingFirstCharacter(std::string_view text);
// Split at white-space characters, empty parts dropped, joined with one space.
std::string collapsingWhiteSpace(std::string_view text);
// Every occurrence of each pair's first text replaced by its second, pair after pair.
std::string replacingEach(std::string text,
                          const std::vector<std::pair<std::string_view, std::string_view>> &pairs);
// Without trailing U+0020.
std::string_view trimmingTrailingSpaces(std::string_view text);
// The shared middle of both clean-ups: the first character capitalised, white space collapsed, the
// replacements applied in order, trailing spaces removed.
std::string cleanedUp(std::string_view text,
                      const std::vector<std::pair<std::string_view, std::string_view>> &replacements);
// Whether the text's last character is one of the given characters.
bool endsWithOneOf(std::string_view text, const std::vector<std::string_view> &characters);

} // namespace DuzezorEduzu::ChatterboxPunctuation
