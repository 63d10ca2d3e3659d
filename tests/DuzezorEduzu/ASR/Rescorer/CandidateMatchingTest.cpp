#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

namespace DuzezorEduzu {
namespace {

class CandidateMatchingTest : public testing::Test {
protected:
    test_support::TempFolder dir{"matching"};

    VocabularyRescorer rescorerFor(std::vector<CustomVocabularyTerm> terms) {
        test_support::writeBpeTokenizerJson(dir.path(), test_support::letterBpeTokenizer());
        return VocabularyRescorer::create(
            CtcKeywordSpotter(CtcModels{}, 32),
            CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.5f, 0.54f, 3),
            VocabularyRescorer::Config{true, 3, 1, 2.0f, 0.0f, 0.0f, true}, dir.path());
    }
};

struct MatchingExpectation {
    std::string term;
    float similarity;
    int spanLength;
};

void expectMatches(const std::vector<VocabularyRescorer::CandidateMatch> &found,
                   const std::vector<MatchingExpectation> &expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].term.text(), expected[i].term) << i;
        EXPECT_NEAR(found[i].similarity, expected[i].similarity, 1e-5f) << i;
        EXPECT_EQ(found[i].spanLength, expected[i].spanLength) << i;
    }
}

TEST_F(CandidateMatchingTest, LinearSearch) {
    const auto rescorer = rescorerFor({CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("New York"),
                                       CustomVocabularyTerm("abc"), CustomVocabularyTerm("!!!")});
    struct MatchingCase {
        const char *name;
        std::string word;
        std::vector<std::string> following;
        std::vector<MatchingExpectation> expected;
    };
    const std::vector<MatchingCase> cases = {
        {"empty word", "", {"kubernetes"}, {}},
        {"one edit", "kubernetis", {}, {{"Kubernetes", 0.9f, 1}}},
        // The glued pair first; the word alone kept at exactly the threshold.
        {"glued pair", "kuber", {"netes"}, {{"Kubernetes", 1.0f, 2}, {"Kubernetes", 0.5f, 1}}},
        // "abc" glued from three words is too short to try; the pair "ab" is scaled by sqrt(2/3).
        {"no short three-word glue",
         "a",
         {"b", "c"},
         {{"abc", (1.0f - 1.0f / 3.0f) * std::sqrt(2.0f / 3.0f), 2}}},
        {"phrases", "new", {"york", "city"}, {{"New York", 1.0f, 2}, {"New York", 1.0f - 5.0f / 13.0f, 3}}},
        {"punctuation-only term", "x", {}, {}},
    };
    for (const auto &matchingCase : cases) {
        SCOPED_TRACE(matchingCase.name);
        expectMatches(rescorer.findCandidateTermsForWord(matchingCase.word, matchingCase.following, 0.5f),
                      matchingCase.expected);
    }
}

TEST_F(CandidateMatchingTest, TermThresholdsHoldOverTheRunDefault) {
    const std::string word = "abcdefghijklmnopqxyz"; // three edits from the term: 0.85
    const auto strict = rescorerFor({CustomVocabularyTerm("abcdefghijklmnopqrst", std::nullopt, std::nullopt,
                                                          std::nullopt, std::nullopt, 0.9f)});
    EXPECT_TRUE(strict.findCandidateTermsForWord(word, {}, 0.5f).empty());
    const auto lenient = rescorerFor({CustomVocabularyTerm("abcdefghijklmnopqrst")});
    expectMatches(lenient.findCandidateTermsForWord(word, {}, 0.5f), {{"abcdefghijklmnopqrst", 0.85f, 1}});
}

TEST_F(CandidateMatchingTest, TreeAssistedSearch) {
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("Kubernetes"),
                                                  CustomVocabularyTerm("Kafka")};
    const auto rescorer = rescorerFor(terms).withBKTree(BKTree(terms));
    EXPECT_TRUE(rescorer.useBKTree());
    expectMatches(rescorer.findCandidateTermsForWord("kubernetis", {}, 0.5f), {{"Kubernetes", 0.9f, 1}});
    // The word alone lies beyond the radius (2 for five characters); the glued pair and the two-word phrase
    // are both searched.
    expectMatches(rescorer.findCandidateTermsForWord("kuber", {"netes"}, 0.5f),
                  {{"Kubernetes", 1.0f, 2}, {"Kubernetes", 1.0f - 1.0f / 11.0f, 2}});
    EXPECT_TRUE(rescorer.findCandidateTermsForWord("", {"kafka"}, 0.5f).empty());
    // A threshold far below 0 lets every similarity pass: the radius is the tree's widest, not nothing.
    for (float threshold : {-1e10f, -1e30f, -std::numeric_limits<float>::max()})
        expectMatches(rescorer.findCandidateTermsForWord("kubernetis", {}, threshold),
                      {{"Kubernetes", 0.9f, 1}});
}

TEST_F(CandidateMatchingTest, FormsAndCapitalisation) {
    const auto rescorer =
        rescorerFor({CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"K8s"}),
                     CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"kube"}),
                     CustomVocabularyTerm("e.g.", std::nullopt, std::vector<std::string>{"!!!"})});
    const auto forms = rescorer.buildNormalizedForms(
        CustomVocabularyTerm("KUBERNETES", std::nullopt, std::vector<std::string>{"kubectl"}));
    ASSERT_EQ(forms.size(), 4u);
    EXPECT_EQ(forms[0].normalized, "kubernetes");
    EXPECT_EQ(forms[1].matchedAlias, "K8s");
    EXPECT_EQ(forms[2].matchedAlias, "kube");
    EXPECT_EQ(forms[3].matchedAlias, "kubectl");
    EXPECT_EQ(rescorer.buildVocabularyNormalizedSet(),
              (std::set<std::string>{"kubernetes", "k8s", "kube", "eg"}));

    struct CapitalisationCase {
        std::string original;
        std::string replacement;
        std::string expected;
    };
    const std::vector<CapitalisationCase> cases = {
        {"Hello", "world", "World"},
        {"hello", "world", "world"},
        {"Iphone", "iPhone", "IPhone"},
        {"", "world", "world"},
        {"Hello", "", ""},
        {"\u00c9t\u00e9", "\u00e9cole", "\u00c9cole"},
        {"Stra", "\u00dfe", "SSe"}, // an upper-case form longer than one character
    };
    for (const auto &capitalisationCase : cases)
        EXPECT_EQ(
            rescorer.preserveCapitalization(capitalisationCase.original, capitalisationCase.replacement),
            capitalisationCase.expected);
}

} // namespace
} // namespace DuzezorEduzu
