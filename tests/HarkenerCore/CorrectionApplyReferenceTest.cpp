// apply finds the rules' matches through an index of the text's words instead of one scan per rule.
// With random rule sets (rules whose replacement holds the words of later rules, marks at the edges,
// accents, digits, letters that fold into ASCII) it must give what one ICU pass per rule gives.
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/UnicodeText.h"

#include "RegexReference.h"
#include "TextTestFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

namespace {

using HarkenerCore::CorrectionStore;

std::string rulePass(const std::string &text, const std::string &wrong, const std::string &right, int *count) {
    return regexreference::correctionPass(text, wrong, right, count);
}

const char *const kPieces[] = {
    "ab", "AB", "cd", "ab cd", "x1", "1", "12", "e", "è", "perché", "caffè", "-", "'", "l'ab", "(", ")", ",", ".",
    " ", " ", " ", "\n", "ab-cd", "cd ab", "\xC5\xBF" /* long s */, "\xE2\x84\xAA" /* Kelvin */, "st", "k",
    "\xCD\x85" /* U+0345 */, "ß", "ss", "$1", "\\", "Ab.",
};

std::string randomPiece(std::mt19937 &rng, int parts) {
    std::string out;
    for (int k = 0; k < parts; ++k)
        out += kPieces[rng() % std::size(kPieces)];
    return out;
}

TEST(CorrectionApplyReference, WordIndexMatchesOnePassPerRule) {
    std::mt19937 rng(71);
    int matched = 0;
    for (int round = 0; round < 150; ++round) {
        HarkenerCoreTest::TextTestFolder dir;
        // Few distinct pieces, so that rights often hold other rules' wrongs.
        nlohmann::json rules = nlohmann::json::array();
        for (int k = 0; k < 8; ++k) {
            std::string wrong = randomPiece(rng, 1 + static_cast<int>(rng() % 3));
            std::string right = rng() % 3 ? randomPiece(rng, 1 + static_cast<int>(rng() % 3)) : "Z" + wrong;
            rules.push_back({{"wrong", wrong}, {"right", right}, {"learnedAt", "2026-01-01T00:00:00Z"},
                             {"timesLearned", 1}, {"timesApplied", 0}});
        }
        dir.write("c.json", rules.dump());
        CorrectionStore store(dir.path() / "c.json", {}, [](const std::string &) {});
        ASSERT_FALSE(store.all().empty());
        // The store's order: longest wrong (in characters) first; ties as the store keeps them.
        auto all = store.all();
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.id() < b.id(); });
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
            return HarkenerCore::UnicodeText::characterCount(a.wrong) >
                   HarkenerCore::UnicodeText::characterCount(b.wrong);
        });
        for (int textRound = 0; textRound < 10; ++textRound) {
            std::string text = randomPiece(rng, 1 + static_cast<int>(rng() % 40));
            std::map<std::string, int64_t> before;
            for (const auto &r : store.all())
                before[r.id()] = r.timesApplied;
            std::string expected = text;
            std::map<std::string, int64_t> counts;
            for (const auto &r : all) {
                int count = 0;
                expected = rulePass(expected, r.wrong, r.right, &count);
                counts[r.id()] += count;
                matched += count;
            }
            ASSERT_EQ(store.apply(text), expected) << text;
            for (const auto &r : store.all())
                ASSERT_EQ(r.timesApplied - before[r.id()], counts[r.id()]) << text << " / " << r.wrong;
        }
    }
    EXPECT_GT(matched, 500);
}

} // namespace
