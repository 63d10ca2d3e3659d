// apply finds the rules' matches through an index of the text's words instead of one scan per rule.
// With random rule sets (rules whose replacement holds the words of later rules, marks at the edges,
// accents, digits, letters that fold into ASCII) it must give what one ICU pass per rule gives.
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/UnicodeText.h"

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
    icu::UnicodeString uw = icu::UnicodeString::fromUTF8(wrong), ur = icu::UnicodeString::fromUTF8(right);
    icu::UnicodeString pattern = icu::UnicodeString(u"(?<![\\p{L}\\p{N}])\\Q") + uw + u"\\E(?![\\p{L}\\p{N}])";
    UErrorCode status = U_ZERO_ERROR;
    // Compiling a case-insensitive \p{L} is slow: keep every pattern.
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
    auto &p = compiled[wrong];
    if (!p) {
        UParseError pe;
        p.reset(icu::RegexPattern::compile(pattern, UREGEX_CASE_INSENSITIVE, pe, status));
    }
    EXPECT_TRUE(U_SUCCESS(status) && p);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
    *count = 0;
    // A match that opens a sentence with a capital keeps it when right begins in lower case.
    const UChar32 first = ur.isEmpty() ? 0 : ur.char32At(0);
    const bool capitalise = first && u_islower(first) && u_totitle(first) != first &&
                            U16_LENGTH(u_totitle(first)) == U16_LENGTH(first);
    icu::UnicodeString capitalised = ur;
    if (capitalise)
        capitalised.replace(0, U16_LENGTH(first), icu::UnicodeString(u_totitle(first)));
    icu::UnicodeString out;
    int32_t copied = 0;
    while (m->find(status)) {
        ++*count;
        const int32_t start = m->start(status);
        out.append(u, copied, start - copied);
        const UChar32 c = u.char32At(start);
        bool opens = false;
        if (capitalise && (u_isupper(c) || u_istitle(c))) {
            // The white space before the match, then what stands before it.
            int32_t k = start;
            while (k > 0 && u_isUWhiteSpace(u.char32At(u.moveIndex32(k, -1))))
                k = u.moveIndex32(k, -1);
            const icu::UnicodeString spaces(u, k, start - k);
            bool lineBreak = false;
            for (const char16_t b : {u'\n', u'\r', char16_t(0x85), char16_t(0x2028), char16_t(0x2029)})
                lineBreak = lineBreak || spaces.indexOf(b) >= 0;
            const UChar32 mark = k > 0 ? u.char32At(u.moveIndex32(k, -1)) : 0;
            opens = k == 0 || lineBreak ||
                    (!spaces.isEmpty() && (mark == u'.' || mark == u'!' || mark == u'?' || mark == 0x2026));
        }
        out.append(opens ? capitalised : ur);
        copied = m->end(status);
    }
    out.append(u, copied, u.length() - copied);
    std::string result;
    out.toUTF8String(result);
    return result;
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
