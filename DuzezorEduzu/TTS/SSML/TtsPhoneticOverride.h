#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The pronunciation an SSML phoneme element gives the word it covers.
struct TtsPhoneticOverride {
    TtsPhoneticOverride(int64_t wordIndex, std::vector<std::string> tokens,
                        std::vector<std::string> scalarTokens, std::string raw, std::string word)
        : wordIndex(wordIndex), tokens(std::move(tokens)), scalarTokens(std::move(scalarTokens)),
          raw(std::move(raw)), word(std::move(word)) {}

    // Words before the element in the processed text.
    int64_t wordIndex;
    // The ph value cut at spaces.
    std::vector<std::string> tokens;
    // The ph value one Unicode scalar per entry, spaces included.
    std::vector<std::string> scalarTokens;
    std::string raw;
    // The element's content trimmed of spaces and tabs.
    std::string word;
    // Where the element's content (untrimmed) lies in the processed text, in bytes, so a synthesizer
    // can speak this stretch with the given phonemes. Zero for an override made by hand.
    std::size_t textStart = 0;
    std::size_t textLength = 0;

    bool operator==(const TtsPhoneticOverride &) const = default;
};

} // namespace DuzezorEduzu
