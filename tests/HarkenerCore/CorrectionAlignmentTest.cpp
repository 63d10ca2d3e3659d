#include "HarkenerCore/CorrectionLearning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace CL = HarkenerCore::CorrectionLearning;
using CL::Op;
using Words = std::vector<std::string>;

namespace {

// The whole (|a|+1) x (|b|+1) table and its backtrace, kept here as the reference the banded search must
// match.
std::vector<Op> wholeTableAlignment(const Words &a, const Words &b) {
    const std::size_t rows = a.size() + 1, cols = b.size() + 1;
    std::vector<std::size_t> d(rows * cols);
    auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return d[i * cols + j]; };
    for (std::size_t i = 0; i < rows; ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j < cols; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i < rows; ++i)
        for (std::size_t j = 1; j < cols; ++j)
            at(i, j) = std::min(
                {at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1), at(i - 1, j) + 1, at(i, j - 1) + 1});
    std::vector<Op> reversed;
    auto changed = [&](std::optional<std::size_t> x, std::optional<std::size_t> y) {
        if (reversed.empty() || reversed.back().equal)
            reversed.push_back({false, {}, {}});
        if (x)
            reversed.back().a.insert(reversed.back().a.begin(), *x);
        if (y)
            reversed.back().b.insert(reversed.back().b.begin(), *y);
    };
    std::size_t i = a.size(), j = b.size();
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            reversed.push_back({true, {i - 1}, {j - 1}});
            --i, --j;
        } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
            changed(i - 1, j - 1);
            --i, --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            changed(i - 1, std::nullopt);
            --i;
        } else {
            changed(std::nullopt, j - 1);
            --j;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

std::size_t editCount(const std::vector<Op> &ops) {
    std::size_t count = 0;
    for (const Op &op : ops)
        if (!op.equal)
            count += std::max(op.a.size(), op.b.size());
    return count;
}

Words randomWords(std::mt19937 &random, std::size_t maxLength) {
    static const char *const vocabulary[] = {"a", "b", "c", "d"};
    Words words(std::uniform_int_distribution<std::size_t>(0, maxLength)(random));
    for (std::string &word : words)
        word = vocabulary[std::uniform_int_distribution<int>(0, 3)(random)];
    return words;
}

std::string joined(const Words &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// A long text of distinct words, so that an edit cannot be aligned in more than one way.
Words longText(std::size_t length) {
    Words words(length);
    for (std::size_t i = 0; i < length; ++i)
        words[i] = "parola" + std::to_string(i);
    return words;
}

} // namespace

TEST(CorrectionAlignment, BandedSearchMatchesTheWholeTableAtEveryBudget) {
    // Few distinct words make many ties, so the backtrace's order of preference is exercised at the band's
    // edge.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const Words a = randomWords(random, 9), b = randomWords(random, 9);
        const std::vector<Op> expected = wholeTableAlignment(a, b);
        ASSERT_EQ(CL::align(a, b), expected) << joined(a) << " / " << joined(b);
        const std::size_t distance = editCount(expected);
        for (std::size_t budget = 0; budget <= std::max(a.size(), b.size()) + 1; ++budget) {
            const std::optional<std::vector<Op>> within = CL::alignWithin(a, b, budget);
            if (distance <= budget)
                ASSERT_EQ(within, expected) << joined(a) << " / " << joined(b) << " budget " << budget;
            else
                ASSERT_EQ(within, std::nullopt) << joined(a) << " / " << joined(b) << " budget " << budget;
        }
    }
}

TEST(CorrectionAlignment, LongTextsAreLearnedWithoutTheWholeTable) {
    // Ten thousand words a side: the whole table would hold a hundred million cells.
    const Words original = longText(10000);

    Words fewFixed = original;
    fewFixed[10] = "Parola10";
    fewFixed[5000] = "corretta";
    fewFixed.insert(fewFixed.begin() + 9000, "nuova");
    EXPECT_EQ(CL::swaps(joined(original), joined(fewFixed)),
              (std::vector<CL::Pair>{{"parola10", "Parola10"}, {"parola5000", "corretta"}}));

    // Two words in every five changed: 4,000 of 10,000, exactly the most a correction may change.
    Words atTheLimit = original;
    for (std::size_t i = 0; i < atTheLimit.size(); i += 5)
        atTheLimit[i] = atTheLimit[i + 1] = "x" + std::to_string(i);
    const std::vector<CL::Pair> pairs = CL::swaps(joined(original), joined(atTheLimit));
    ASSERT_EQ(pairs.size(), 2000u);
    EXPECT_EQ(pairs[1], (CL::Pair{"parola5 parola6", "x5 x5"}));

    Words pastTheLimit = atTheLimit;
    pastTheLimit[2] = "y";
    EXPECT_TRUE(CL::swaps(joined(original), joined(pastTheLimit)).empty());

    Words rewritten(10000, "altro");
    EXPECT_TRUE(CL::swaps(joined(original), joined(rewritten)).empty());
}
