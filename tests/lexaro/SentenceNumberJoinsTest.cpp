// Numbers in dictated sentences: "and" joins the parts of one number, never two numbers, and a word of
// the sentence is never swallowed by a number next to it.
#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string joinedSentenceOf(const char *text, bool aviation, bool keepSecond) {
    char *written = aviation || keepSecond
                        ? nemo_normalize_sentence_with_options(text, aviation ? 1 : 0, 0, keepSecond ? 1 : 0)
                        : nemo_normalize_sentence(text);
    if (written == nullptr)
        return "<null>";
    std::string out(written);
    nemo_free_string(written);
    return out;
}

TEST(SentenceNumberJoins, AndAndAStayWordsOfTheSentence) {
    const struct {
        const char *spoken, *written;
        bool aviation = false, keepSecond = false;
    } cases[] = {
        // "and" after a scale word, before a smaller part, belongs to the number; "a" before a scale word.
        {"one hundred and twenty three", "123"},
        {"three hundred and sixty five days", "365 days"},
        {"one hundred and five", "105"},
        {"a hundred and five", "105"},
        {"a hundred", "100"},
        {"a thousand and one nights", "1001 nights"},
        {"five hundred and six thousand", "506 thousand"},
        {"minus one hundred and five", "-105"},
        // Elsewhere "and" and "a" are words of the sentence.
        {"between five and six people", "between 5 and 6 people"},
        {"pick one and two", "pick 1 and 2"},
        {"twenty and thirty", "20 and 30"},
        {"two apples and three pears", "2 apples and 3 pears"},
        {"five and a half", "5 and a half"},
        {"one and a half", "1 and a half"},
        {"two and three quarters", "2 and 3/4"},
        {"five and six dollars", "5 and $6"},
        {"twenty and first", "20 and first"},
        {"one hundred and two hundred", "100 and 200"},
        {"one thousand and two thousand and five", "1000 and 2005"},
        {"one thousand one hundred and five thousand", "1100 and 5 thousand"},
        {"oh and five", "oh and 5"},
        {"twenty and thirty", "20 and 30", true},
        // What the rules read with "and" and "a" in them keeps its reading.
        {"one hundred and first", "101st"},
        {"two thousand and five", "2005"},
        {"the fifth of january two thousand and five", "5 january 2005"},
        {"five dollars and twenty five cents", "$5.25"},
        {"one dollar and one cent", "$1.01"},
        {"twenty twenty a d", "2020AD"},
        {"one hundred and five kilometers", "105 km"},
        {"a dollar", "a dollar"},
        {"a half", "a half"},
        {"a hundredth", "a 100th"},
        {"wait a second", "wait a second"},
        {"wait a second", "wait a second", false, true},
        // Examples of the number rules that hold no "and", read in a sentence.
        {"(twenty)", "(20)"},
        {"twenty   five", "25"},
        {"one two three four five", "1234 5"},
        {"one two three four five", "12345", true},
        {"minus forty two", "-42"},
        {"negative one hundred", "-100"},
        {"Twelve apostles", "Twelve apostles"},
        {"zero", "zero"},
        {"nineteen hundred oh five", "1905"},
        {"twenty twenty", "2020"},
        {"twenty one twenty", "2120", true},
        {"three point one four", "3.14"},
        {"one point five million", "1.5 million"},
        {"two hundred thousand", "200 thousand"},
        {"three quarters", "3/4"},
        {"two million won", "₩2 million"},
        {"one point five million dollars", "$1.5 million"},
        {"five dollars fifty", "$5.50"},
        {"twelve hundred dollars", "$1200"},
        {"five kilometers", "5 km"},
        {"sixty miles per hour", "60 mph"},
        {"five kilograms force per square centimeter", "5 kgf/cm²"},
        {"minus ten degrees celsius", "-10 °C"},
        {"january fifth twenty twenty", "january 5 2020"},
        {"first quarter of twenty twenty", "Q1 2020"},
        {"five hundred b c", "500BC"},
        {"forty four b c", "44BC"},
        {"nineteen nineties", "1990s"},
        {"half past five", "05:30"},
        {"quarter to one", "12:45"},
        {"at ten to five pm", "at 04:50 p.m."},
        {"seven forty five in the evening", "07:45 p.m."},
        {"ten oh five", "10:05"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(joinedSentenceOf(c.spoken, c.aviation, c.keepSecond), c.written)
            << "'" << c.spoken << "'" << (c.aviation ? " (aviation)" : "")
            << (c.keepSecond ? " (keep second)" : "");
}

// English number words with "and" after "hundred" or "thousand" before a smaller part, and "a" for a
// leading one, written here apart from the library's own tables.
struct SpokenJoinNumber {
    std::vector<std::string> words;
    std::size_t numberWords = 0; // words other than "and" and "a"
};

void appendBelowHundred(std::vector<std::string> &words, int n) {
    static const char *const ones[] = {"",        "one",     "two",       "three",    "four",
                                       "five",    "six",     "seven",     "eight",    "nine",
                                       "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                       "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char *const tens[] = {"",      "",      "twenty",  "thirty", "forty",
                                       "fifty", "sixty", "seventy", "eighty", "ninety"};
    if (n < 20) {
        words.emplace_back(ones[n]);
        return;
    }
    words.emplace_back(tens[n / 10]);
    if (n % 10 != 0)
        words.emplace_back(ones[n % 10]);
}

void appendBelowThousand(std::vector<std::string> &words, int n, bool leadingA) {
    if (n >= 100) {
        if (n / 100 == 1 && leadingA)
            words.emplace_back("a");
        else
            appendBelowHundred(words, n / 100);
        words.emplace_back("hundred");
        if (n % 100 == 0)
            return;
        words.emplace_back("and");
    }
    appendBelowHundred(words, n % 100);
}

SpokenJoinNumber spokenJoinNumber(int n, bool leadingA) {
    SpokenJoinNumber out;
    if (n >= 1000) {
        if (n / 1000 == 1 && leadingA)
            out.words.emplace_back("a");
        else
            appendBelowThousand(out.words, n / 1000, false);
        out.words.emplace_back("thousand");
        if (n % 1000 < 100)
            out.words.emplace_back("and");
        appendBelowThousand(out.words, n % 1000, false);
    } else {
        appendBelowThousand(out.words, n, leadingA);
    }
    for (const auto &word : out.words)
        out.numberWords += word != "and" && word != "a";
    return out;
}

// Streams of numbers joined by "and" read as the numbers they are, the "and" between them kept.
TEST(SentenceNumberJoins, SeededStreamsOfNumbersJoinedByAnd) {
    std::mt19937 random(120);
    const int ranges[][2] = {{1, 19}, {20, 99}, {100, 999}, {1001, 99999}};
    for (int sentence = 0; sentence < 300; ++sentence) {
        const int count = std::uniform_int_distribution<int>(2, 5)(random);
        std::string spoken, written;
        int previous = 0;
        for (int k = 0; k < count; ++k) {
            int n = 0;
            SpokenJoinNumber number;
            do {
                const auto &range = ranges[std::uniform_int_distribution<int>(0, 3)(random)];
                n = std::uniform_int_distribution<int>(range[0], range[1])(random);
                number = spokenJoinNumber(n, std::uniform_int_distribution<int>(0, 1)(random) == 1);
                // The cardinal rule reads at most four number words. A number ending in "thousand" is
                // written with its scale word ('5 thousand'). After one ending in "hundred", a number
                // below a hundred, or past a thousand, would be its last part ('five hundred and six').
            } while (number.numberWords > 4 || (n >= 1000 && n % 1000 == 0) ||
                     (k > 0 && previous % 100 == 0 && previous % 1000 != 0 && (n < 100 || n >= 1000)));
            previous = n;
            for (const auto &word : number.words)
                spoken += (spoken.empty() ? "" : " ") + word;
            written += std::to_string(n);
            if (k + 1 < count) {
                spoken += " and";
                written += " and ";
            }
        }
        EXPECT_EQ(joinedSentenceOf(spoken.c_str(), false, false), written) << "'" << spoken << "'";
    }
}

} // namespace
