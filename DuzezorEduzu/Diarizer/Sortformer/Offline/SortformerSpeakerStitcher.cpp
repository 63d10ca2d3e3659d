#include "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"

#include <cstddef>
#include <numeric>
#include <string>
#include <stdexcept>
#include <utility>

namespace DuzezorEduzu::SortformerSpeakerStitcher {

namespace {

struct StitcherSearch {
    const std::vector<std::vector<float>> &sim;
    std::vector<int> current;
    std::vector<int> best;
    float bestScore = -3.4028235e38f;

    // Recursive swapping: at depth d, position d takes each remaining slot in turn.
    void visit(std::size_t depth) {
        const std::size_t n = current.size();
        if (depth == n) {
            float score = 0.0f;
            for (std::size_t j = 0; j < n; ++j)
                score += sim[j][static_cast<std::size_t>(current[j])];
            if (score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        for (std::size_t i = 0; i < n - depth; ++i) {
            if (i > 0)
                std::swap(current[depth], current[depth + i]);
            visit(depth + 1);
            if (i > 0)
                std::swap(current[depth], current[depth + i]);
        }
    }
};

} // namespace

std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                           int numSpeakers) {
    if (numSpeakers <= 0)
        return {};
    // Every permutation of the slots is tried: past eight slots the search runs for hours (and a slot
    // count near the int range would size the identity alone at gigabytes).
    constexpr int maxSpeakers = 8;
    if (numSpeakers > maxSpeakers)
        throw std::invalid_argument("SortformerSpeakerStitcher.alignment: numSpeakers is " +
                                    std::to_string(numSpeakers) + "; it must be at most " +
                                    std::to_string(maxSpeakers));
    const auto n = static_cast<std::size_t>(numSpeakers);
    std::vector<int> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    if (frames <= 0 || global.size() < static_cast<std::size_t>(frames) * n ||
        window.size() < static_cast<std::size_t>(frames) * n)
        return identity;

    std::vector<std::vector<float>> sim(n, std::vector<float>(n, 0.0f));
    for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f)
        for (std::size_t j = 0; j < n; ++j) {
            const float a = global[f * n + j];
            if (a == 0.0f)
                continue;
            for (std::size_t k = 0; k < n; ++k)
                sim[j][k] += a * window[f * n + k];
        }

    StitcherSearch search{sim, identity, identity};
    search.visit(0);
    std::vector<int> answer(n);
    for (std::size_t j = 0; j < n; ++j)
        answer[static_cast<std::size_t>(search.best[j])] = static_cast<int>(j);
    return answer;
}

} // namespace DuzezorEduzu::SortformerSpeakerStitcher
