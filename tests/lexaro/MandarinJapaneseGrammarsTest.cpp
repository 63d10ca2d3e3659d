// The Mandarin and Japanese grammars: the table of anchors (alone and inside a sentence), blanks kept
// by the empty joiner, no digit left in generated sentences with ASCII and full-width digits, and one
// verbalize run per token.
#include "lexaro/fst/Driver.h"
#include "tests/support/GrammarTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::grammarTableRows;

std::string joinedFst(const std::string &text, const std::string &language) {
    return test_support::tnFst(text, language);
}

// ASCII digits, or the full-width ones (EF BC 90 to EF BC 99).
bool holdsDigit(const std::string &text) {
    if (text.find_first_of("0123456789") != std::string::npos)
        return true;
    for (std::size_t at = text.find("\xEF\xBC"); at != std::string::npos; at = text.find("\xEF\xBC", at + 1))
        if (at + 2 < text.size() && static_cast<unsigned char>(text[at + 2]) >= 0x90 &&
            static_cast<unsigned char>(text[at + 2]) <= 0x99)
            return true;
    return false;
}

class JoinedGrammars : public ::testing::TestWithParam<const char *> {};

TEST_P(JoinedGrammars, ReadEveryTableRowAloneAndInASentence) {
    const std::string language = GetParam();
    const auto rows = grammarTableRows(language);
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    // Nothing is put between the number and the ideographs or kana around it.
    const std::string before = language == "zh" ? "他说" : "これは",
                      after = language == "zh" ? "。" : "です。";
    for (const auto &row : rows) {
        EXPECT_EQ(joinedFst(row.input, language), row.expected) << row.kind << ": " << row.input;
        if (row.kind == "sentence")
            continue;
        EXPECT_EQ(joinedFst(before + row.input + after, language), before + row.expected + after)
            << row.kind << " in a sentence: " << row.input;
    }
}

TEST_P(JoinedGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const std::string language = GetParam();
    const auto rows = grammarTableRows(language);
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    for (const auto &row : rows) {
        const auto start = lexaro::fst::driver::verbalize_counts();
        joinedFst(row.input, language);
        const auto end = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(end.tokens, start.tokens) << row.input;
        EXPECT_EQ(end.runs - start.runs, end.tokens - start.tokens) << row.kind << ": " << row.input;
    }
}

TEST_P(JoinedGrammars, KeepTheBlanksOfTheText) {
    const std::string language = GetParam();
    const std::string number = language == "zh" ? "一百二十三" : "ひゃくにじゅうさん";
    EXPECT_EQ(joinedFst("hello world 123", language), "hello world " + number);
    EXPECT_EQ(joinedFst("  New   York  123 ", language), "New York " + number);
    EXPECT_EQ(joinedFst("a\tb\nc", language), "a\tb\nc");
}

TEST_P(JoinedGrammars, LeaveNoDigitInGeneratedSentences) {
    const std::string language = GetParam();
    const bool mandarin = language == "zh";
    const std::vector<std::string> words =
        mandarin
            ? std::vector<std::string>{"我有", "个苹果", "价格是", "今天", "，", "。", "Tower", " ", "第"}
            : std::vector<std::string>{"私は", "個の", "値段は", "今日", "、", "。", "Tower", " ", "第"};
    const std::vector<std::string> marks = {"km", "kg", "%", "°C", "km/h", "円", "年", "月", "日", "-",
                                            ":",  "/",  ".", ",",  "~",    "$",  "¥",  "€",  "+",  "@"};
    std::mt19937 generator(20261213);
    auto digit = [&generator](bool wide) {
        const int d = static_cast<int>(generator() % 10);
        if (!wide)
            return std::string(1, static_cast<char>('0' + d));
        return std::string("\xEF\xBC") + static_cast<char>(0x90 + d);
    };
    for (int sentence = 0; sentence < 300; ++sentence) {
        std::string text;
        const bool wide = sentence % 3 == 0;
        for (int piece = 0; piece < 8; ++piece) {
            switch (generator() % 3) {
            case 0: {
                const int count = 1 + static_cast<int>(generator() % (generator() % 4 == 0 ? 24 : 5));
                for (int i = 0; i < count; ++i)
                    text += digit(wide);
                break;
            }
            case 1:
                text += marks[generator() % marks.size()];
                break;
            default:
                text += words[generator() % words.size()];
                break;
            }
        }
        const std::string spoken = joinedFst(text, language);
        EXPECT_FALSE(holdsDigit(spoken)) << text << " -> " << spoken;
        EXPECT_NE(spoken, "<null>") << text;
        // The empty joiner adds no blank: every blank spoken was one of the text's.
        EXPECT_LE(std::count(spoken.begin(), spoken.end(), ' '), std::count(text.begin(), text.end(), ' '))
            << text << " -> " << spoken;
    }
}

TEST_P(JoinedGrammars, ReadEveryNumberUpToAMillion) {
    const std::string language = GetParam();
    std::vector<long> numbers;
    for (long n = 0; n <= 1200; ++n)
        numbers.push_back(n);
    for (long n = 1201; n <= 1000000; n += 991)
        numbers.push_back(n);
    for (long n : numbers) {
        const std::string spoken = joinedFst(std::to_string(n), language);
        ASSERT_FALSE(spoken.empty()) << n;
        ASSERT_FALSE(holdsDigit(spoken)) << n << " -> " << spoken;
        ASSERT_EQ(spoken.find(' '), std::string::npos) << n << " -> " << spoken;
    }
}

// A numerator too large to keep in mind while the denominator is read is spoken from the driver's
// next rendering.
TEST(JoinedGrammarFractions, SayTheDenominatorFirstForLargeNumerators) {
    const struct {
        const char *language, *written, *spoken;
    } cases[] = {
        {"zh", "123/456", "四百五十六分之一百二十三"},
        {"zh", "约100/1000的人", "约一千分之一百的人"},
        {"ja", "123/456", "よんひゃくごじゅうろくぶんのひゃくにじゅうさん"},
        {"ja", "1,000/3", "さんぶんのせん"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(joinedFst(c.written, c.language), c.spoken) << c.language << ": " << c.written;
}

INSTANTIATE_TEST_SUITE_P(MandarinAndJapanese, JoinedGrammars, ::testing::Values("zh", "ja"));

} // namespace
