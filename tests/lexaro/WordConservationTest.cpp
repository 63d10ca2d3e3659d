// Word conservation of the sentence drivers, as a seeded property: a sentence of plain words with one
// span a rule means to change comes out as the same plain words, in order and spaced as they were,
// with that span written as the rule writes it alone. Rows: each rule family of each direction.
#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct ConservationRow {
    const char *family;
    const char *span; // what the rule means to change
};

// Inverse families the sentence driver tries, one span each.
const ConservationRow kInverseRows[] = {
    {"money", "five dollars"},
    {"measure", "five kilometers"},
    {"time", "ten thirty p m"},
    {"electronic e-mail", "john at example dot com"},
    {"electronic domain", "example dot com"},
    {"electronic scheme", "h t t p s colon slash slash example dot com"},
    {"decimal", "three point one four"},
    {"fraction", "three quarters"},
    {"ordinal", "twenty first"},
    {"cardinal", "twenty five"},
};

// Forward families the sentence driver tries, one span each.
const ConservationRow kForwardRows[] = {
    {"money", "$5"},
    {"measure", "5 km"},
    {"time", "10:30 pm"},
    {"fraction", "3/4"},
    {"electronic", "john@example.com"},
    {"range", "1990-1995"},
    {"telephone", "555-123-4567"},
    {"ordinal", "21st"},
    {"decimal", "3.14"},
    {"cardinal", "25"},
    {"whitelist", "Dr"},
    {"date", "May 5, 2021"},
};

// Plain words no rule changes, and words some rule reads (they must still stay words around a span).
const char *const kPlainWords[] = {"we",    "visit", "today", "please", "kids", "room", "red",
                                   "house", "walk",  "send",  "me",     "call", "dogs", "blue",
                                   "now",   "here",  "email", "costs",  "have", "it"};
// Left out: "dot" and "plus" (spoken symbols), "point" (a decimal's) and one letters ('G mail').
const char *const kInverseSpecialWords[] = {"at", "double", "and", "in", "is", "to", "or"};
const char *const kForwardSpecialWords[] = {"in", "at", "is", "and", "x", "to"};

struct Sentence {
    std::vector<std::string> before, after;
    bool fullStop = false;
};

template <std::size_t N> const char *pick(std::mt19937 &random, const char *const (&words)[N]) {
    return words[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

template <std::size_t N>
std::vector<std::string> plainRun(std::mt19937 &random, const char *const (&special)[N]) {
    std::vector<std::string> words;
    const auto count = std::uniform_int_distribution<int>(0, 4)(random);
    for (int k = 0; k < count; ++k)
        words.emplace_back(std::uniform_int_distribution<int>(0, 3)(random) == 0 ? pick(random, special)
                                                                                 : pick(random, kPlainWords));
    return words;
}

std::string joined(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string call(char *(*normalize)(const char *), const std::string &text) {
    char *out = normalize(text.c_str());
    std::string result = out == nullptr ? "<null>" : out;
    nemo_free_string(out);
    return result;
}

// The sentence and what it must give: the plain words unchanged around the span written alone.
std::pair<std::string, std::string> caseFor(const Sentence &s, const std::string &span,
                                            const std::string &written) {
    std::string input = joined(s.before), expected = joined(s.before);
    for (const auto *piece : {&span}) {
        input += (input.empty() ? "" : " ") + *piece;
        expected += (expected.empty() ? "" : " ") + written;
    }
    if (!s.after.empty()) {
        input += " " + joined(s.after);
        expected += " " + joined(s.after);
    }
    if (s.fullStop) {
        input += ".";
        // A reading that ends in its own full stop ('p.m.') ends the sentence with it.
        if (!s.after.empty() || !expected.ends_with('.'))
            expected += ".";
    }
    return {input, expected};
}

template <std::size_t N>
void expectConserved(const ConservationRow &row, char *(*normalize)(const char *),
                     const char *const (&special)[N], std::uint32_t seeds) {
    // The span written alone, with a plain word after it so it ends no sentence.
    std::string written = call(normalize, std::string(row.span) + " now");
    ASSERT_TRUE(written.ends_with(" now")) << row.family << ": '" << written << "'";
    written.resize(written.size() - 4);
    ASSERT_NE(written, row.span) << row.family << ": the rule does not change its own span";
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        Sentence s;
        s.before = plainRun(random, special);
        s.after = plainRun(random, special);
        // A word and "at" before a domain is a spoken e-mail address, as the rule means it.
        if (!s.before.empty() && s.before.back() == "at")
            s.before.back() = "now";
        // An abbreviation's own full stop ends a sentence too.
        s.fullStop = std::uniform_int_distribution<int>(0, 2)(random) == 0 &&
                     !(s.after.empty() && std::string_view(row.span).ends_with('.'));
        const auto [input, expected] = caseFor(s, row.span, written);
        const std::string out = call(normalize, input);
        if (out != expected) {
            ADD_FAILURE() << row.family << " seed " << seed << ": '" << input << "' gave '" << out
                          << "', expected '" << expected << "'";
            return;
        }
    }
}

TEST(WordConservation, InverseSentenceKeepsTheWordsAroundEachRule) {
    for (const auto &row : kInverseRows)
        expectConserved(row, &nemo_normalize_sentence, kInverseSpecialWords, 300);
}

TEST(WordConservation, ForwardSentenceKeepsTheWordsAroundEachRule) {
    for (const auto &row : kForwardRows)
        expectConserved(row, &nemo_tn_normalize_sentence, kForwardSpecialWords, 300);
}

// Seeds that once failed, kept as fixed rows: a scheme cut before the sentence's full stop, a web
// address read as a mail domain, and forward rules that took the sentence's full stop with them.
TEST(WordConservation, SeedsThatFailedOnce) {
    const std::pair<const char *, const char *> inverse[] = {
        {"now we h t t p s colon slash slash example dot com.", "now we https://example.com."},
        {"house at h t t p s colon slash slash example dot com", "house at https://example.com"},
    };
    for (const auto &[input, expected] : inverse)
        EXPECT_EQ(call(&nemo_normalize_sentence, input), expected) << "'" << input << "'";
    const std::pair<const char *, const char *> forward[] = {
        {"now we $5.", "now we five dollars."},
        {"now we May 5, 2021.", "now we may fifth, twenty twenty one."},
        {"here costs 25 in.", "here costs twenty five in."},
        {"Call 555-123-4567.", "Call five five five, one two three, four five six seven."},
    };
    for (const auto &[input, expected] : forward)
        EXPECT_EQ(call(&nemo_tn_normalize_sentence, input), expected) << "'" << input << "'";
}

} // namespace
