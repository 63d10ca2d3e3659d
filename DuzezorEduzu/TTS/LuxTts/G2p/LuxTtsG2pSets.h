#pragma once
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

// The converter's fixed character and word sets. Character sets hold single characters and are
// tested one character at a time.
namespace DuzezorEduzu::LuxTtsG2pSets {

inline constexpr std::array<std::string_view, 6> clausePunct{",", ".", "!", "?", ";", ":"};
inline constexpr std::array<std::string_view, 19> vowelScalars{
    "a",      "e",      "i",      "o",      "u",      "\u00E6", "\u0251", "\u0250", "\u0254", "\u0259",
    "\u025B", "\u025C", "\u026A", "\u028A", "\u028C", "\u0289", "\u0252", "\u025A", "\u1D7B"};
inline constexpr std::string_view primaryStress = "\u02C8";
inline constexpr std::string_view secondaryStress = "\u02CC";
inline constexpr std::array<std::string_view, 2> stressMarks{primaryStress, secondaryStress};
inline constexpr std::array<std::string_view, 7> voiceless{"p", "t", "k", "f", "\u03B8", "s", "\u0283"};
inline constexpr std::array<std::string_view, 4> sibilant{"s", "z", "\u0283", "\u0292"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> contractionBase{{
    {"won't", "will"},
    {"can't", "can"},
    {"shan't", "shall"},
}};

template <std::size_t N> bool holds(const std::array<std::string_view, N> &set, std::string_view character) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

} // namespace DuzezorEduzu::LuxTtsG2pSets
