#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sys/stat.h>

#include "tests/support/BpeLinearScanReference.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

void bpeTestWrite(const fs::path &folder, const std::string &text) {
    fs::create_directories(folder);
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << text;
}

TEST(BpeTokenizerTest, EncodesTheExampleAndFoldsCaseAndWidth) {
    TempFolder dir("bpe");
    test_support::writeBpeTokenizerJson(dir.path(), test_support::exampleBpeTokenizer());
    auto tokenizer = BpeTokenizer::load(dir.path());
    struct BpeEncodeRow {
        std::string text;
        bool boundary;
        std::vector<int> ids;
    };
    const BpeEncodeRow rows[] = {
        {"Hi", true, {5}},
        {"Hi", false, {2, 3}},
        {"H!", true, {4, 0}},
        {"\xEF\xBC\xA8\xEF\xBC\xA9", true, {5}}, // full-width HI folds to hi
        {"", false, {}},
        {"", true, {1}},
        {"hi hi", false, {2, 3, 5}},
        {"h\ti", false, {2, 0, 3}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(tokenizer->encode(row.text, false, row.boundary), row.ids) << row.text << row.boundary;
        EXPECT_EQ(tokenizer->encode(row.text, true, row.boundary), row.ids) << row.text << row.boundary;
    }
}

TEST(BpeTokenizerTest, UnknownSymbolsFallBackToUnkThenZero) {
    TempFolder dir("bpe");
    test_support::BpeTokenizerTables tables{{{"a", 4}, {"<unk>", 9}}, {}, {{"<unk>", 7}, {"b", 8}}};
    test_support::writeBpeTokenizerJson(dir.path() / "added", tables);
    EXPECT_EQ(BpeTokenizer::load(dir.path() / "added")->encode("abc", false, false),
              (std::vector<int>{4, 8, 7}));
    tables.addedTokens.clear();
    test_support::writeBpeTokenizerJson(dir.path() / "vocab", tables);
    EXPECT_EQ(BpeTokenizer::load(dir.path() / "vocab")->encode("abc", false, false),
              (std::vector<int>{4, 9, 9}));
    tables.vocab = {{"a", 4}};
    test_support::writeBpeTokenizerJson(dir.path() / "none", tables);
    EXPECT_EQ(BpeTokenizer::load(dir.path() / "none")->encode("abc", false, false),
              (std::vector<int>{4, 0, 0}));
}

TEST(BpeTokenizerTest, MergesEveryOccurrenceInOnePassAndReadsMergeStrings) {
    TempFolder dir("bpe");
    // "a b c" is the pair ("a", "b c"); " ab" and "x" are skipped.
    bpeTestWrite(dir.path(), R"({"model":{"type":"BPE","vocab":{"a":1,"aa":2,"aaa":3},
        "merges":["a a"," ab","x","a b c","aa a"]},
        "added_tokens":[{"content":"q","id":5},{"content":"q","id":6},{"id":7},{"content":"r","id":"8"},
            {"content":"s","id":4294967297},{"content":"t","id":-2147483648}]})");
    auto tokenizer = BpeTokenizer::load(dir.path());
    ASSERT_EQ(tokenizer->merges().size(), 3u);
    EXPECT_EQ(tokenizer->merges()[1], (std::pair<std::string, std::string>{"a", "b c"}));
    // An id beyond 32 bits or below 0 is no id: that entry is skipped like one without an id.
    EXPECT_EQ(tokenizer->addedTokens(), (std::unordered_map<std::string, int>{{"q", 6}}));
    // aaa: ("a","a") merges once from the left -> "aa","a", then ("aa","a") -> "aaa".
    EXPECT_EQ(tokenizer->encode("aaa", false, false), (std::vector<int>{3}));
    EXPECT_EQ(tokenizer->encode("aaaa", false, false), (std::vector<int>{2, 2}));
}

TEST(BpeTokenizerTest, LoadFailuresInOrder) {
    TempFolder dir("bpe");
    EXPECT_THROW(
        {
            try {
                BpeTokenizer::load(dir.path() / "absent");
            } catch (const BpeTokenizer::Error &error) {
                EXPECT_EQ(error.kind(), BpeTokenizer::Error::Kind::fileNotFound);
                EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " +
                                                         (dir.path() / "absent" / "tokenizer.json").string());
                throw;
            }
        },
        BpeTokenizer::Error);
    struct BpeLoadRow {
        const char *json;
        BpeTokenizer::Error::Kind kind;
        const char *text;
    };
    using K = BpeTokenizer::Error::Kind;
    const BpeLoadRow rows[] = {
        {"[]", K::invalidJSON, "Invalid JSON: Root is not a dictionary"},
        {"{}", K::missingField, "Missing required field: model"},
        {R"({"model":{}})", K::missingField, "Missing required field: model.type"},
        {R"({"model":{"type":"Unigram"}})", K::unsupportedTokenizerType,
         "Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {R"({"model":{"type":"BPE","vocab":{"a":"1"},"merges":[]}})", K::missingField,
         "Missing required field: model.vocab"},
        {R"({"model":{"type":"BPE","vocab":{"a":1},"merges":[["a","b"]]}})", K::missingField,
         "Missing required field: model.merges"},
        // Ids wider than 32 bits would wrap into other tokens' ids (2, and the wildcard -1); negative ids
        // would encode text as the wildcard itself.
        {R"({"model":{"type":"BPE","vocab":{"a":4294967298},"merges":[]}})", K::invalidJSON,
         "Invalid JSON: model.vocab id 4294967298 of 'a' is no token id; it must be from 0 to 2147483647"},
        {R"({"model":{"type":"BPE","vocab":{"a":1,"b":18446744073709551615},"merges":[]}})", K::invalidJSON,
         "Invalid JSON: model.vocab id 18446744073709551615 of 'b' is no token id; it must be from 0 to "
         "2147483647"},
        {R"({"model":{"type":"BPE","vocab":{"a":-2147483649},"merges":[]}})", K::invalidJSON,
         "Invalid JSON: model.vocab id -2147483649 of 'a' is no token id; it must be from 0 to 2147483647"},
        {R"({"model":{"type":"BPE","vocab":{"a":1,"b":-1,"c":3},"merges":[]}})", K::invalidJSON,
         "Invalid JSON: model.vocab id -1 of 'b' is no token id; it must be from 0 to 2147483647"},
        {R"({"model":{"type":"BPE","vocab":{"a":-5},"merges":[]}})", K::invalidJSON,
         "Invalid JSON: model.vocab id -5 of 'a' is no token id; it must be from 0 to 2147483647"},
    };
    for (const auto &row : rows) {
        bpeTestWrite(dir.path(), row.json);
        try {
            BpeTokenizer::load(dir.path());
            ADD_FAILURE() << row.json;
        } catch (const BpeTokenizer::Error &error) {
            EXPECT_EQ(error.kind(), row.kind) << row.json;
            EXPECT_EQ(std::string(error.what()), row.text);
        }
    }
    bpeTestWrite(dir.path(), "{ not json");
    EXPECT_THROW(BpeTokenizer::load(dir.path()), nlohmann::json::parse_error);
    // A folder or a named pipe by that name exists, but is no file: the read fails, not the parse
    // (and the pipe is not waited on).
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder / "tokenizer.json");
    const fs::path piped = dir.path() / "piped";
    fs::create_directories(piped);
    ASSERT_EQ(::mkfifo((piped / "tokenizer.json").c_str(), 0600), 0);
    for (const fs::path &from : {folder, piped}) {
        try {
            BpeTokenizer::load(from);
            ADD_FAILURE() << from;
        } catch (const fs::filesystem_error &error) {
            EXPECT_EQ(error.path1(), from / "tokenizer.json") << error.what();
        }
    }
}

// The rank map must give exactly what the literal linear scan over the merge list gives, including
// duplicate merges (first rank counts) and ties broken by position.
TEST(BpeTokenizerTest, RankMapMatchesLinearScanOnGeneratedTables) {
    TempFolder dir("bpe");
    std::mt19937 rng(4242);
    const std::vector<std::string> letters{"a", "b", "c", "d", " ", "\u00e9", "e\u0301"};
    for (int table = 0; table < 20; ++table) {
        test_support::BpeTokenizerTables tables;
        std::vector<std::string> pieces{"\u2581", "a", "b", "c", "d", "\u00e9"};
        std::uniform_int_distribution<int> mergeCount(5, 40);
        const int merges = mergeCount(rng);
        for (int m = 0; m < merges; ++m) {
            std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
            const std::string left = pieces[pick(rng)];
            const std::string right = pieces[pick(rng)];
            tables.merges.push_back(left + " " + right);
            pieces.push_back(left + right);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (rng() % 3 != 0)
                tables.vocab.emplace_back(pieces[i], static_cast<int>(i) + 1);
        const fs::path folder = dir.path() / std::to_string(table);
        test_support::writeBpeTokenizerJson(folder, tables);
        auto tokenizer = BpeTokenizer::load(folder);
        for (int sample = 0; sample < 30; ++sample) {
            std::string text;
            std::uniform_int_distribution<int> length(0, 14);
            std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
            for (int n = length(rng); n > 0; --n)
                text += letters[letter(rng)];
            for (bool boundary : {false, true})
                ASSERT_EQ(tokenizer->encode(text, false, boundary),
                          test_support::bpeLinearScanEncode(*tokenizer, text, boundary))
                    << "table " << table << " text '" << text << "'";
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
