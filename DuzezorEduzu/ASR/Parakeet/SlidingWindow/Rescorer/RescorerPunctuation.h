#pragma once
#include <algorithm>
#include <array>
#include <string_view>

namespace DuzezorEduzu::RescorerPunctuation {

// Characters that wrap or end a transcript word without belonging to it, and the punctuation that may
// sit inside a technical word. Each entry is one user-perceived character.
inline constexpr std::array<std::string_view, 6> leadingQuotationWrappers{"\"",     "\u201C", "\u00AB",
                                                                          "\u2039", "\u300C", "\u300E"};
inline constexpr std::array<std::string_view, 6> trailingQuotationWrappers{"\"",     "\u201D", "\u00BB",
                                                                           "\u203A", "\u300D", "\u300F"};
inline constexpr std::array<std::string_view, 7> trailingSentencePunctuation{
    ".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"};
inline constexpr std::array<std::string_view, 14> technicalPunctuation{
    "#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"};

template <std::size_t N> bool holds(const std::array<std::string_view, N> &set, std::string_view character) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

} // namespace DuzezorEduzu::RescorerPunctuation
