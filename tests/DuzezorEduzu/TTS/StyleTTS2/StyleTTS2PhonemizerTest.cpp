#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

using platform::sys::SystemLogType;
using Pieces = std::vector<std::string>;

// A scripted neural model: answers from its table, nothing for other words, and throws for
// `failOn`; records every word it is asked.
struct StyleTTS2StubModel {
    std::map<std::string, Pieces> answers;
    std::set<std::string> failOn;
    std::vector<std::string> calls;

    StyleTTS2Phonemizer::NeuralFallback function() {
        return [this](const std::string &word) -> std::optional<Pieces> {
            calls.push_back(word);
            if (failOn.contains(word))
                throw std::runtime_error("model broke");
            auto found = answers.find(word);
            if (found == answers.end())
                return std::nullopt;
            return found->second;
        };
    }
};

StyleTTS2Phonemizer::Lexicon styleTts2WordLexicon() {
    return {
        {"hello", {"h", "\u0259", "l", "\u02c8O"}},
        {"world", {"w", "\u02c8\u025c", "r", "l", "d"}},
        {"ai", {"\u02c8I"}},
        {"us", {"\u028c", "s"}},
        {"nasa", {"n", "\u02c8\u00e6", "s", "\u0259"}},
        {"go", {"\u0261", "\u02c8O"}},
        {"don't", {"d", "\u02c8O", "n", "t"}},
    };
}

StyleTTS2Phonemizer::Lexicon styleTts2LetterLexicon() {
    return {
        {"A", {"\u02c8A"}},
        {"I", {"\u02c8I"}},
        {"U", {"j", "\u02c8u"}},
        {"S", {"\u02c8\u025b", "s"}},
        {"N", {"\u02c8\u025b", "n"}},
        {"US", {"\u028c", "s"}},
    };
}

struct StyleTTS2PhonemizerTest : ::testing::Test {
    StyleTTS2StubModel model;
    StyleTTS2Phonemizer phonemizer{styleTts2WordLexicon(), styleTts2LetterLexicon(), model.function()};
};

TEST_F(StyleTTS2PhonemizerTest, BlankTextGivesNothingWithoutAskingAnyone) {
    for (const char *text : {"", "   ", " \n\t "})
        EXPECT_EQ(phonemizer.phonemize(text), "") << text;
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(StyleTTS2PhonemizerTest, ResolvesEachWordByTheFirstRuleThatAnswers) {
    model.answers = {{"ABCDEF", {"\u025bks"}}, {"(", {"p\u0259"}}, {"zyx", {"z", "I"}}};
    struct Row {
        const char *text;
        const char *phonemes;
    };
    const Row rows[] = {
        // Punctuation is a piece of its own.
        {"Hello, world.", "h\u0259l\u02c8o\u028a , w\u02c8\u025crld ."},
        // The overrides are read as letter names even with a lexicon entry for the word.
        {"AI", "\u02c8e\u026a \u02c8a\u026a"},
        {"US", "j\u02c8u \u02c8\u025bs"},
        // Lower-case "us" is no override.
        {"us", "\u028cs"},
        // A short capital word goes to the lexicon first (through its key), letter names after.
        {"NASA", "n\u02c8\u00e6s\u0259"},
        {"SUN", "\u02c8\u025bs j\u02c8u \u02c8\u025bn"},
        // Six capitals are never letter names.
        {"ABCDEF", "\u025bks"},
        // Any other symbol is a word of its own and goes through the lexicon rules and the model.
        {"go (", "\u0261\u02c8o\u028a p\u0259"},
        // The model's pieces are expanded too.
        {"zyx", "za\u026a"},
        {"Don't", "d\u02c8o\u028ant"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(phonemizer.phonemize(row.text), row.phonemes) << row.text;
    EXPECT_EQ(model.calls, (std::vector<std::string>{"ABCDEF", "(", "zyx"}));
}

TEST_F(StyleTTS2PhonemizerTest, EncodesThePhonemesAfterAPad) {
    const std::vector<int32_t> expected = StyleTTS2TextCleaner::encode("h\u0259l\u02c8o\u028a", true);
    EXPECT_EQ(phonemizer.encode("hello"), expected);
    EXPECT_EQ(expected.front(), 0);
    EXPECT_EQ(expected.size(), 7u);
}

TEST_F(StyleTTS2PhonemizerTest, ModelFailuresPassTheLettersOnAndAreLogged) {
    model.failOn = {"zyx"};
    test_support::LogCapture log("StyleTTS2Phonemizer");
    EXPECT_EQ(phonemizer.phonemize("hello zyx qq"), "h\u0259l\u02c8o\u028a zyx qq");
    EXPECT_TRUE(log.hasAt(SystemLogType::error, "G2P failed for 'zyx': model broke; passing graphemes"));
    EXPECT_TRUE(log.hasAt(SystemLogType::defaultType, "G2P returned nil for 'qq'; passing graphemes"));
    EXPECT_TRUE(log.hasAt(SystemLogType::debug, "Phonemized 3 tokens \u2014 lexicon hits: 1, G2P fallback: 0"));
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedFailsWithTheStartOfTheInput) {
    // 2 spaces and 45 two-byte letters: the message keeps 40 characters of the untrimmed text.
    std::string text = "  ";
    for (int i = 0; i < 45; ++i)
        text += "\u00e9";
    std::string kept = "  ";
    for (int i = 0; i < 38; ++i)
        kept += "\u00e9";
    try {
        phonemizer.phonemize(text);
        FAIL() << "expected phonemizationFailed";
    } catch (const StyleTTS2Error &error) {
        EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::phonemizationFailed);
        EXPECT_EQ(error.message(), "no words resolved by lexicon or G2P (input='" + kept + "')");
    }
    // Passed-on letters do not count as resolved, whatever the model says about the others.
    model.failOn = {"qq"};
    EXPECT_THROW(phonemizer.phonemize("qq zz"), StyleTTS2Error);
}

TEST(StyleTTS2PhonemizerEmptyLexiconTest, EveryWordGoesToTheModel) {
    StyleTTS2StubModel model;
    model.answers = {{"AI", {"\u02c8A", "I"}}, {"hello", {"h", "i"}}};
    StyleTTS2Phonemizer phonemizer({}, {}, model.function());
    test_support::LogCapture log("StyleTTS2Phonemizer");
    EXPECT_EQ(phonemizer.phonemize("AI, hello!"), "\u02c8e\u026aa\u026a , hi !");
    EXPECT_EQ(model.calls, (std::vector<std::string>{"AI", "hello"}));
    EXPECT_TRUE(log.hasAt(SystemLogType::defaultType,
                          "Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                          "falling back to the bundled pronunciation"));
    // No count line without a word lexicon.
    EXPECT_TRUE(log.startingWith("Phonemized").empty());
}

TEST(StyleTTS2PhonemizerWordsTest, SplitsAtSpacesAndAroundOtherSymbols) {
    struct Row {
        const char *text;
        std::vector<std::string> words;
    };
    const Row rows[] = {
        {"Hi, don't!", {"Hi", ",", "don't", "!"}},
        {"state-of-the-art  x", {"state-of-the-art", "x"}},
        {"it\u2019s", {"it", "\u2019", "s"}},
        {"50% (x)", {"50", "%", "(", "x", ")"}},
        {"caf\u00e9 na\u0308ive", {"caf\u00e9", "na\u0308ive"}},
        {"", {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2Phonemizer::splitWords(row.text), row.words) << row.text;
}

TEST(StyleTTS2PhonemizerWordsTest, KeysKeepLettersDigitsAndApostrophes) {
    struct Row {
        const char *word;
        const char *key;
    };
    const Row rows[] = {{"Don't", "don't"}, {"state-of-the-art", "stateoftheart"}, {"R2-D2", "r2d2"},
                        {"(", ""},          {"\u00c9COLE", "\u00e9cole"}};
    for (const Row &row : rows)
        EXPECT_EQ(StyleTTS2Phonemizer::normalizeKey(row.word), row.key) << row.word;
}

TEST(StyleTTS2PhonemizerWordsTest, LookupPrefersTheCaseSensitiveEntries) {
    StyleTTS2Phonemizer phonemizer({{"bob", {"lower"}}, {"ann", {"lower"}}},
                                   {{"Bob", {"exact"}}, {"ann", {"sensitive-key"}}, {"Eve", {}}},
                                   [](const std::string &) { return std::nullopt; });
    struct Row {
        const char *word;
        std::optional<Pieces> entry;
    };
    const Row rows[] = {
        {"Bob", Pieces{"exact"}},
        {"BOB", Pieces{"lower"}},
        {"Ann", Pieces{"sensitive-key"}},
        // A present but empty entry is what the lookup answers.
        {"Eve", Pieces{}},
        {"nobody", std::nullopt},
        {"--", std::nullopt},
    };
    for (const Row &row : rows)
        EXPECT_EQ(phonemizer.lookupLexicon(row.word), row.entry) << row.word;
}

TEST(StyleTTS2PhonemizerWordsTest, LetterNamesNeedAnEntryForEveryLetter) {
    StyleTTS2Phonemizer phonemizer({}, {{"A", {"\u02c8A"}}, {"B", {"b", "\u02c8i"}}, {"C", {}}},
                                   [](const std::string &) { return std::nullopt; });
    EXPECT_EQ(phonemizer.spellAsLetterNames("AB"), "\u02c8e\u026a b\u02c8i");
    EXPECT_EQ(phonemizer.spellAsLetterNames("AC"), std::nullopt);
    EXPECT_EQ(phonemizer.spellAsLetterNames("AD"), std::nullopt);
    EXPECT_EQ(phonemizer.spellAsLetterNames(""), std::nullopt);
    StyleTTS2Phonemizer bare({}, {}, nullptr);
    EXPECT_EQ(bare.spellAsLetterNames("A"), std::nullopt);
}

} // namespace
} // namespace DuzezorEduzu
