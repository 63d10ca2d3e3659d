#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

BKTree::BKTree(const std::vector<CustomVocabularyTerm> &terms) : termCount_(terms.size()) {
    // Each pending bucket is built as the child under its distance. Built with an explicit stack: a long
    // run of equal keys makes a chain as deep as the run.
    struct PendingBucket {
        std::vector<std::size_t> members; // indices into terms, in input order
        std::shared_ptr<const Node> *slot;
    };
    if (terms.empty())
        return;
    std::vector<PendingBucket> pending;
    std::vector<std::size_t> all(terms.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    pending.push_back({std::move(all), &root_});
    while (!pending.empty()) {
        PendingBucket bucket = std::move(pending.back());
        pending.pop_back();
        const CustomVocabularyTerm &first = terms[bucket.members.front()];
        auto node = std::make_shared<Node>(Node{first, first.textLowercased(), {}});
        std::map<int, std::vector<std::size_t>> byDistance;
        for (std::size_t i = 1; i < bucket.members.size(); ++i) {
            const std::size_t member = bucket.members[i];
            byDistance[StringUtils::levenshteinDistance(terms[member].textLowercased(), node->normalizedText)]
                .push_back(member);
        }
        for (auto &[distance, members] : byDistance)
            pending.push_back({std::move(members), &node->children[distance]});
        *bucket.slot = node; // the node's children are filled in later through their slots
    }
}

std::vector<BKTree::SearchResult> BKTree::search(std::string_view query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_)
        return results;
    const std::string lowered = platform::text::UnicodeText::lowercased(query);
    std::vector<const Node *> stack{root_.get()};
    while (!stack.empty()) {
        const Node *node = stack.back();
        stack.pop_back();
        const int distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance)
            results.push_back({node->term, node->normalizedText, distance});
        // In 64 bits: a radius near the ends of int (a caller's "any distance") must not wrap.
        const std::int64_t low = std::max<std::int64_t>(0, std::int64_t{distance} - maxDistance);
        const std::int64_t high = std::int64_t{distance} + maxDistance;
        for (const auto &[label, child] : node->children)
            if (label >= low && label <= high)
                stack.push_back(child.get());
    }
    return results;
}

} // namespace DuzezorEduzu
