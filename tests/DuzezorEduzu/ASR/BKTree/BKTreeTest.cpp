#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "DuzezorEduzu/Shared/Text/StringUtils.h"

namespace DuzezorEduzu {
namespace {

std::vector<CustomVocabularyTerm> bkTreeTerms(std::initializer_list<const char *> texts) {
    std::vector<CustomVocabularyTerm> terms;
    for (const char *text : texts)
        terms.emplace_back(text);
    return terms;
}

std::multiset<std::string> bkTreeFound(const BKTree &tree, const std::string &query, int maxDistance) {
    std::multiset<std::string> found;
    for (const auto &result : tree.search(query, maxDistance))
        found.insert(result.term.text() + "@" + std::to_string(result.distance));
    return found;
}

TEST(BKTreeTest, Empty) {
    const BKTree tree({});
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_TRUE(tree.search("anything", 10).empty());
}

TEST(BKTreeTest, SearchIsCaseBlindAndBoundedByTheDistance) {
    const BKTree tree(bkTreeTerms({"Kubernetes", "kubectl", "Kafka"}));
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(tree.count(), 3u);
    const auto results = tree.search("KUBERNETIS", 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].term.text(), "Kubernetes");
    EXPECT_EQ(results[0].normalizedText, "kubernetes");
    EXPECT_EQ(results[0].distance, 1);
    EXPECT_TRUE(tree.search("KUBERNETIS", 0).empty());
    // A radius beyond every key finds every term.
    EXPECT_EQ(bkTreeFound(tree, "x", 20),
              (std::multiset<std::string>{"Kubernetes@10", "kubectl@7", "Kafka@5"}));
}

TEST(BKTreeTest, EqualKeysAreAllKept) {
    const BKTree tree(bkTreeTerms({"Kafka", "kafka", "KAFKA", "Kubernetes"}));
    EXPECT_EQ(tree.count(), 4u);
    EXPECT_EQ(bkTreeFound(tree, "kafka", 0), (std::multiset<std::string>{"Kafka@0", "kafka@0", "KAFKA@0"}));
    EXPECT_TRUE(tree.search("zzzzz", 1).empty());
}

TEST(BKTreeTest, FindsExactlyWhatALinearScanFinds) {
    std::mt19937 rng(43);
    std::uniform_int_distribution<int> length(1, 7);
    std::uniform_int_distribution<int> letter(0, 4);
    auto word = [&] {
        std::string text;
        for (int n = length(rng); n > 0; --n)
            text += static_cast<char>('a' + letter(rng));
        return text;
    };
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 300; ++i)
        terms.emplace_back(word());
    const BKTree tree(terms);
    for (int q = 0; q < 50; ++q) {
        const std::string query = word();
        // Radii at the ends of int too: "any distance" and "none" must not wrap in the pruning bounds.
        for (int radius : {0, 1, 2, 3, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                           std::numeric_limits<int>::max() - 5}) {
            std::multiset<std::string> expected;
            for (const auto &term : terms) {
                const int distance = StringUtils::levenshteinDistance(query, term.textLowercased());
                if (distance <= radius)
                    expected.insert(term.text() + "@" + std::to_string(distance));
            }
            ASSERT_EQ(bkTreeFound(tree, query, radius), expected) << query << " " << radius;
        }
    }
}

} // namespace
} // namespace DuzezorEduzu
