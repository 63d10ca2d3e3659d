#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

namespace DuzezorEduzu {

// An immutable Burkhard-Keller tree over vocabulary terms, keyed by the edit distance (in user-perceived
// characters) between lower-cased texts. Terms with the same key are all kept, chained at distance 0.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm> &terms);

    // Every term within maxDistance of the lower-cased query, in the order the search meets them.
    std::vector<SearchResult> search(std::string_view query, int maxDistance) const;
    bool isEmpty() const { return root_ == nullptr; }
    std::size_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        // One child per distance, in ascending order of distance.
        std::map<int, std::shared_ptr<const Node>> children;
    };

    std::shared_ptr<const Node> root_;
    std::size_t termCount_;
};

} // namespace DuzezorEduzu
