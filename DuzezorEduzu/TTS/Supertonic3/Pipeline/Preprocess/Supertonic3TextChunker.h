#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Cuts a text into chunks of at most maxLen characters (grapheme clusters) where the text allows,
// preferring paragraph breaks, then sentence ends, then commas, then spaces. Stateless.
class Supertonic3TextChunker {
public:
    static std::vector<std::string> chunk(std::string_view text, int maxLen);

private:
    static std::vector<std::string_view> splitParagraphs(std::string_view text);
    static std::vector<std::string_view> splitSentences(std::string_view text);
    static void packSentences(std::string_view text, int maxLen, std::vector<std::string> &into);
    static void packCommas(std::string_view text, int maxLen, std::vector<std::string> &into);
    static void packWords(std::string_view text, int maxLen, std::vector<std::string> &into);
};

} // namespace DuzezorEduzu
