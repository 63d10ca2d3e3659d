#include "DuzezorEduzu/ITN/TextNormalizer.h"
#include "tests/lexaro/Corpus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using DuzezorEduzu::ASRResult;
using DuzezorEduzu::TextNormalizer;
using platform::text::LexicalClass;

// Tags by the exact word found at the asked offset; counts how often a tagger was made and asked.
class FakeTagger final : public platform::text::LexicalTagger {
public:
    FakeTagger(std::map<std::string, LexicalClass> tags, std::shared_ptr<std::atomic<int>> asked)
        : tags_(std::move(tags)), asked_(std::move(asked)) {}
    void setText(std::string text) override { text_ = std::move(text); }
    LexicalClass lexicalClass(std::size_t offset) const override {
        if (asked_)
            ++*asked_;
        std::size_t end = offset;
        while (end < text_.size() && text_[end] != ' ')
            ++end;
        const auto hit = tags_.find(text_.substr(offset, end - offset));
        return hit == tags_.end() ? LexicalClass::other : hit->second;
    }

private:
    std::map<std::string, LexicalClass> tags_;
    std::shared_ptr<std::atomic<int>> asked_;
    std::string text_;
};

TextNormalizer normalizerTagging(std::map<std::string, LexicalClass> tags,
                                 std::shared_ptr<std::atomic<int>> made = nullptr,
                                 std::shared_ptr<std::atomic<int>> asked = nullptr) {
    return TextNormalizer([tags, made, asked] {
        if (made)
            ++*made;
        return std::make_unique<FakeTagger>(tags, asked);
    });
}

TEST(TextNormalizer, NounsAndVerbsAreHiddenFromTheConverter) {
    const auto normalizer = normalizerTagging({{"period", LexicalClass::noun}});
    EXPECT_EQ(normalizer.normalizeSentence("the period ended"), "the period ended");
    // Untagged, the converter reads it as the mark.
    const auto plain = normalizerTagging({});
    EXPECT_EQ(plain.normalizeSentence("hello period"), "hello .");
    // A one-word text is never masked.
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    EXPECT_EQ(normalizer.normalizeSentence("period", 4), ".");
    EXPECT_EQ(normalizer.normalizeSentence("the period ended after twenty five days"),
              "the period ended after 25 days");
}

TEST(TextNormalizer, MaskingKeepsPlainTextsAndRejoinsTheRest) {
    auto made = std::make_shared<std::atomic<int>>(0);
    const auto normalizer = normalizerTagging({{"dotted", LexicalClass::adjective}}, made);
    const std::string plain = "  no  symbol\twords here ";
    const auto untouched = normalizer.maskAmbiguousWords(plain);
    EXPECT_EQ(untouched.text, plain);
    EXPECT_TRUE(untouched.restore.empty());
    EXPECT_EQ(made->load(), 0);

    const auto rejoined = normalizer.maskAmbiguousWords("hello   dash  there");
    EXPECT_EQ(rejoined.text, "hello dash there");
    EXPECT_TRUE(rejoined.restore.empty());

    // 'dot' is found first inside 'dotted', whose tag decides.
    const auto masked = normalizer.maskAmbiguousWords("dotted dot");
    EXPECT_EQ(masked.text, "dotted \uE000");
    ASSERT_EQ(masked.restore.size(), 1u);
    EXPECT_EQ(masked.restore[0].second, "dot");
    EXPECT_EQ(normalizer.normalizeSentence("dotted dot"), "dotted dot");
}

// Placeholders never take a code point the text holds, so user text comes back as written.
TEST(TextNormalizer, PlaceholdersSkipCodePointsOfTheText) {
    const auto normalizer =
        normalizerTagging({{"period", LexicalClass::noun}, {"slash", LexicalClass::verb}});
    const std::string text = "\uE000 the period \uE001 to slash";
    const auto masked = normalizer.maskAmbiguousWords(text);
    EXPECT_EQ(masked.text, "\uE000 the \uE002 \uE001 to \uE003");
    EXPECT_EQ(normalizer.normalizeSentence(text), text);
}

// The first occurrence decides for every occurrence of a word. Asked again at each one, a text that
// repeats a symbol word after a long start was searched and tagged once per occurrence (quadratic), and
// with a placeholder per occurrence the private-use area ran out after 6400: the rest became marks.
TEST(TextNormalizer, EachWordIsTaggedOnceAndHiddenEverywhere) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto normalizer =
        normalizerTagging({{"period", LexicalClass::noun}, {"Period", LexicalClass::other}}, nullptr, asked);
    std::string text;
    for (int k = 0; k < 7000; ++k)
        text += "the period Period dash ";
    const auto masked = normalizer.maskAmbiguousWords(text);
    EXPECT_EQ(asked->load(), 3); // "period", "Period", "dash"
    ASSERT_EQ(masked.restore.size(), 1u);
    EXPECT_EQ(masked.restore[0].second, "period");
    EXPECT_EQ(masked.text.find("period"), std::string::npos);
    EXPECT_EQ(masked.text.substr(0, 27), "the \uE000 Period dash the \uE000");
}

TEST(TextNormalizer, ResultKeepsTimingsAndDropsMetrics) {
    const auto normalizer = normalizerTagging({});
    ASRResult result;
    result.text = "I have twenty five apples";
    result.confidence = 0.75f;
    result.duration = 3.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<DuzezorEduzu::TokenTiming>{{"\u2581I", 7, 0.0, 0.5, 0.9f}};
    result.performanceMetrics = DuzezorEduzu::ASRPerformanceMetrics{};
    result.ctcDetectedTerms = std::vector<std::string>{"apples"};
    result.ctcAppliedTerms = std::vector<std::string>{};

    const ASRResult normalized = normalizer.normalize(result);
    EXPECT_EQ(normalized.text, "I have 25 apples");
    EXPECT_FALSE(normalized.performanceMetrics.has_value());
    ASRResult expected = result;
    expected.text = "I have 25 apples";
    expected.performanceMetrics.reset();
    EXPECT_EQ(normalized, expected);

    result.text = "nothing to change";
    EXPECT_EQ(normalizer.normalize(result), result);
}

TEST(TextNormalizer, PlainCallsRulesAndVersion) {
    const auto &normalizer = TextNormalizer::shared();
    EXPECT_TRUE(normalizer.isNativeAvailable);
    EXPECT_TRUE(normalizer.isTnAvailable());
    EXPECT_EQ(normalizer.normalize("twenty five"), "25");
    EXPECT_EQ(normalizer.tnNormalize("$5"), "five dollars");
    EXPECT_EQ(normalizer.tnNormalizeSentence("call 555-123-4567 now"),
              "call five five five, one two three, four five six seven now");
    // Text the C interface refuses (not UTF-8) or cannot carry (a NUL) comes back as given.
    const std::string invalid = "twenty \xFF five";
    EXPECT_EQ(normalizer.normalize(invalid), invalid);
    EXPECT_EQ(normalizer.normalizeSentence(invalid), invalid);
    const std::string withNul("twenty\0five", 11);
    EXPECT_EQ(normalizer.normalize(withNul), withNul);
    EXPECT_EQ(normalizer.version(), "0.3.0");
}

TEST(TextNormalizer, CustomRulesThroughTheFacade) {
    const auto &normalizer = TextNormalizer::shared();
    normalizer.clearRules();
    normalizer.addRule("gee pee tee", "GPT");
    EXPECT_EQ(normalizer.ruleCount(), 1u);
    EXPECT_EQ(normalizer.normalizeSentence("ask gee pee tee"), "ask GPT");
    EXPECT_TRUE(normalizer.removeRule("gee pee tee"));
    EXPECT_FALSE(normalizer.removeRule("gee pee tee"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0u);
}

TEST(TextNormalizer, ConcurrentCallsFromEightThreads) {
    const auto normalizer = normalizerTagging({{"period", LexicalClass::noun}});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                if (normalizer.normalizeSentence("the period ended after twenty five days") !=
                    "the period ended after 25 days")
                    ++wrong;
                if (normalizer.tnNormalizeSentence("I have 3 apples.") != "I have three apples.")
                    ++wrong;
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The corpus of everyday text through the normaliser with the platform's own tagger: each step lists
// every sentence it reads otherwise than a person would, and none may remain.
void expectNoCorpusMisreading(const std::string &file, const char *step, bool masked,
                              const std::function<std::string(const std::string &)> &read) {
    if (std::getenv("HARKENER_SOURCE_DIR") == nullptr)
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    const auto lines = lexaro_corpus::corpusLines(file);
    ASSERT_FALSE(lines.empty()) << "tests/lexaro/corpus/" << file << ".tsv is missing or empty";
    const auto found = lexaro_corpus::misreadings(lines, masked, read);
    EXPECT_EQ(found.count, 0u) << step << " misreads " << found.count << " of " << lines.size()
                               << " sentences of " << file << ":\n"
                               << found.listing;
}

TEST(TextNormalizerCorpus, SpokenSentences) {
    expectNoCorpusMisreading("en.itn", "normalizeSentence", true, [](const std::string &text) {
        return TextNormalizer::shared().normalizeSentence(text);
    });
}

TEST(TextNormalizerCorpus, RecognitionResults) {
    expectNoCorpusMisreading("en.itn", "normalize(ASRResult)", true, [](const std::string &text) {
        ASRResult result;
        result.text = text;
        result.confidence = 0.9f;
        return TextNormalizer::shared().normalize(result).text;
    });
}

TEST(TextNormalizerCorpus, WrittenSentences) {
    expectNoCorpusMisreading("en.tn", "tnNormalizeSentence", false, [](const std::string &text) {
        return TextNormalizer::shared().tnNormalizeSentence(text);
    });
}

} // namespace
