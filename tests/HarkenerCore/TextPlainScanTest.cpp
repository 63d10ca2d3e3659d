// The fast scans that stand in for case-insensitive regular expressions must agree with ICU, also on
// characters that fold into ASCII (long s, Kelvin sign, sharp s, dotted capital I, ligatures) and on
// the one mark that folds to a letter.
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/TextCleanup.h"

#include "RegexReference.h"
#include "TextTestFolder.h"

#include "tests/support/RandomText.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <random>

namespace {

using HarkenerCore::CorrectionStore;
namespace TextCleanup = HarkenerCore::TextCleanup;
using regexreference::icuReplaceAll;

// clang-format off
const char *const kPlainScanTextParts[] = {
    "ehm",  "EHM", "eh",   "ehhh",  "uhm",  "um",   "mmm",   "m",     "ee",   "eeh",  "e",     "h",
    "u",    "hm",  "ehmx", "xehm",  "e3",   "3e",   " ",     " ",     ",",    ".",    ";",     "\n",
    "ciao", "kg",  "Kg",   "k",     "s",    "ss",   "SS",    "iva",   "Iva",  "I",    "i",     "ff",
    "st",   "à",   "È",    "\xC5\xBF" /* long s */, "\xE2\x84\xAA" /* Kelvin */, "\xC3\x9F" /* sharp s */,
    "\xC4\xB0" /* dotted I */, "\xEF\xAC\x80" /* ff */, "\xEF\xAC\x86" /* st */, "\xCD\x85" /* U+0345 */,
    "virgola", "VIRGOLA", "punto", "fermo", "a", "capo", "e", "\x0B", "\xC2\x85",
};
// clang-format on

TEST(TextPlainScan, FillersMatchTheExpression) {
    std::mt19937 rng(23);
    for (int round = 0; round < 3000; ++round) {
        std::string text = testsupport::randomText(rng, kPlainScanTextParts, 1 + round % 30);
        std::string expected =
            icuReplaceAll(text, u"(?<![\\p{L}])(e+h+m*|u+h*m+|m{2,}|e{2,}h*)(?![\\p{L}])[,.]?", u"");
        ASSERT_EQ(TextCleanup::removeFillers(text), expected) << text;
    }
}

TEST(TextPlainScan, RulesAndAcronymsMatchTheExpression) {
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"kg", "chili"}, {"ss", "\xC3\x9F"}, {"i", "uno"}, {"ff", "F"}, {"st", "ST"}, {"s", "esse"},
    };
    HarkenerCoreTest::TextTestFolder dir;
    CorrectionStore store(dir.path() / "c.json");
    for (const auto &[w, r] : rules)
        store.add(w, r);
    std::mt19937 rng(29);
    for (int round = 0; round < 600; ++round) {
        std::string text = testsupport::randomText(rng, kPlainScanTextParts, 1 + round % 30);
        std::string expected = text;
        // Longest first; the two-letter rules keep their id order (ff, kg, ss, st).
        for (const char *w : {"ff", "kg", "ss", "st", "i", "s"}) {
            std::string right;
            for (const auto &[rw, rr] : rules)
                if (rw == w)
                    right = rr;
            expected = regexreference::correctionPass(expected, w, right);
        }
        ASSERT_EQ(store.apply(text), expected) << text;

        std::string acronyms = text;
        for (const std::string &a : TextCleanup::acronyms()) {
            icu::UnicodeString name = icu::UnicodeString::fromUTF8(a);
            std::u16string pattern =
                u"(?<![\\p{L}\\p{N}])\\Q" +
                std::u16string(name.getBuffer(), static_cast<std::size_t>(name.length())) +
                u"\\E(?![\\p{L}\\p{N}])";
            acronyms = icuReplaceAll(acronyms, pattern, name);
        }
        ASSERT_EQ(TextCleanup::fixAcronyms(text), acronyms) << text;
    }
}

TEST(TextPlainScan, SpokenPunctuationMatchesTheExpression) {
    std::mt19937 rng(31);
    for (int round = 0; round < 2000; ++round) {
        std::string text = testsupport::randomText(rng, kPlainScanTextParts, 1 + round % 30);
        ASSERT_EQ(TextCleanup::spokenPunctuation(text), regexreference::spokenPunctuation(text)) << text;
    }
}

} // namespace
