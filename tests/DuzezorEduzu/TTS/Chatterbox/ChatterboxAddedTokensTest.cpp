#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxAddedTokens.h"

#include <gtest/gtest.h>

#include <random>

namespace DuzezorEduzu {
namespace {

using Segment = ChatterboxAddedTokens::Segment;

// The cut as it reads, over the list of the text's characters: at each character (only at `onlyAt`,
// when given) the first token, longest first, whose characters equal the next ones canonically.
std::vector<Segment> listedSplit(const std::vector<ChatterboxAddedTokens::Token> &tokens,
                                 std::string_view text, std::string_view onlyAt) {
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    std::vector<Segment> out;
    std::string buffer;
    for (std::size_t i = 0; i < characters.size();) {
        const ChatterboxAddedTokens::Token *found = nullptr;
        if (onlyAt.empty() || characters[i] == onlyAt)
            for (const auto &token : tokens) {
                if (token.characters == 0 || i + token.characters > characters.size())
                    continue;
                std::string span;
                for (std::size_t k = 0; k < token.characters; ++k)
                    span += characters[i + k];
                if (UnicodeUtf8::canonicallyEqual(span, token.content)) {
                    found = &token;
                    break;
                }
            }
        if (found) {
            if (!buffer.empty())
                out.push_back(Segment{false, 0, std::exchange(buffer, {})});
            out.push_back(Segment{true, found->id, {}});
            i += found->characters;
        } else {
            buffer += characters[i++];
        }
    }
    if (!buffer.empty())
        out.push_back(Segment{false, 0, buffer});
    return out;
}

// Random texts of token parts, combining marks, line breaks and plain letters, cut with and without a
// start character, against the cut over a list of characters.
TEST(ChatterboxAddedTokensTest, CutsAsTheCharacterByCharacterReading) {
    const ChatterboxAddedTokens tokens({{"[S]", 100},
                                        {"[SPEAKER]", 101},
                                        {"[SPACE]", 102},
                                        {"\u00e9t\u00e9", 103},
                                        {"", 104},
                                        {"ab", 105},
                                        {"\r\n", 106}});
    const std::vector<std::string> parts = {
        "[", "]", "S", "SPEAKER", "SPACE", "[S]",    "[SPEAKER]",  "e", "\u0301", "\u00e9",
        "t", "a", "b", "\r",      "\n",    "\u65e5", "\U0001F600", " ", "[SP"};
    std::mt19937 rng(130);
    std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        for (int k = length(rng); k > 0; --k)
            text += parts[pick(rng)];
        for (const std::string_view onlyAt : {std::string_view(), std::string_view("[")}) {
            const auto got = tokens.split(text, onlyAt);
            const auto want = listedSplit(tokens.tokens(), text, onlyAt);
            ASSERT_EQ(got.size(), want.size()) << text;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].isAdded, want[i].isAdded) << text;
                ASSERT_EQ(got[i].id, want[i].id) << text;
                ASSERT_EQ(got[i].text, want[i].text) << text;
            }
        }
    }
    EXPECT_TRUE(ChatterboxAddedTokens().split("").empty());
    const auto whole = ChatterboxAddedTokens().split("a [S] b");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].text, "a [S] b");
}

} // namespace
} // namespace DuzezorEduzu
