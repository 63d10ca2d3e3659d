#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"

#include <gtest/gtest.h>

#include <thread>

namespace DuzezorEduzu::LuxTtsEnglishNormalizer {
namespace {

TEST(LuxTtsEnglishNormalizerTest, ExamplesWithExactSpacing) {
    const std::pair<const char *, const char *> rows[] = {
        {"Plain words, nothing else!", "Plain words, nothing else!"},
        {"Dr. Smith", "doctor. Smith"},
        {"DR", "doctor"},
        {"dr", "doctor"},
        {"Mrs and Mr and Drs", "misess and mister and doctors"},
        {"street cost", "street cost"}, // abbreviations only as whole words
        {"\u017Ft", "saint"},           // case-insensitive matching also folds the long s
        {"etc", "et cetera"},
        // Word boundaries in plain ASCII text and in text with other scripts.
        {"mr_x co2 co_", "mr_x co two  co_"},
        {"Dr. M\u00FCller", "doctor. M\u00FCller"},
        {"Mr\u00E9 mr_\u00E9 \u00E9 st", "Mr\u00E9 mr_\u00E9 \u00E9 saint"},
        {"CAPT\u0301 capt\u00B7", "CAPT\u0301 captain\u00B7"},
        {"1st", " first "},
        {"1,000", " one thousand "},
        {"1,234", " twelve thirty-four "},
        {"1,2", " twelve "},
        {"\u00A320", " twenty  pounds"},
        {"$1,000.50", "  one thousand  dollars,  fifty  cents "},
        {"$0.99", "  ninety-nine  cents "},
        {"$1", "  one  dollar "},
        {"$1.5", "  one  dollar,  five  cents "},
        {"$1.2.3", "  one  point  two . three  dollars "},
        {"$0", " zero dollars "},
        {"1/2", " one half "},
        {"1/4", " one quarter "},
        {"3/4", " three quarters "},
        {"5/2", " five halves "},
        {"3/8", " three eighth "},
        {"3.14", " three  point  fourteen "},
        {"50%", " fifty  percent"},
        {"12.5%", " twelve  point  five  percent"},
        {"2nd", " second "},
        {"22nd", " twenty-second "},
        {"12th", " twelfth "},
        {"40th", " fortieth "},
        {"21th", " twenty-first "},
        {"0", " zero "},
        {"100", " one hundred "},
        {"101", " one hundred one "},
        {"1000", " one thousand "},
        {"1001", " ten oh one "},
        {"1900", " nineteen hundred "},
        {"1905", " nineteen oh five "},
        {"2000", " two thousand "},
        {"2005", " two thousand five "},
        {"2015", " twenty fifteen "},
        {"2999", " twenty-nine ninety-nine "},
        {"3000", " three thousand "},
        {"1234567", " one million, two hundred thirty-four thousand, five hundred sixty-seven "},
        {"1000000000000", " one trillion "},
        {"1234567890123456789",
         " one million, two hundred thirty-four thousand, five hundred sixty-seven "
         "trillion, eight hundred ninety billion, one hundred twenty-three million, four "
         "hundred fifty-six thousand, seven hundred eighty-nine "},
        {"1234567890123456789012345", " zero "},
        {"99999999999999999999th", "  zero th "},
        {"-5", "- five "},
        {"\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001", ",.!?;:,"},
        {"\u2018a\u2019 \u201Cb\u201D", "'a' \"b\""},
        {"so... yes\u22EF no\u00B7\u00B7\u00B7 ok\u30FB\u30FB\u30FB", "so\u2026 yes\u2026 no\u2026 ok\u2026"},
        {"\u00B7\u00B7 \u30FB", "\u00B7\u00B7 \u30FB"},
    };
    for (const auto &[input, expected] : rows)
        EXPECT_EQ(normalize(input), expected) << input;
}

TEST(LuxTtsEnglishNormalizerTest, SinglePatternSteps) {
    // Each rewrite's own output, before later patterns speak the digits it leaves.
    EXPECT_EQ(expandDollars("1.2.3"), " 1.2.3 dollars ");
    EXPECT_EQ(expandDollars("1.5"), " 1 dollar, 5 cents ");
    EXPECT_EQ(expandDollars(".01"), " 1 cent ");
    EXPECT_EQ(expandDollars("99999999999999999999"), " zero dollars ");
    EXPECT_EQ(expandFraction(7, 1), " seven first ");
    EXPECT_EQ(expandFraction(2, 20), " two twentieth ");
    EXPECT_EQ(ordinalWords("99999999999999999999th"), "99999999999999999999th");
    EXPECT_EQ(ordinalize("twenty-one"), "twenty-first");
    EXPECT_EQ(ordinalize("one hundred"), "one hundredth");
    EXPECT_EQ(ordinalize("ninety"), "ninetieth");
    EXPECT_EQ(cardinalWords(-21), "minus twenty-one");
    EXPECT_EQ(cardinalWords(INT64_MIN),
              "minus nine million, two hundred twenty-three thousand, three hundred "
              "seventy-two trillion, thirty-six billion, eight hundred fifty-four "
              "million, seven hundred seventy-five thousand, eight hundred eight");
    // A fraction whose digits overflow reads its numerator as zero and its denominator as one.
    EXPECT_EQ(normalizeNumbers("99999999999999999999/99999999999999999999"), " zero first ");
}

TEST(LuxTtsEnglishNormalizerTest, ReplaceWalksMatchesAndMissingGroups) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(u"([a-z])(\\d)?", 0, parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Matches after a character outside the basic plane keep their UTF-16 places.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8("\U0001F600a1 b");
    const icu::UnicodeString out = replace(*pattern, text, [](const std::vector<std::string> &captures) {
        EXPECT_EQ(captures.size(), 3u);
        return "<" + captures[1] + "|" + captures[2] + ">";
    });
    std::string utf8;
    out.toUTF8String(utf8);
    EXPECT_EQ(utf8, "\U0001F600<a|1> <b|>");
}

// Long digit runs that end without the character a pattern needs: each pattern once retried every digit
// of the run, the percentage one with nested backtracking, so a few kilobytes of digits held a synthesis
// for hours. The results are the ones the plain patterns give.
TEST(LuxTtsEnglishNormalizerTest, LongDigitRunsAreRewrittenInOnePass) {
    const std::string run(20000, '7');
    const std::pair<std::string, std::string> rows[] = {
        {run + " %", " zero  %"},
        {run + "%", " zero  percent"},
        {"1.5" + run + " %", " one  point  zero  %"},
        {run + " / 2", " zero  /  two "},
        {run + " .5", " zero  . five "},
        {run + " th", " zero  th"},
        {"x" + run + "7/4", "x zero quarters "}, // the whole run is read, as before: it overflows to zero
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(normalize(text), expected) << text.substr(0, 8) << "..." << text.substr(text.size() - 6);
}

TEST(LuxTtsEnglishNormalizerTest, SharedAcrossThreads) {
    const std::string expected = normalize("Dr. Who paid $3.50 on the 2nd of 1999, 50% off");
    std::vector<std::thread> threads;
    std::vector<std::string> results(6);
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back(
            [&, t] { results[t] = normalize("Dr. Who paid $3.50 on the 2nd of 1999, 50% off"); });
    for (auto &thread : threads)
        thread.join();
    for (const std::string &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace DuzezorEduzu::LuxTtsEnglishNormalizer
