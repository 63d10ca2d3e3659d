// The clean-up and the correction store skip or replace some regular-expression scans for speed.
// These tests run the plain scans (every pattern over the whole text, as ICU would) on random texts
// and require the same results.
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

std::string referenceSpacing(std::string text) {
    text = icuReplaceAll(text, u"[ \\t]+([,.;:?!»)])", u"$1", false);
    text = icuReplaceAll(text, u"([(«])[ \\t]+", u"$1", false);
    text = icuReplaceAll(text, u"([,;:?!])(?=[\\p{L}])", u"$1 ", false);
    text = icuReplaceAll(text, u"[ \\t]{2,}", u" ", false);
    text = icuReplaceAll(text, u"[ \\t]*\\n[ \\t]*", u"\n", false);
    text = icuReplaceAll(text, u"([,.;:])\\s*\\1+", u"$1", false);
    return text;
}

const char *const kCleanupTextParts[] = {
    "virgola",
    "VIRGOLA",
    "Virgola",
    "punto",
    "e",
    "a",
    "capo",
    "A CAPO",
    "fermo",
    "due",
    "punti",
    "apri",
    "chiudi",
    "parentesi",
    "virgolette",
    "nuovo",
    "paragrafo",
    "interrogativo",
    " ",
    " ",
    " ",
    "  ",
    "\t",
    "\n",
    ",",
    ".",
    ";",
    ":",
    "?",
    "!",
    "«",
    "»",
    "(",
    ")",
    "3",
    "x",
    "ciao",
    "iva",
    "Inps",
    "naspi",
    "f24",
    "it2",
    "è",
    "\xCD\x85",
    "\xCE\xB9",
    "\xC2\xA0",
    "\xE2\x80\xA8",
    "\x0B",
    "\xC2\x85",
    "ß",
    "virgolaccia",
    "a3capo",
};

TEST(TextCleanupRegex, SpokenPunctuationMatchesThePlainScan) {
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = testsupport::randomText(rng, kCleanupTextParts, 1 + round % 40);
        ASSERT_EQ(TextCleanup::spokenPunctuation(text), regexreference::spokenPunctuation(text)) << text;
    }
}

TEST(TextCleanupRegex, SpacingMatchesThePlainScan) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text = testsupport::randomText(rng, kCleanupTextParts, 1 + round % 40);
        ASSERT_EQ(TextCleanup::spacing(text), referenceSpacing(text)) << text;
    }
}

TEST(TextCleanupRegex, AcronymsMatchThePlainScan) {
    std::mt19937 rng(13);
    for (int round = 0; round < 2000; ++round) {
        std::string text = testsupport::randomText(rng, kCleanupTextParts, 1 + round % 40);
        std::string expected = text;
        for (const std::string &a : TextCleanup::acronyms()) {
            icu::UnicodeString name = icu::UnicodeString::fromUTF8(a);
            std::u16string pattern =
                u"(?<![\\p{L}\\p{N}])\\Q" +
                std::u16string(name.getBuffer(), static_cast<std::size_t>(name.length())) +
                u"\\E(?![\\p{L}\\p{N}])";
            expected = icuReplaceAll(expected, pattern.c_str(), name, true);
        }
        ASSERT_EQ(TextCleanup::fixAcronyms(text), expected) << text;
    }
}

TEST(TextCleanupRegex, LongRunsOfSpacesTakeOnePass) {
    // A scan from every offset of these runs would take hours; the clean-up takes one pass.
    std::string spaces(1'000'000, ' ');
    EXPECT_EQ(TextCleanup::clean("a ," + spaces + "b"), "A, b");
    EXPECT_EQ(TextCleanup::clean("virgola b" + spaces + "c virgola"), ", b c,");
    EXPECT_EQ(TextCleanup::clean("x\n" + spaces + "y" + spaces), "X\nY");
    EXPECT_EQ(TextCleanup::clean("ehm" + spaces + "," + spaces + "." + spaces + ","), ",.,");
}

TEST(TextCleanupRegex, AppliedRulesMatchThePlainScan) {
    std::mt19937 rng(17);
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"virgola", "VIRGOLA!"},
        {"a capo", "acapo"},
        {"ciao", "$1"},
        {"ß", "ss"},
        {"x", "3"},
        {"(", "["},
        {"due punti", "x"},
        {"3", "tre"},
        {"è", "e"},
        {"e", "é"},
        {"\xCE\x99x", "iota"},
    };
    HarkenerCoreTest::TextTestFolder dir;
    CorrectionStore store(dir.path() / "c.json");
    for (const auto &[w, r] : rules)
        store.add(w, r);
    for (int round = 0; round < 400; ++round) {
        std::string text = testsupport::randomText(rng, kCleanupTextParts, 1 + round % 40);
        // Same order as the store: longest wrong first, then by id.
        std::vector<CorrectionStore::Pair> ordered;
        for (const auto &r : store.all())
            ordered.emplace_back(r.wrong, r.right);
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
            return icu::UnicodeString::fromUTF8(a.first).countChar32() >
                   icu::UnicodeString::fromUTF8(b.first).countChar32();
        });
        std::string expected = text;
        for (const auto &[w, r] : ordered)
            expected = regexreference::correctionPass(expected, w, r);
        ASSERT_EQ(store.apply(text), expected) << text;
    }
}

} // namespace
