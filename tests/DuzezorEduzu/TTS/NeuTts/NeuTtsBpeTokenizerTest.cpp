#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"

#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace DuzezorEduzu {
namespace {

using neutts_test::spaceMark;
using nlohmann::json;

class NeuTtsBpeTokenizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"neutts-bpe"};

    // Single letters and digits 1..; merged pieces from 100.
    static json baseVocab() {
        json vocab = json::object();
        int id = 1;
        for (const char *symbol :
             {"a", "b", "c", "h", "i", "t", "s", "S", "'", "1", "2", "3", "<", ">", "|", "_", "p", "e", "0"})
            vocab[symbol] = id++;
        vocab[spaceMark] = 50;
        return vocab;
    }

    std::shared_ptr<const NeuTtsBpeTokenizer> load(const json &document) {
        return neutts_test::tokenizerFrom(folder.path(), document);
    }

    static json withModel(json vocab, json merges) {
        return json{{"model", {{"vocab", std::move(vocab)}, {"merges", std::move(merges)}}}};
    }
};

TEST_F(NeuTtsBpeTokenizerTest, DefaultPatternSplitsDigitsContractionsAndKeepsTheSpaceWithTheWord) {
    json vocab = baseVocab();
    vocab["12"] = 100;
    vocab["'S"] = 101;
    vocab["hi"] = 102;
    vocab[spaceMark + "hi"] = 103;
    vocab["it"] = 104;
    const auto tokenizer = load(withModel(vocab, {"1 2", "' S", "h i", spaceMark + " hi", "i t"}));

    EXPECT_TRUE(tokenizer->encode("").empty());
    // Numbers are split into single digits before merging, so "1 2" never applies.
    EXPECT_EQ(tokenizer->encode("123"), (std::vector<int64_t>{10, 11, 12}));
    // "'S" is split off like "'s" (the contractions ignore case).
    EXPECT_EQ(tokenizer->encode("it'S"), (std::vector<int64_t>{104, 101}));
    // The space stays with the word that follows, as U+0120.
    EXPECT_EQ(tokenizer->encode("hi hi"), (std::vector<int64_t>{102, 103}));
    // Added tokens are not recognised in text: their characters are encoded like any others.
    EXPECT_EQ(tokenizer->encode("<|p_0|>"), (std::vector<int64_t>{13, 15, 17, 16, 19, 15, 14}));
}

TEST_F(NeuTtsBpeTokenizerTest, MergesTheLowestRankFirstAndTheLeftmostOnTies) {
    json vocab = baseVocab();
    vocab["bc"] = 100;
    vocab["ab"] = 101;
    vocab["aa"] = 102;
    const auto tokenizer = load(withModel(vocab, {"b c", "a b", "a a"}));
    // "b c" (rank 0) wins over "a b" (rank 1) although it is further right.
    EXPECT_EQ(tokenizer->encode("abc"), (std::vector<int64_t>{1, 100}));
    // Three equal pairs: the leftmost merges, the last "a" stays alone.
    EXPECT_EQ(tokenizer->encode("aaa"), (std::vector<int64_t>{102, 1}));

    // A key listed twice keeps its later position; a merge whose result the vocabulary lacks still
    // merges, and the result is dropped.
    vocab.erase("bc");
    const auto repeated = load(withModel(vocab, {"a b", "b c", "a b", "c h"}));
    EXPECT_EQ(repeated->mergeRank().at("a b"), 2);
    EXPECT_EQ(repeated->encode("abc"), (std::vector<int64_t>{1}));
    EXPECT_EQ(repeated->encode("abch"), (std::vector<int64_t>{1, 4}));
}

// The merge as it reads, on text symbols: every round scans every pair for the lowest rank, the leftmost
// on ties; symbols the vocabulary lacks are left out.
std::vector<int64_t> mergedRoundByRound(const std::string &letters,
                                        const std::map<std::string, int64_t> &rank, const json &vocab) {
    std::vector<std::string> symbols;
    for (const char c : letters)
        symbols.emplace_back(1, c);
    for (;;) {
        std::size_t best = symbols.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = rank.find(symbols[i] + " " + symbols[i + 1]);
            if (found != rank.end() &&
                (best == symbols.size() || found->second < rank.at(symbols[best] + " " + symbols[best + 1])))
                best = i;
        }
        if (best == symbols.size())
            break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    std::vector<int64_t> ids;
    for (const std::string &symbol : symbols)
        if (vocab.contains(symbol))
            ids.push_back(vocab[symbol].get<int64_t>());
    return ids;
}

// Random merge lists over three letters (a key listed twice keeps its later position, some results are
// missing from the vocabulary) against the round-by-round reading, on random words and long runs of one
// letter.
TEST_F(NeuTtsBpeTokenizerTest, MergesAsTheRoundByRoundReadingDoes) {
    std::mt19937 rng(130);
    const std::string alphabet = "abc";
    std::uniform_int_distribution<int> letter(0, 2);
    for (int table = 0; table < 30; ++table) {
        json vocab = baseVocab();
        json merges = json::array();
        std::map<std::string, int64_t> rank;
        std::vector<std::string> known{"a", "b", "c"};
        for (int m = 0; m < 14; ++m) {
            std::uniform_int_distribution<std::size_t> pick(0, known.size() - 1);
            const std::string left = known[pick(rng)], right = known[pick(rng)];
            rank[left + " " + right] = m;
            merges.push_back(left + " " + right);
            known.push_back(left + right);
            if (m % 4 != 3)
                vocab[left + right] = 100 + m;
        }
        const auto tokenizer = load(withModel(vocab, merges));
        for (int word = 0; word < 25; ++word) {
            std::string text;
            for (int n = std::uniform_int_distribution<int>(1, 40)(rng); n > 0; --n)
                text += alphabet[static_cast<std::size_t>(letter(rng))];
            ASSERT_EQ(tokenizer->encode(text), mergedRoundByRound(text, rank, vocab))
                << "table " << table << " text " << text;
        }
        const std::string run(300, alphabet[static_cast<std::size_t>(table % 3)]);
        ASSERT_EQ(tokenizer->encode(run), mergedRoundByRound(run, rank, vocab)) << "table " << table;
    }
}

TEST_F(NeuTtsBpeTokenizerTest, ReadsBothMergeFormsAtTheirPositionsAndSkipsWhatItCannotUse) {
    json vocab = baseVocab();
    vocab["half"] = 2.5;
    vocab["word"] = "7";
    const auto strings = load(withModel(vocab, {"a b", "b c", "a b c", 12, json::array({"c", "h"})}));
    const auto pairs =
        load(withModel(vocab, {json::array({"a", "b"}), json::array({"b", "c"}), json::array({"a", "b", "c"}),
                               json::object(), json::array({"c", "h"})}));
    // Elements of neither form are skipped but keep their place: "c h" stays at position 4.
    const std::unordered_map<std::string, int64_t> expected{{"a b", 0}, {"b c", 1}, {"a b c", 2}, {"c h", 4}};
    EXPECT_EQ(strings->mergeRank(), expected);
    EXPECT_EQ(pairs->mergeRank(),
              (std::unordered_map<std::string, int64_t>{{"a b", 0}, {"b c", 1}, {"c h", 4}}));

    EXPECT_FALSE(strings->vocab().contains("half"));
    EXPECT_FALSE(strings->vocab().contains("word"));
    EXPECT_EQ(strings->vocab().at("a"), 1);
    // Neither the key nor an array of objects: no added tokens.
    EXPECT_TRUE(strings->addedTokens().empty());
}

TEST_F(NeuTtsBpeTokenizerTest, AddedTokensNeedContentAndAnIntegerId) {
    json document = withModel(baseVocab(), json::array());
    document["added_tokens"] = {{{"content", "<|A|>"}, {"id", 900}},
                                {{"content", "<|B|>"}},
                                {{"content", 5}, {"id", 901}},
                                {{"content", "<|C|>"}, {"id", 1.5}}};
    const auto tokenizer = load(document);
    EXPECT_EQ(tokenizer->addedTokens(), (std::unordered_map<std::string, int64_t>{{"<|A|>", 900}}));
    EXPECT_EQ(tokenizer->idCount(), 901);

    // One element that is not an object makes the whole list unusable.
    document["added_tokens"].push_back(3);
    EXPECT_TRUE(load(document)->addedTokens().empty());
}

// The file is read in one pass, not as a document, yet reads as one: a member given twice counts as its
// last value, a value nested where a scalar belongs is no entry, and the members may come in any order.
TEST_F(NeuTtsBpeTokenizerTest, ReadsAMemberGivenTwiceAsItsLastValueWhereverItStands) {
    using Table = std::unordered_map<std::string, int64_t>;
    const struct {
        const char *text;
        Table vocab, merges, added;
        std::vector<int64_t> ab; // "ab" encoded
    } cases[] = {
        {R"({"model":{"vocab":{"a":1,"a":2,"b":3,"b":{"id":4},"ab":100},"merges":["a b",["a","b"],["a",["b"]]]},)"
         R"("added_tokens":[{"content":"<|A|>","id":9,"id":"9"},{"content":"<|B|>","id":10,"more":{"id":1}}]})",
         {{"a", 2}, {"ab", 100}},
         {{"a b", 1}},
         {{"<|B|>", 10}},
         {100}},
        {R"({"added_tokens":[{"content":"<|A|>","id":9}],"added_tokens":{"content":"<|B|>","id":10},)"
         R"("pre_tokenizer":{"type":"Split","pattern":{"Regex":"[a-z]"}},)"
         R"("model":{"vocab":{"z":1},"merges":["z z"]},"model":{"merges":[[]],"vocab":{"a":1,"b":2,"ab":100}}})",
         {{"a", 1}, {"b", 2}, {"ab", 100}},
         {},
         {},
         {1, 2}},
        {R"({"pre_tokenizer":{"type":"Split","pattern":{"Regex":"[a-z]"}},"pre_tokenizer":[{"type":"Split"}],)"
         R"("model":{"vocab":{"a":7},"vocab":{"a":1,"b":2,"ab":100},"merges":["x y"],"merges":["a b"]}})",
         {{"a", 1}, {"b", 2}, {"ab", 100}},
         {{"a b", 0}},
         {},
         {100}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        neutts_test::writeText(folder.path() / "twice.json", c.text);
        const NeuTtsBpeTokenizer tokenizer(folder.path() / "twice.json");
        EXPECT_EQ(tokenizer.vocab(), c.vocab);
        EXPECT_EQ(tokenizer.mergeRank(), c.merges);
        EXPECT_EQ(tokenizer.addedTokens(), c.added);
        EXPECT_EQ(tokenizer.encode("ab"), c.ab);
    }
}

TEST_F(NeuTtsBpeTokenizerTest, TakesTheSplitPatternFromTheFirstSplitPreTokenizer) {
    json document = withModel(baseVocab(), json::array());
    // Whole runs of letters, so "ab" is one pre-token; "b" alone then stays unmerged.
    document["model"]["vocab"]["ab"] = 100;
    document["model"]["merges"] = {"a b"};
    document["pre_tokenizer"] = {{"type", "Sequence"},
                                 {"pretokenizers",
                                  {{{"type", "ByteLevel"}},
                                   {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]"}}}},
                                   {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]+"}}}}}}};
    // The second member is the first Split: one letter per match, so nothing merges and "1" is not covered.
    EXPECT_EQ(load(document)->encode("ab1"), (std::vector<int64_t>{1, 2}));

    document["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]+"}}}};
    EXPECT_EQ(load(document)->encode("ab1"), (std::vector<int64_t>{100}));
    // A string pattern is not read: the default pattern applies.
    document["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"String", "b"}}}};
    EXPECT_EQ(load(document)->encode("ab1"), (std::vector<int64_t>{100, 10}));
}

TEST_F(NeuTtsBpeTokenizerTest, StructureErrorsComeInOrder) {
    const struct {
        json document;
        const char *text;
    } cases[] = {
        {json::array({1}), "Malformed tokenizer.json: root is not an object"},
        {json{{"merges", json::array()}}, "Malformed tokenizer.json: missing model.vocab"},
        {json{{"model", {{"vocab", json::array()}, {"merges", json::array()}}}},
         "Malformed tokenizer.json: missing model.vocab"},
        {json{{"model", {{"vocab", json::object()}}}}, "Malformed tokenizer.json: missing model.merges"},
        {json{{"model", {{"vocab", json::object()}, {"merges", "a b"}}}},
         "Malformed tokenizer.json: missing model.merges"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(neutts_test::failureText<NeuTtsTokenizerError>([&] { load(c.document); }), c.text)
            << c.document.dump();
}

TEST_F(NeuTtsBpeTokenizerTest, FileAndPatternFailuresPassThrough) {
    json document = withModel(baseVocab(), json::array());
    document["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}};
    EXPECT_THROW(load(document), std::invalid_argument);

    neutts_test::writeText(folder.path() / "empty.json", "");
    EXPECT_THROW(NeuTtsBpeTokenizer(folder.path() / "empty.json"), nlohmann::json::parse_error);
    EXPECT_THROW(NeuTtsBpeTokenizer(folder.path() / "absent.json"), std::filesystem::filesystem_error);
}

TEST_F(NeuTtsBpeTokenizerTest, ASplitPatternThatBacktracksWithoutEndFailsTheEncoding) {
    json document = withModel(baseVocab(), json::array());
    // Every way of cutting the run into "a" and "aa" is tried before the missing "c" is known: 2^n paths.
    document["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(a|aa)*c|a"}}}};
    const auto tokenizer = load(document);
    EXPECT_EQ(tokenizer->encode("aa"), (std::vector<int64_t>{1, 1}));
    // The text, not the file, is what the pattern cannot get past: the failure says where.
    EXPECT_EQ(
        neutts_test::failureText<std::length_error>(
            [&] { tokenizer->encode("a b " + std::string(200, 'a')); }),
        "Text cannot be split into tokens: the split pattern needs more than 100 steps for a piece at or "
        "after UTF-16 offset 1 (U_REGEX_TIME_OUT); split the text into shorter pieces");
}

// The step limit holds for each piece, not for the whole text: long prose, and a long run of blanks that
// once overflowed the backtracking stack, encode whole.
TEST_F(NeuTtsBpeTokenizerTest, LongTextsEncodeWhole) {
    const auto tokenizer = load(withModel(baseVocab(), json::array()));
    const std::string sentence = " It's 42 o'clock!\n\n";
    std::string prose;
    std::vector<int64_t> expected;
    const std::vector<int64_t> once = tokenizer->encode(sentence);
    while (prose.size() < 400064) {
        prose += sentence;
        expected.insert(expected.end(), once.begin(), once.end());
    }
    EXPECT_EQ(tokenizer->encode(prose), expected);

    std::vector<int64_t> blanks(400000, 50);
    blanks.insert(blanks.end(), {4, 18});
    EXPECT_EQ(tokenizer->encode(std::string(400000, ' ') + "he"), blanks);
}

} // namespace
} // namespace DuzezorEduzu
