#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <unordered_map>

namespace DuzezorEduzu {
namespace {

// A tokenizer whose vocabulary holds every symbol the texts below decompose into, so an [UNK] id can
// only come from a marker that was spelled out instead of cut.
class ChatterboxTokenizerWordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
        int64_t next = 0;
        const auto add = [&](const std::string &symbol) {
            if (!vocab.contains(symbol))
                vocab[symbol] = next++;
        };
        add("[UNK]");
        add("[en]");
        add("[SPACE]");
        for (char c = 'a'; c <= 'z'; ++c)
            add(std::string(1, c));
        for (char c = '0'; c <= '9'; ++c)
            add(std::string(1, c));
        for (const char *symbol : {".", ",", "!", "?", "'", "-", "[", "]", "\u0301", "\u0308", "\u0303", "\u0313",
                                   "\u03b1", "\u03bf", "\u03b5"})
            add(symbol);
        add("he");
        add("ll");
        nlohmann::ordered_json document = {
            {"added_tokens",
             {{{"id", vocab["[en]"]}, {"content", "[en]"}}, {{"id", vocab["[SPACE]"]}, {"content", "[SPACE]"}}}},
            {"model", {{"vocab", vocab}, {"merges", {"h e", "l l"}}}}};
        const auto path = folder.path() / "tokenizer.json";
        std::ofstream(path) << document.dump();
        tokenizer.emplace(path);
        for (const auto &[symbol, id] : tokenizer->vocab())
            spelled[id] = symbol;
    }

    // The ids read back as text, with the tag and the markers as the tokenizer inserted them.
    std::string readBack(const std::vector<int64_t> &ids) const {
        std::string text;
        for (const int64_t id : ids)
            text += spelled.at(id);
        return text;
    }

    // What the ids must spell: the tag, then the lowercased, decomposed text with each space a marker.
    static std::string expected(const std::string &text) {
        std::string result = "[en]";
        for (const char c : UnicodeUtf8::nfkd(UnicodeUtf8::lowercased(text)))
            result += c == ' ' ? std::string("[SPACE]") : std::string(1, c);
        return result;
    }

    void expectEveryWordOnce(const std::string &text, const std::string &label) const {
        const auto ids = tokenizer->encode(text, "EN");
        EXPECT_EQ(std::count(ids.begin(), ids.end(), tokenizer->unkId()), 0) << label << " text: " << text;
        EXPECT_EQ(readBack(ids), expected(text)) << label << " text: " << text;
    }

    test_support::TempFolder folder{"chatterbox-words"};
    std::optional<ChatterboxTokenizer> tokenizer;
    std::unordered_map<int64_t, std::string> spelled;
};

// Pieces words are made of: letters, digits, punctuation, marks typed as spacing characters (an
// acute typed for an apostrophe, a diaeresis, a tilde, the Greek tonos and psili), decomposed and
// precomposed accents, Greek letters, and the tokenizer's own markers typed by the user.
const std::vector<std::string> &chatterboxWordPieces() {
    static const std::vector<std::string> pieces = {
        "a",      "b",      "E",      "h",      "l",      "o",      "Z",      "7",      "42",
        ".",      ",",      "!",      "?",      "'",      "-",      "\u00b4", "\u00a8", "\u02dc",
        "\u0384", "\u1fbf", "e\u0301", "\u00e9", "\u00fc", "\u03ac", "\u0391", "[SPACE]", "[en]",
        "[",      "]",      "\u0301"};
    return pieces;
}

std::string chatterboxRandomText(std::mt19937_64 &random) {
    const auto &pieces = chatterboxWordPieces();
    std::uniform_int_distribution<std::size_t> words(1, 6), length(1, 4), piece(0, pieces.size() - 1);
    std::string text;
    const std::size_t count = words(random);
    for (std::size_t w = 0; w < count; ++w) {
        if (w > 0)
            text += ' ';
        const std::size_t n = length(random);
        for (std::size_t k = 0; k < n; ++k)
            text += pieces[piece(random)];
    }
    return text;
}

TEST_F(ChatterboxTokenizerWordsTest, MarksAfterASpaceKeepTheMarkerWhole) {
    const char *const cases[] = {
        "don\u00b4t go",  // the acute decomposes into a space and a combining mark
        "a \u0301b",      // a combining mark typed right after a space
        "o\u00a8 \u02dc", // diaeresis and tilde
        "\u0384\u03b1",   // the Greek tonos right after the tag
        "\u0301",         // a lone mark right after the tag
    };
    for (const char *text : cases)
        expectEveryWordOnce(text, "row");
    // The apostrophe-acute case in ids: the marker is one id, then the mark, not bracket pieces.
    const auto ids = tokenizer->encode("don\u00b4t", "en");
    const int64_t space = tokenizer->vocab().at("[SPACE]");
    const std::vector<int64_t> want = {tokenizer->vocab().at("[en]"), tokenizer->vocab().at("d"),
                                       tokenizer->vocab().at("o"),    tokenizer->vocab().at("n"),
                                       space,                         tokenizer->vocab().at("\u0301"),
                                       tokenizer->vocab().at("t")};
    EXPECT_EQ(ids, want);
}

TEST_F(ChatterboxTokenizerWordsTest, RandomTextsKeepEveryWordOnceInOrder) {
    // Seeds that once failed stay as fixed rows.
    const std::vector<uint64_t> fixedSeeds = {};
    std::vector<uint64_t> seeds = fixedSeeds;
    for (uint64_t seed = 1; seed <= 400; ++seed)
        seeds.push_back(seed);
    for (const uint64_t seed : seeds) {
        std::mt19937_64 random(seed);
        const std::string text = chatterboxRandomText(random);
        expectEveryWordOnce(text, "seed " + std::to_string(seed));
        if (HasFailure()) {
            ADD_FAILURE() << "failing seed: " << seed;
            return;
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
